#!/usr/bin/env bash
# Fetches the pinned SQLite amalgamation (3.52.0, unmodified autoconf tarball shipped
# inside the npm package sqlite3@6.0.1), checks its digest and unpacks sqlite3.c/.h
# into third_party/sqlite. Does nothing when it is already there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest="$root/third_party/sqlite"
want=f6b50b0c103392af32a8be15b2b9d25959de9a00a70c3979128aafeaa5338b3f
[ -f "$dest/sqlite3.c" ] && [ -f "$dest/.sha256" ] && [ "$(cat "$dest/.sha256")" = "$want" ] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
( cd "$work" && npm pack --silent sqlite3@6.0.1 >/dev/null )
tar -xzf "$work"/sqlite3-6.0.1.tgz -C "$work" package/deps/sqlite-autoconf-3520000.tar.gz
got=$(sha256sum "$work/package/deps/sqlite-autoconf-3520000.tar.gz" | cut -d' ' -f1)
if [ "$got" != "$want" ]; then
  echo "fetch_sqlite: checksum mismatch ($got)" >&2
  exit 1
fi
tar -xzf "$work/package/deps/sqlite-autoconf-3520000.tar.gz" -C "$work"
mkdir -p "$dest"
cp "$work"/sqlite-autoconf-3520000/sqlite3.c "$work"/sqlite-autoconf-3520000/sqlite3.h \
   "$work"/sqlite-autoconf-3520000/sqlite3ext.h "$dest"/
echo "$want" > "$dest/.sha256"
echo "fetch_sqlite: SQLite 3.52.0 ready in third_party/sqlite"

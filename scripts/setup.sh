#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12 (only what is missing) and
# fetches the pinned SQLite amalgamation. Second runs do nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(cmake make g++ pkg-config
          g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools libwine-dev
          wine wine64 xvfb socat
          googletest libgtest-dev
          sqlite3 python3 ca-certificates
          nsis fp-utils-3.2.2 ninja-build
          mosquitto mosquitto-clients openssl gdb)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
fi

"$root/scripts/fetch_sqlite.sh"

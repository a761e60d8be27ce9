#!/usr/bin/env bash
# Configures and builds both trees: build/win (the product, mingw-w64) and build/native
# (portable libraries, unit tests, Wine test drivers), with Ninja.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)
# A tree configured for another generator (older checkouts used Makefiles) is made anew.
configured() {
  [[ -f "$1/CMakeCache.txt" ]] && grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$1/CMakeCache.txt" && return 0
  rm -rf "$1"
  return 1
}
if ! configured build/win; then
  cmake -G Ninja -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build/win -j"$jobs"
if ! configured build/native; then
  cmake -G Ninja -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSMX_WINE_TESTS=ON \
        -DSMX_WIN_BIN="$root/build/win/bin" -DSMX_WINEPREFIX="$root/build/wineprefix" >/dev/null
fi
cmake --build build/native -j"$jobs"

#!/usr/bin/env bash
# Configures and builds both trees: build/win (the product, mingw-w64) and build/native
# (portable libraries, unit tests, Wine test drivers).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)
if [[ ! -f build/win/CMakeCache.txt ]]; then
  cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build/win -j"$jobs"
if [[ ! -f build/native/CMakeCache.txt ]]; then
  cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSMX_WINE_TESTS=ON \
        -DSMX_WIN_BIN="$root/build/win/bin" -DSMX_WINEPREFIX="$root/build/wineprefix" >/dev/null
fi
cmake --build build/native -j"$jobs"

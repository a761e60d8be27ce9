#!/usr/bin/env bash
# The filter chain natively: records/s for a 40-byte record with every filter on,
# beside a plain copy of the same bytes and their ratio, the heap allocations per record,
# the chain with a status-log sink attached, and whether the chain meets its goal of
# 1,000,000 records/s. Prints "name: value unit" lines; not a test.
#   bench/pipeline_bench.sh
# Builds only the benchmark in build/native (configured as scripts/build.sh does when
# it is missing); SMX_BUILD_DIR points it at another native build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${SMX_BUILD_DIR:-$root/build/native}
if [[ ! -f $build/CMakeCache.txt ]]; then
  ./scripts/setup.sh
  cmake -G Ninja -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSMX_WINE_TESTS=ON \
        -DSMX_WIN_BIN="$root/build/win/bin" -DSMX_WINEPREFIX="$root/build/wineprefix" >/dev/null
fi
cmake --build "$build" --target pipeline_bench -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
"$build/bench/pipeline_bench"

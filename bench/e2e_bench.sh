#!/usr/bin/env bash
# End to end under Wine: records from a pty-backed COM port through the serial engine,
# the dispatch, the filters (none, and a usual set: duplicate suppression with a
# date/time prefix) and the log file, beside a minimal overlapped reader that appends
# each record to a file itself. Throughput until the last record is in the file, and
# the latency from the pty write to the bytes read back from the file.
# With "mqtt": serimux.exe's network output to a local mosquitto (records a second at
# the subscriber with 16 ports flooded, extra CPU at 16 x 115,200 baud, latency from the
# device's write to the subscriber), beside the log file alone in the same run.
# Prints "name: value unit (baseline ..., ratio ...)" lines; it is not a test.
#   bench/e2e_bench.sh [floor] [throughput] [latency] [linerate] [soak] [mqtt]
#   (none: all but soak and mqtt)
# Builds build/win and build/native first (scripts/build.sh) and runs in a Wine prefix
# of its own, build/bench-prefix. SMX_WIN_BIN, SMX_BENCH_DRIVER (the folder holding
# e2e_bench_driver, or serial_bench_driver beside it) and WINEPREFIX point it at other
# builds or another prefix (nothing is built then).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [[ -z "${SMX_WIN_BIN:-}" && -z "${SMX_BENCH_DRIVER:-}" ]]; then
  ./scripts/setup.sh
  ./scripts/build.sh
fi
export SMX_WIN_BIN=${SMX_WIN_BIN:-$root/build/win/bin}
driver=${SMX_BENCH_DRIVER:-$root/build/native/bench/e2e_bench_driver}
# SMX_BENCH_DRIVER may name the engine benchmark's driver: ours is built beside it.
[[ -d $driver ]] && driver=$driver/e2e_bench_driver
[[ $(basename "$driver") == e2e_bench_driver ]] || driver=$(dirname "$driver")/e2e_bench_driver
# shellcheck source=scripts/wine-session.sh
source scripts/wine-session.sh
export WINEPREFIX=${WINEPREFIX:-$root/build/bench-prefix}
smx_wine_start
trap smx_wine_stop EXIT
"$driver" "$@"

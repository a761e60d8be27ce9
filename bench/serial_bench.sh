#!/usr/bin/env bash
# Serial engine benchmark under Wine: records/s for 1 and 16 ports, latency from the
# terminator's write to the DispatchBlock hand-off, and the CPU of 32 idle open ports,
# each beside a minimal overlapped reader of our own on the same kind of virtual ports.
# Prints "name: value unit (baseline ..., ratio ...)" lines; it is not a test.
#   bench/serial_bench.sh [throughput] [latency] [idle]   (none: all three)
# Builds build/win and build/native first (scripts/build.sh) and runs in a Wine prefix
# of its own, build/bench-prefix. SMX_WIN_BIN, SMX_BENCH_DRIVER and WINEPREFIX point
# it at other builds or another prefix (nothing is built then).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [[ -z "${SMX_WIN_BIN:-}" && -z "${SMX_BENCH_DRIVER:-}" ]]; then
  ./scripts/setup.sh
  ./scripts/build.sh
fi
export SMX_WIN_BIN=${SMX_WIN_BIN:-$root/build/win/bin}
driver=${SMX_BENCH_DRIVER:-$root/build/native/bench/serial_bench_driver}
# SMX_BENCH_DRIVER may name the folder that holds it, as for e2e_bench.sh.
[[ -d $driver ]] && driver=$driver/serial_bench_driver
# shellcheck source=scripts/wine-session.sh
source scripts/wine-session.sh
export WINEPREFIX=${WINEPREFIX:-$root/build/bench-prefix}
smx_wine_start
trap smx_wine_stop EXIT
"$driver" "$@"

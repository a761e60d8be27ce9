#!/usr/bin/env bash
# The soak of serimux.exe under Wine, as users run it (terminal window open, records
# to the log file): 16 virtual ports x 100,000 records as fast as serimux takes them,
# then 16 ports at the line rate of 115,200 baud for SMX_SOAK_SECONDS (600 by default).
# Every record must be in its file exactly once and in order; serimux's threads,
# memory and open handles are printed before and after each load. Then the fault
# runs: a USB adapter unplugged and plugged back SMX_REPLUG_ROUNDS times (50 by
# default) in the middle of its records. Prints figures; it is not a test.
#   bench/soak.sh [soak] [replug]   (none: both)
# Builds first (scripts/build.sh) unless SMX_WIN_BIN names a build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [[ -z "${SMX_WIN_BIN:-}" ]]; then
  ./scripts/setup.sh
  ./scripts/build.sh
fi
export SMX_WIN_BIN=${SMX_WIN_BIN:-$root/build/win/bin}
parts=("$@")
((${#parts[@]})) || parts=(soak replug)
for part in "${parts[@]}"; do
  case $part in
    soak)
      SMX_BENCH_DRIVER=${SMX_BENCH_DRIVER:-$root/build/native/bench/e2e_bench_driver} \
        bench/e2e_bench.sh soak
      ;;
    replug)
      # shellcheck source=scripts/wine-session.sh
      source scripts/wine-session.sh
      export WINEPREFIX=${WINEPREFIX:-$root/build/bench-prefix}
      smx_wine_start
      rounds=${SMX_REPLUG_ROUNDS:-50}
      echo "replug: $rounds unplugs in the middle of a record, each followed by the device's return"
      rc=0
      SMX_REPLUG_ROUNDS=$rounds "$root/build/native/tests/wine/ui/fault_tests" \
        --gtest_filter='Faults.UnpluggedAdapterComesBackOpenUnlessTheUserClosedIt' || rc=$?
      smx_wine_stop
      echo "replug_rounds_survived: $([[ $rc == 0 ]] && echo "$rounds of $rounds" || echo "failed (exit $rc)")"
      ;;
    *) echo "soak.sh: unknown part $part" >&2; exit 2 ;;
  esac
done

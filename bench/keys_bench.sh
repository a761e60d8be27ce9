#!/usr/bin/env bash
# The keystroke output's rate under Wine: characters per second typed into an edit
# control of another program, beside a bare SendInput loop typing the same text.
# Prints "name: value unit (baseline ..., ratio ...)" lines; it is not a test.
#   bench/keys_bench.sh [characters] [rounds]   (default 4000 and 6; the figure is the
#   median of the rounds, each typist in turn first)
# Builds first (scripts/build.sh) unless SMX_WIN_BIN names a build; runs in the Wine
# prefix build/bench-prefix (or WINEPREFIX).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [[ -z "${SMX_WIN_BIN:-}" ]]; then
  ./scripts/setup.sh
  ./scripts/build.sh
fi
bin=${SMX_WIN_BIN:-$root/build/win/bin}
# shellcheck source=scripts/wine-session.sh
source scripts/wine-session.sh
export WINEPREFIX=${WINEPREFIX:-$root/build/bench-prefix}
smx_wine_start
target_out=$(mktemp)
"$SMX_WINE" "$bin/keysbench.exe" target >"$target_out" 2>/dev/null &
target_pid=$!
finish() {
  kill "$target_pid" 2>/dev/null || true
  wait "$target_pid" 2>/dev/null || true
  rm -f "$target_out"
  smx_wine_stop
}
trap finish EXIT
for _ in $(seq 100); do
  grep -q READY "$target_out" && break
  sleep 0.2
done
"$SMX_WINE" "$bin/keysbench.exe" run "${1:-4000}" "${2:-6}"

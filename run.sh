#!/usr/bin/env bash
# Runs serimux under Wine with a demo configuration and shows what it tells the user.
#   ./run.sh            until Ctrl-C (or 30 s when not run from a terminal)
#   ./run.sh 60         for 60 seconds
# Everything the program shows (status log, boxes, balloons, error list) is echoed
# from its trace file; boxes are answered with their default button.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
./scripts/setup.sh
./scripts/build.sh
# shellcheck source=scripts/wine-session.sh
source scripts/wine-session.sh
export WINEPREFIX="$root/build/wineprefix"
smx_wine_start

seconds=${1:-}
if [[ -z "$seconds" ]]; then
  if [[ -t 0 ]]; then seconds=0; else seconds=30; fi
fi

demo="$WINEPREFIX/drive_c/Serimux"
./scripts/demo-install.sh "$demo"
trace="$demo/serimux.trace"
: >"$trace"

tail -n +1 -f "$trace" &
tail_pid=$!
stop() {
  trap - EXIT INT TERM
  echo "run.sh: stopping serimux (Exit command)"
  "$SMX_WINE" "$root/build/win/bin/smxctl.exe" exit >/dev/null 2>&1 || true
  local rc=0
  wait "$serimux_pid" 2>/dev/null || rc=$?
  echo "run.sh: serimux ended, exit code $rc"
  local f
  for f in "$demo"/logs/*; do
    [[ -f "$f" ]] || continue
    echo "run.sh: last records of the log file ${f#"$demo"/} ($(wc -l <"$f") records):"
    tail -n 5 "$f"
  done
  kill "$tail_pid" 2>/dev/null || true
  ./scripts/demo-install.sh --stop "$demo"
  smx_wine_stop
}
trap stop EXIT INT TERM

SERIMUX_UNATTENDED=1 SERIMUX_TRACE="$(winepath -w "$trace" 2>/dev/null)" \
  "$SMX_WINE" "$demo/serimux.exe" >/dev/null 2>&1 &
serimux_pid=$!
echo "run.sh: serimux is running (pid $serimux_pid); trace: $trace"
if [[ "$seconds" == 0 ]]; then
  echo "run.sh: press Ctrl-C to stop"
  wait "$serimux_pid" || true
else
  sleep "$seconds"
fi

#!/usr/bin/env bash
# Runs serimux under Wine with a demo configuration and shows what it tells the user.
#   ./run.sh            until Ctrl-C (or 30 s when not run from a terminal)
#   ./run.sh 60         for 60 seconds
#   ./run.sh --mqtt 60  and the scale's records to a local MQTT broker (mosquitto), shown
#                       as they arrive there by mosquitto_sub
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

mqtt=0
if [[ "${1:-}" == "--mqtt" ]]; then
  mqtt=1
  shift
fi
seconds=${1:-}
if [[ -z "$seconds" ]]; then
  if [[ -t 0 ]]; then seconds=0; else seconds=30; fi
fi

demo="$WINEPREFIX/drive_c/Serimux"
./scripts/demo-install.sh "$demo"
trace="$demo/serimux.trace"
: >"$trace"

broker_pid="" sub_pid=""
if ((mqtt)); then
  # A broker of the demo's own on a free port of 127.0.0.1, and serimux's network output
  # pointed at it: every record of COM5 as JSON under serimux/DEMO/COM5.
  broker_dir="$demo/broker"
  mkdir -p "$broker_dir"
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  {
    echo "listener $port 127.0.0.1"
    echo "allow_anonymous true"
    echo "persistence false"
    echo "user $(id -un)"
  } >"$broker_dir/mosquitto.conf"
  mosquitto -c "$broker_dir/mosquitto.conf" >"$broker_dir/mosquitto.log" 2>&1 &
  broker_pid=$!
  sqlite3 -bail "$demo/velmora.db" "
    INSERT INTO SMX_INI_LIKE (prop_group, prop_name, prop_value) VALUES
      ('MQTT', 'ENABLED', '1'), ('MQTT', 'HOST', '127.0.0.1'), ('MQTT', 'PORT', '$port'),
      ('MQTT', 'STATION', 'DEMO'), ('MQTT', 'PAYLOAD', 'JSON'), ('MQTT', 'PORTS', '5');"
  sleep 0.5
  mosquitto_sub -h 127.0.0.1 -p "$port" -v -t 'serimux/#' | sed -u 's/^/run.sh: broker: /' &
  sub_pid=$!
  echo "run.sh: mosquitto on 127.0.0.1:$port; mosquitto_sub shows what arrives under serimux/#"
fi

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
  if [[ -n "$broker_pid" ]]; then
    sleep 0.5  # the station's "offline" reaches the subscriber
    pkill -P "$$" mosquitto_sub 2>/dev/null || true
    kill "$broker_pid" 2>/dev/null || true
  fi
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

#!/usr/bin/env bash
# A simulated scale on COM5 for the demo: a pty pair whose program side is linked as
# $WINEPREFIX/dosdevices/com5; the device side sends a weight line every half second.
#   demo-device.sh start DIR   start it in the background (pid and log in DIR)
#   demo-device.sh stop DIR    stop it and remove the link
# Set DEMO_PORT for another COM number.
set -euo pipefail
cmd=${1:-}
dir=${2:-}
if [[ -z "$cmd" || -z "$dir" || -z "${WINEPREFIX:-}" ]]; then
  echo "usage: WINEPREFIX=... demo-device.sh start|stop DIR" >&2
  exit 2
fi
port=${DEMO_PORT:-5}
link="$WINEPREFIX/dosdevices/com$port"
pidfile="$dir/demo-device.pid"

stop() {
  if [[ -f "$pidfile" ]]; then
    kill "$(cat "$pidfile")" 2>/dev/null || true
    rm -f "$pidfile"
  fi
}

case "$cmd" in
  start)
    stop
    if ! command -v python3 >/dev/null 2>&1; then
      echo "demo-device: python3 is missing, the demo runs without a device on COM$port" >&2
      exit 0
    fi
    mkdir -p "$dir"
    python3 - "$link" >"$dir/demo-device.log" 2>&1 <<'PY' &
import errno, os, random, signal, sys, time, tty

link = sys.argv[1]
master, slave = os.openpty()
tty.setraw(master)
tty.setraw(slave)  # the program sees the bytes unchanged
os.set_blocking(master, False)
try:
    os.unlink(link)
except FileNotFoundError:
    pass
os.symlink(os.ttyname(slave), link)

def leave(*_):
    try:
        if os.readlink(link) == os.ttyname(slave):
            os.unlink(link)
    except OSError:
        pass
    sys.exit(0)

signal.signal(signal.SIGTERM, leave)
signal.signal(signal.SIGINT, leave)
print("scale on", link, "->", os.ttyname(slave), flush=True)
weight = 12.34
while True:
    weight = max(0.0, weight + random.choice((-0.02, 0.0, 0.0, 0.01, 0.03)))
    line = "ST,GS,+  %07.2f kg\r\n" % weight
    try:
        os.write(master, line.encode("ascii"))
    except OSError as e:
        # Nobody reads yet and the pty is full: the scale just keeps weighing.
        if e.errno not in (errno.EAGAIN, errno.EIO):
            raise
    try:
        os.read(master, 4096)  # whatever the program sends the scale
    except OSError:
        pass
    time.sleep(0.5)
PY
    echo $! >"$pidfile"
    ;;
  stop)
    stop
    ;;
  *)
    echo "demo-device: unknown command $cmd" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# Installs the Windows build with the demo configuration into a folder of the prefix.
#   demo-install.sh DIR          copy the program, create DIR/velmora.db with the demo rows
#   demo-install.sh --stop DIR   stop what the demo started (the simulated scale on COM5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ "${1:-}" == "--stop" ]]; then
  "$root/scripts/demo-device.sh" stop "${2:?usage: demo-install.sh --stop DIR}"
  "${SMX_WINE:-wine}" "$2/serimuxsrv.exe" /UnregServer </dev/null >/dev/null 2>&1 || true
  exit 0
fi
dest=$1
bin="$root/build/win/bin"
rm -rf "$dest/logs"
mkdir -p "$dest/logs"
cp "$bin/serimux.exe" "$bin/serimuxsrv.exe" "$bin/bmps.dll" "$bin/splash.dll" "$bin/SMXHookDLL.dll" \
   "$bin/manual.chm" "$dest/"
rm -f "$dest/velmora.db"
sqlite3 -bail "$dest/velmora.db" ".read $root/store/schema.sql" ".read $root/scripts/demo.sql"
# The all-users copy would be found first; the demo runs on its own.
rm -f "$WINEPREFIX/drive_c/ProgramData/SMX_STD6/velmora.db"
# The automation server, so serimux's records reach automation clients.
"${SMX_WINE:-wine}" "$dest/serimuxsrv.exe" /RegServer </dev/null >/dev/null 2>&1 ||
  echo "demo-install: registering serimuxsrv.exe failed; serimux runs without automation" >&2
# The scale that demo.sql opens at start: a simulated device on COM5.
"$root/scripts/demo-device.sh" start "$dest"

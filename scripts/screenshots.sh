#!/usr/bin/env bash
# Takes the README's pictures from the real windows: the demo of run.sh in a Wine
# virtual desktop (which draws window frames without a window manager), the pictures
# taken by uidriver.exe from inside that desktop into docs/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
./scripts/setup.sh >/dev/null
./scripts/build.sh >/dev/null
# shellcheck source=scripts/wine-session.sh
source scripts/wine-session.sh
export WINEPREFIX="$root/build/wineprefix"
smx_wine_start
demo="$WINEPREFIX/drive_c/Serimux"
./scripts/demo-install.sh "$demo"
# A second scale on COM6, which the pictures open from the terminal.
DEMO_PORT=6 ./scripts/demo-device.sh start "$demo/com6"
# Every program of the prefix in one virtual desktop while the pictures are taken.
explorer='HKCU\Software\Wine\Explorer'
"$SMX_WINE" reg add "$explorer" /v Desktop /d Pictures /f >/dev/null 2>&1
"$SMX_WINE" reg add "$explorer\Desktops" /v Pictures /d 820x620 /f >/dev/null 2>&1
driver() { "$SMX_WINE" "$root/build/win/bin/uidriver.exe" "$@" 2>/dev/null; }
stop() {
  "$SMX_WINE" "$root/build/win/bin/smxctl.exe" exit >/dev/null 2>&1 || true
  sleep 3
  "$SMX_WINE" reg delete "$explorer" /v Desktop /f >/dev/null 2>&1 || true
  DEMO_PORT=6 ./scripts/demo-device.sh stop "$demo/com6"
  ./scripts/demo-install.sh --stop "$demo"
  smx_wine_stop
}
trap stop EXIT
SERIMUX_UNATTENDED=1 "$SMX_WINE" "$demo/serimux.exe" >/dev/null 2>&1 &
driver wait "Serimux Terminal" 30000
# The box of COM6's row opens it, as a user does.
row6=$(driver controls "Serimux Terminal" | tr -d '\r' |
  awk '$1 == "CONTROL" && $2 >= 430 && $2 < 440 && $NF == "text=COM6" { print $2 - 430 }')
[[ -n "$row6" ]] && driver click "Serimux Terminal" $((410 + row6))
sleep 8  # records arrive
driver shot "Serimux Terminal" "$(winepath -w "$root/docs/terminal.png")"
# A sheet's =RTD() cells on the demo scales, through the real-time data server of the
# installed serimuxsrv (registered by demo-install.sh): the sheet-like window of the tests'
# RTD client, since Excel itself cannot run here.
sheet_gate="$demo/rtd-sheet-done"
rm -f "$sheet_gate"
"$SMX_WINE" "$root/build/win/bin/rtdclient.exe" --window --throttle 500 --gate "$(winepath -w "$sheet_gate")" \
  COM5 COM5,NUMBER7 COM5,COUNT COM5,TIME COM5,STATUS COM6,NUMBER7 COM6,STATUS >/dev/null 2>&1 &
sheet=$!
driver wait "RTD sheet" 10000
sleep 4  # a few records arrive
driver shot "RTD sheet" "$(winepath -w "$root/docs/rtd-sheet.png")"
touch "$sheet_gate"
wait "$sheet" || true
driver press "Serimux Terminal" 421
driver wait "COM Port (COM5) settings" 10000
sleep 1
driver shot "COM Port (COM5) settings" "$(winepath -w "$root/docs/port-settings.png")"
driver click "COM Port (COM5) settings" 2
driver open "Serimux Terminal" 249
driver wait "Send Text to COM Port" 10000
driver type "Send Text to COM Port" 602 "T{CR}"
sleep 1
driver shot "Send Text to COM Port" "$(winepath -w "$root/docs/send-text.png")"
driver click "Send Text to COM Port" 2
driver open "Serimux Terminal" 5000
driver wait "About Serimux" 10000
sleep 1
driver shot "About Serimux" "$(winepath -w "$root/docs/about.png")"
driver click "About Serimux" 1
driver open "Serimux Terminal" 5550
driver wait "Serimux <REMOVE> Filter" 10000
sleep 1
driver shot "Serimux <REMOVE> Filter" "$(winepath -w "$root/docs/filter-remove.png")"
driver click "Serimux <REMOVE> Filter" 2
driver open "Serimux Terminal" 5510
driver wait "Serial Command Creation Wizard - Step 1 of 5" 10000
sleep 1
driver shot "Serial Command Creation Wizard - Step 1 of 5" "$(winepath -w "$root/docs/command-wizard.png")"
driver click "Serial Command Creation Wizard - Step 1 of 5" 2
# The wizard with no port open: both ports closed from their boxes first.
for label in COM5 COM6; do
  row=$(driver controls "Serimux Terminal" | tr -d '\r' |
    awk -v l="text=$label" '$1 == "CONTROL" && $2 >= 430 && $2 < 440 && $NF == l { print $2 - 430 }')
  [[ -n "$row" ]] && driver click "Serimux Terminal" $((410 + row))
done
sleep 2
driver open "Serimux Terminal" 5510
driver wait "Serial Command Creation Wizard - Step 1 of 5" 10000
driver type "Serial Command Creation Wizard - Step 1 of 5" 751 "Tare"
driver click "Serial Command Creation Wizard - Step 1 of 5" 766
driver wait "Serial Command Creation Wizard - Step 2 of 5" 10000
sleep 1
driver shot "Serial Command Creation Wizard - Step 2 of 5" "$(winepath -w "$root/docs/wizard-no-port.png")"
driver click "Serial Command Creation Wizard - Step 2 of 5" 2
# The network output's dialog, filled in as for a plant's broker; cancelled, not stored.
mqtt="Network (MQTT)"
driver open "Serimux Terminal" 5522
driver wait "$mqtt" 10000
driver click "$mqtt" 920
driver type "$mqtt" 921 "broker.plant.example"
driver click "$mqtt" 923  # TLS, and with it port 8883
driver type "$mqtt" 926 "line1"
driver type "$mqtt" 927 "secret"
driver type "$mqtt" 929 "LINE1"
driver pick "$mqtt" 931 1  # JSON
driver type "$mqtt" 935 "5,6"
sleep 1
driver shot "$mqtt" "$(winepath -w "$root/docs/network-dialog.png")"
driver click "$mqtt" 2
# The tray menu, held open for the picture.
"$SMX_WINE" "$root/build/win/bin/smxctl.exe" tray-menu 6000 >/dev/null 2>&1 &
tray=$!
driver wait "#menu" 5000
sleep 1
driver shot "#menu" "$(winepath -w "$root/docs/tray-menu.png")"
wait "$tray"
# The setup program's pages, up to the one before anything is installed.
version=$(sed -n 's/^project(serimux VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
setup="Serimux $version Setup "  # NSIS ends its caption with a space
"$SMX_WINE" "$root/build/win/installer/SerimuxSetup.exe" >/dev/null 2>&1 &
driver wait "$setup" 30000
sleep 1
driver shot "$setup" "$(winepath -w "$root/docs/setup-folder.png")"
driver click "$setup" 1
sleep 1
driver shot "$setup" "$(winepath -w "$root/docs/setup-components.png")"
"$SMX_WINE" taskkill /f /im SerimuxSetup.exe >/dev/null 2>&1 || true
python3 "$root/scripts/png_compress.py" "$root"/docs/*.png

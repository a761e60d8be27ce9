# shellcheck shell=bash
# Wine session for the tests and for run.sh. Source it, then:
#   smx_wine_env      exports WINEPREFIX (default <repo>/build/wineprefix), WINEDEBUG,
#                     WINEARCH, WINEDLLOVERRIDES and SMX_WINE (the loader command)
#   smx_wine_prefix   creates the prefix once (wineboot -i); later calls return at once
#   smx_wine_start    X display (Xvfb when DISPLAY is unset), prefix, persistent warm wineserver
#   smx_wine_stop     ends the wineserver and the Xvfb started here
#   smx_wine_slots_start N / smx_wine_slots_stop
#                     N prefixes side by side for the tests (<WINEPREFIX>, <WINEPREFIX>-1, ...),
#                     each with an X display and a warm wineserver of its own; exports
#                     SMX_WINE_SLOTS, SMX_WINEPREFIX_<i> and SMX_DISPLAY_<i>
# Safe under `set -euo pipefail`, with no terminal and as root; each function may be
# called more than once.

SMX_WINE_SESSION_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SMX_XVFB_PID=${SMX_XVFB_PID:-}

smx_wine_log() { printf 'wine-session: %s\n' "$*" >&2; }

smx_wine_env() {
  export WINEPREFIX="${WINEPREFIX:-$SMX_WINE_SESSION_ROOT/build/wineprefix}"
  export WINEDEBUG=-all
  export WINEARCH=win64
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # Debian ships only a `wine` wrapper for the 64-bit loader; other systems name it wine64.
  if [[ -z "${SMX_WINE:-}" ]]; then
    if command -v wine64 >/dev/null 2>&1; then
      SMX_WINE=wine64
    elif command -v wine >/dev/null 2>&1; then
      SMX_WINE=wine
    else
      smx_wine_log "neither wine64 nor wine is installed"
      return 1
    fi
  fi
  export SMX_WINE
}

# The prefix counts as made only once wineboot finished and the registry is on disk;
# an interrupted first run is completed by the next one.
smx_wine_prefix() {
  smx_wine_env
  local ready="$WINEPREFIX/.smx-prefix-ready"
  [[ -f "$ready" ]] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  smx_wine_log "creating Wine prefix $WINEPREFIX (once)"
  if ! "$SMX_WINE" wineboot -i </dev/null >"$(dirname "$WINEPREFIX")/wineboot.log" 2>&1; then
    smx_wine_log "wineboot failed, see $(dirname "$WINEPREFIX")/wineboot.log"
    return 1
  fi
  # wineboot returns before the server has written the registry files.
  timeout 60 wineserver -w </dev/null || true
  : >"$ready"
}

# Starts Xvfb on the first free display of :91..:99. Other sessions may pick the
# same display at the same moment; the one whose Xvfb loses moves on to the next.
smx_wine_start_xvfb() {
  local n i owner
  [[ -n "${DISPLAY:-}" ]] && return 0
  for n in 91 92 93 94 95 96 97 98 99; do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
    SMX_XVFB_PID=$!
    for ((i = 0; i < 200; i++)); do
      kill -0 "$SMX_XVFB_PID" 2>/dev/null || break
      # Ours only when the display's lock names our Xvfb.
      owner=$(tr -d ' ' 2>/dev/null </tmp/.X$n-lock || true)
      if [[ -e /tmp/.X11-unix/X$n && "$owner" == "$SMX_XVFB_PID" ]]; then
        export DISPLAY=":$n" SMX_XVFB_PID
        return 0
      fi
      sleep 0.05
    done
    kill "$SMX_XVFB_PID" 2>/dev/null || true
    wait "$SMX_XVFB_PID" 2>/dev/null || true
    SMX_XVFB_PID=
  done
  smx_wine_log "no X display could be started on :91..:99"
  return 1
}

# A persistent, warmed wineserver: otherwise every program start pays for the
# server and the prefix's services again (seconds per test) and ctest may hang.
smx_wine_start() {
  smx_wine_env
  smx_wine_start_xvfb
  smx_wine_prefix
  if [[ "${SMX_WINESERVER_PREFIX:-}" != "$WINEPREFIX" ]]; then
    # A server that is already there may be one on its way out (Wine's own lingers
    # a few seconds after its last program): let it go, then start ours.
    if ! wineserver -p </dev/null >/dev/null 2>&1; then
      timeout 15 wineserver -w </dev/null >/dev/null 2>&1 || true
      wineserver -p </dev/null >/dev/null 2>&1 || true
    fi
    SMX_WINESERVER_PREFIX=$WINEPREFIX
  fi
  if ! "$SMX_WINE" cmd /c exit </dev/null >/dev/null 2>&1; then
    smx_wine_log "Wine does not start programs in $WINEPREFIX"
    return 1
  fi
  smx_wine_window_manager
}

# On an Xvfb of ours no window manager runs. Wine then waits 2 s for one every time a
# window it left to the window manager is hidden (a dialog closing, the splash going,
# the program ending), so there it manages its windows itself. On a display of the
# user's, the window manager does.
smx_wine_window_manager() {
  local key='HKCU\Software\Wine\X11 Driver'
  if [[ -n "${SMX_XVFB_PID:-}" ]]; then
    "$SMX_WINE" reg add "$key" /v Managed /d N /f </dev/null >/dev/null 2>&1 || true
  else
    "$SMX_WINE" reg delete "$key" /v Managed /f </dev/null >/dev/null 2>&1 || true
  fi
}

smx_wine_stop() {
  if [[ -n "${WINEPREFIX:-}" ]]; then
    wineserver -k </dev/null >/dev/null 2>&1 || true
    timeout 15 wineserver -w </dev/null >/dev/null 2>&1 || true
  fi
  SMX_WINESERVER_PREFIX=
  if [[ -n "${SMX_XVFB_PID:-}" ]]; then
    kill "$SMX_XVFB_PID" 2>/dev/null || true
    wait "$SMX_XVFB_PID" 2>/dev/null || true
    SMX_XVFB_PID=
    unset DISPLAY
  fi
}

# A further prefix for tests that run side by side: a copy of the first one, made once,
# without the first one's test folders and virtual COM ports.
smx_wine_copy_prefix() {
  local from=$1 to=$2
  [[ -f "$to/.smx-prefix-ready" ]] && return 0
  rm -rf "$to" "$to.partial"
  mkdir -p "$to.partial"
  (cd "$from" && find . -mindepth 1 -maxdepth 1 ! -name drive_c ! -name smx-modem \
     ! -name '.smx-*' -exec cp -a {} "$to.partial/" \;)
  mkdir -p "$to.partial/drive_c"
  (cd "$from/drive_c" && find . -mindepth 1 -maxdepth 1 ! -name smxtest ! -name Serimux \
     -exec cp -a {} "$to.partial/drive_c/" \;)
  find "$to.partial/dosdevices" -maxdepth 1 -name 'com*' -type l -delete
  : >"$to.partial/.smx-prefix-ready"
  mv "$to.partial" "$to"
}

# The N prefixes of smx_wine_slots_start, made when missing; needs no display.
smx_wine_prefixes() {
  local n=${1:-1} i
  smx_wine_env
  smx_wine_prefix
  for ((i = 1; i < n; i++)); do smx_wine_copy_prefix "$WINEPREFIX" "$WINEPREFIX-$i"; done
}

SMX_XVFB_PIDS=()

smx_wine_slots_start() {
  local n=${1:-1} i prefix base
  smx_wine_prefixes "$n"
  base=$WINEPREFIX
  SMX_XVFB_PIDS=()
  for ((i = 0; i < n; i++)); do
    prefix=$base
    ((i)) && prefix=$base-$i
    # Each slot has a display of its own: tests that type into the window in front
    # must not take each other's focus.
    unset DISPLAY
    SMX_XVFB_PID=
    SMX_WINESERVER_PREFIX=
    export WINEPREFIX=$prefix
    smx_wine_start
    SMX_XVFB_PIDS+=("$SMX_XVFB_PID")
    export "SMX_WINEPREFIX_$i=$prefix" "SMX_DISPLAY_$i=$DISPLAY"
  done
  export SMX_WINE_SLOTS=$n WINEPREFIX=$base DISPLAY=$SMX_DISPLAY_0
  SMX_XVFB_PID=
}

smx_wine_slots_stop() {
  local i var pid
  for ((i = 0; i < ${SMX_WINE_SLOTS:-0}; i++)); do
    var=SMX_WINEPREFIX_$i
    [[ -n "${!var:-}" ]] || continue
    WINEPREFIX=${!var} wineserver -k </dev/null >/dev/null 2>&1 || true
    WINEPREFIX=${!var} timeout 15 wineserver -w </dev/null >/dev/null 2>&1 || true
  done
  for pid in "${SMX_XVFB_PIDS[@]}"; do
    [[ -n "$pid" ]] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  SMX_XVFB_PIDS=()
  SMX_WINESERVER_PREFIX=
  unset DISPLAY
}

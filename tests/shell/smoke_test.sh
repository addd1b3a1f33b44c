#!/usr/bin/env bash
# Starts the real desktop application on a virtual display with fresh data and configuration
# folders, waits for its window, checks the window's title and size, and takes a screenshot
# that must not be blank, then closes the window as a window manager would and expects the
# process to end at once although its idle watcher thread still runs.
# Usage: smoke_test.sh <vyrestone executable> <screenshot.png> <x11_close_window helper>
# Every wait is for the condition itself, polled, with a bound generous enough for a loaded
# two-core machine.
set -euo pipefail
# The window title and the file names are UTF-8: xwininfo, xdotool and bash string lengths need
# a UTF-8 locale, which a bare container (no LANG) does not set.
export LC_ALL=C.UTF-8

exe=$(readlink -f "$1")
shot=$(readlink -f "$(dirname "$2")")/$(basename "$2")
closer=$(readlink -f "$3")
[ -x "$exe" ] || { echo "not executable: $exe" >&2; exit 1; }
mkdir -p "$(dirname "$shot")"
rm -f "$shot"

export WAIT_UNTIL_SH
WAIT_UNTIL_SH=$(readlink -f "$(dirname "$0")/../wait_until.sh")
. "$WAIT_UNTIL_SH"
scratch=$(mktemp -d)
trap 'remove_scratch "$scratch"' EXIT
export XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache
mkdir -p "$XDG_DATA_HOME/com.tolvek.vyrestone" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
# One recent vault, so the screenshot also shows that the page reached the back end.
cat >"$XDG_DATA_HOME/com.tolvek.vyrestone/settings.json" <<'JSON'
{"theme":"dark","autoLockMinutes":10,"confirmDelete":true,"recent":[{"path":"/nonexistent/smoke.vyre","name":"smoke-recent","lastOpened":1765000000,"size":1048576}],"firstRun":false,"auditReportUrl":""}
JSON

cat >"$scratch/inside.sh" <<'INSIDE'
set -uo pipefail
exe=$1 shot=$2 log=$3 closer=$4
"$exe" >"$log" 2>&1 &
app=$!
. "$WAIT_UNTIL_SH"
app_gone() { ! kill -0 "$app" 2>/dev/null; }
stop_app() {
  kill "$app" 2>/dev/null
  wait_until 10 app_gone || kill -9 "$app" 2>/dev/null
  wait "$app" 2>/dev/null
}
fail() { echo "FAIL: $*"; echo "--- application output"; tail -n 40 "$log"; stop_app; exit 1; }

title="维岩 Vyrestone"
win=""
find_window() {
  app_gone && fail "the application ended during start-up"
  win=$(xwininfo -root -tree 2>/dev/null | grep -F "\"$title\"" | awk '{print $1}' | head -n 1)
  [ -n "$win" ]
}
wait_until 60 find_window || fail "no window titled \"$title\""

name=$(xprop -id "$win" _NET_WM_NAME 2>/dev/null || true)
case "$name" in *"\"$title\""*) ;; *) fail "window name is: $name" ;; esac
width=$(xwininfo -id "$win" | awk '/Width:/ {print $2}')
height=$(xwininfo -id "$win" | awk '/Height:/ {print $2}')
[ "$width" = 1180 ] && [ "$height" = 760 ] || fail "window is ${width}x${height}, not 1180x760"
hints=$(xprop -id "$win" WM_NORMAL_HINTS 2>/dev/null || true)
case "$hints" in *"minimum size: 980 by 640"*) ;; *) fail "minimum size hints: $hints" ;; esac

# The page draws within a few seconds on a software-rendered display; until then the window is
# one flat colour. Poll a reduced copy of the window's own pixels until they vary, then keep a
# full screenshot.
grey_spread() {
  import -window "$win" png:- 2>/dev/null |
    convert - -resize 25% -colorspace Gray -format '%[fx:standard_deviation]' info: 2>/dev/null || echo 0
}
spread=0
drawn() {
  spread=$(grey_spread)
  awk -v s="$spread" 'BEGIN { exit !(s > 0.02) }'
}
wait_until 150 drawn || fail "the window stays blank (grey spread $spread)"
import -window "$win" "$shot" 2>/dev/null || fail "no screenshot"
kill -0 "$app" 2>/dev/null || fail "the application ended while showing its page"

helpers=$(processes_started_by "$app")
"$closer" "$win" || fail "could not ask the window to close"
wait_until 30 app_gone || fail "the process still runs after its window was closed"
wait "$app"
code=$?
# shellcheck disable=SC2086  # one process number per word
wait_until 30 all_ended $helpers || fail "the web engine's helpers still run 30 s after the program ended:$still_running"
[ "$code" -eq 0 ] || fail "the process ended with status $code after its window was closed"
echo "OK: window $win \"$title\" ${width}x${height}, screenshot $shot (grey spread $spread)"
INSIDE

timeout -k 5 340 "$(dirname "$0")/../virtual_display.sh" -s "-screen 0 1600x1000x24" \
  dbus-run-session -- bash "$scratch/inside.sh" "$exe" "$shot" "$scratch/app.log" "$closer"

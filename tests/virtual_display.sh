#!/usr/bin/env bash
# Runs a command on a virtual X display of its own and ends the display with it.
# Xvfb picks a free display number itself and writes it once it accepts connections
# (-displayfd), so tests started at the same moment never race for a number and the number is
# the sign that the display is up; it keeps running when its last client leaves (-noreset), so
# a program never connects while the server resets after a probe.
# usage: virtual_display.sh [-s "Xvfb arguments"] command [arguments...]
# The command gets DISPLAY; its exit status is this script's (1 when the display never came up).
set -uo pipefail
server_args="-screen 0 1600x1000x24"
if [ "${1:-}" = -s ]; then
  server_args=$2
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: virtual_display.sh [-s \"Xvfb arguments\"] command [arguments...]" >&2; exit 2; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vyre-display.XXXXXX")
server=""
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

mkfifo "$scratch/number"
# shellcheck disable=SC2086  # the server's arguments are words
Xvfb -displayfd 3 -noreset -nolisten tcp $server_args 3>"$scratch/number" >"$scratch/server.log" 2>&1 &
server=$!
# The read ends with the number, or empty when the server ends first (its end of the pipe
# closes); the bound only catches a server that hangs.
number=""
read -r -t 60 number <"$scratch/number"
if ! [[ "$number" =~ ^[0-9]+$ ]]; then
  echo "virtual_display.sh: the X server did not start:" >&2
  cat "$scratch/server.log" >&2
  exit 1
fi
export DISPLAY=":$number"
unset WAYLAND_DISPLAY
"$@"

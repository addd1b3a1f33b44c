#!/usr/bin/env bash
# Runs a Windows test program under Wine in a new Wine prefix in a temporary folder, without a
# display, and removes the prefix afterwards. The arguments after the program go to it.
# With --display first, the program keeps the X display it was given (a virtual one, for
# programs that show windows).
# The exit status is the program's; 124 when it did not end in time.
set -uo pipefail
keep_display=0
if [ "${1:-}" = --display ]; then
  keep_display=1
  shift
fi
program=$1
shift

prefix=$(mktemp -d "${TMPDIR:-/tmp}/vyre-wine.XXXXXX")
# A run that set a prefix up once names it in VYRE_WINE_PREFIX_MODEL (scripts/test.sh): a copy
# costs far less than Wine's set-up of a new prefix.
if [ -n "${VYRE_WINE_PREFIX_MODEL:-}" ]; then
  cp -a "$VYRE_WINE_PREFIX_MODEL/." "$prefix/"
fi
export WINEPREFIX=$prefix WINEDEBUG=-all
# No Mono or Gecko installer prompts on the prefix's first start, and no window system.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset WAYLAND_DISPLAY
[ "$keep_display" -eq 1 ] || unset DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  rm -rf "$prefix"
}
trap cleanup EXIT

# The first start sets the prefix up (about 10 s); the bound only catches a program that hangs.
# VYRE_WINE_TIME_LIMIT (seconds, 300 unless set) raises it for a suite whose whole run is longer.
timeout -k 10 "${VYRE_WINE_TIME_LIMIT:-300}" wine "$program" "$@"

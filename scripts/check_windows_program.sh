#!/usr/bin/env bash
# Checks the Windows program as it ships: stripped of its symbol table, carrying the time stamp
# the build asked for (0, or SOURCE_DATE_EPOCH's value) rather than the link's time, naming none
# of the build machine's folders, and stating the version in its version resource.
# Usage: check_windows_program.sh [--remove-refused] <exe> <version> <time stamp> <folder>...
# With --remove-refused (the build's own check, run right after the link) a program it refuses is
# removed, so that no refused program is left in the folder and the next build links it again.
set -euo pipefail
remove_refused=false
if [ "${1:-}" = --remove-refused ]; then
  remove_refused=true
  shift
fi
exe=$1
version=$2
time_stamp=$3
shift 3

if $remove_refused; then
  # Whatever ends the check short, a refusal or a tool that could not read the program.
  trap 'status=$?; if ((status)); then rm -f -- "$exe"; echo "$exe: removed, so the next build links it again" >&2; fi' EXIT
fi
fail() { echo "$exe: $*" >&2; exit 1; }
# The time stamp is a count of seconds, read as a number (0100 is 100, as the linker reads it).
[[ "$time_stamp" =~ ^[0-9]+$ ]] || fail "the time stamp asked for, \"$time_stamp\", is not a count of seconds"
time_stamp=${time_stamp#"${time_stamp%%[!0]*}"}
time_stamp=${time_stamp:-0}

table=$(x86_64-w64-mingw32-objdump -t "$exe") || fail "cannot be read"
symbols=$(grep -c '^\[' <<<"$table" || true)
[ "$symbols" -eq 0 ] || fail "carries a symbol table ($symbols symbols)"
# The COFF header's TimeDateStamp, 8 bytes into the PE header, whose offset is at 0x3c.
pe_header=$(od -An -t u4 -j 60 -N 4 "$exe" | tr -d ' ')
linked_at=$(od -An -t u4 -j $((pe_header + 8)) -N 4 "$exe" | tr -d ' ')
[ "$linked_at" = "$time_stamp" ] ||
  fail "carries the time stamp $linked_at ($(date -u -d "@$linked_at" '+%F %T' 2>/dev/null) UTC), not $time_stamp"
# Wide strings (L"...", a path kept as Windows keeps its names) hold a folder's path in UTF-16.
wide=$(strings -el -n 8 "$exe")
for folder in "$@"; do
  # A folder's path as written, not a relative path that happens to end alike ("../src/...").
  pattern="(?<![.\w])\Q${folder%/}/\E"
  if grep -qaP "$pattern" "$exe"; then
    fail "names the build machine's folder $folder: $(strings -n 8 "$exe" | grep -P "$pattern" | head -n 3)"
  fi
  if named=$(grep -P "$pattern" <<<"$wide" | head -n 3) && [ -n "$named" ]; then
    fail "names the build machine's folder $folder in UTF-16: $named"
  fi
done
# The version resource's texts are UTF-16.
strings -el "$exe" | grep -qxF "$version" || fail "its version resource does not state $version"

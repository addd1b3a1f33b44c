#!/usr/bin/env bash
# Checks the Windows program as it ships: stripped of its symbol table, carrying the time stamp
# the build asked for (0, or SOURCE_DATE_EPOCH's value) rather than the link's time, naming none
# of the build machine's folders, and stating the version in its version resource.
# Usage: check_windows_program.sh <exe> <version> <time stamp> <folder>...
set -euo pipefail
exe=$1
version=$2
time_stamp=$3
shift 3

fail() { echo "$exe: $*" >&2; exit 1; }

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

#!/usr/bin/env bash
# Checks the Windows program as it ships: stripped of its symbol table and its debugging
# sections, carrying the time stamp the build asked for (0, or SOURCE_DATE_EPOCH's value) rather
# than the link's time, naming none of the build machine's folders, and stating the version in
# its version resource: its fixed file and product versions and its FileVersion and
# ProductVersion texts, each.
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

# Its sections and its symbol table, in one call: a symbol table and DWARF sections are dropped
# apart (objcopy --strip-all --keep-section=.debug_* leaves the one without the other).
table=$(x86_64-w64-mingw32-objdump -h -t "$exe") || fail "cannot be read"
symbols=$(grep -c '^\[' <<<"$table" || true)
[ "$symbols" -eq 0 ] || fail "carries a symbol table ($symbols symbols)"
debugging=$(awk '$1 ~ /^[0-9]+$/ && $2 ~ /^\.z?debug/ { printf "%s%s", sep, $2; sep = " " }' <<<"$table")
[ -z "$debugging" ] || fail "carries debugging sections ($debugging)"
# The COFF header's TimeDateStamp, 8 bytes into the PE header, whose offset is at 0x3c.
pe_header=$(od -An -t u4 -j 60 -N 4 "$exe" | tr -d ' ')
linked_at=$(od -An -t u4 -j $((pe_header + 8)) -N 4 "$exe" | tr -d ' ')
[ "$linked_at" = "$time_stamp" ] ||
  fail "carries the time stamp $linked_at ($(date -u -d "@$linked_at" '+%F %T' 2>/dev/null) UTC), not $time_stamp"
# Wide strings (L"...", a path kept as Windows keeps its names) hold a folder's path in UTF-16.
wide=$(strings -el -n 8 "$exe")
# Whether `text` (a file, or - for standard input) holds `pattern`; a grep that cannot search
# (one built without Perl patterns answers 2) fails the check rather than passing it.
holds() {
  local status
  grep -qaP "$1" "$2" && status=0 || status=$?
  ((status < 2)) || fail "grep -P could not search for the build machine's folders"
  return "$status"
}
for folder in "$@"; do
  # A folder's path as written, with or without a "/" after it (a -D...="${PROJECT_SOURCE_DIR}"
  # leaves it bare), but not a relative path that happens to end alike ("../src/...") nor another
  # folder whose name begins alike ("/src2", "/src.old").
  pattern="(?<![.\w])\Q${folder%/}\E(?![\w+~-]|\.\w)"
  if holds "$pattern" "$exe"; then
    fail "names the build machine's folder $folder: $(strings -n 8 "$exe" | grep -P "$pattern" | head -n 3)"
  fi
  if holds "$pattern" - <<<"$wide"; then
    fail "names the build machine's folder $folder in UTF-16: $(grep -P "$pattern" <<<"$wide" | head -n 3)"
  fi
done
# The version resource as windres reads it back: "1.2.3" is the fixed version 1,2,3,0 and both
# texts, "1.2.3".
IFS=. read -r major minor patch build <<<"$version"
fixed="${major:-0},${minor:-0},${patch:-0},${build:-0}"
resources=$(x86_64-w64-mingw32-windres -J coff -O rc -i "$exe" 2>&1) || fail "its resources cannot be read: $resources"
unstated=$(awk -v fixed="$fixed" -v text="\"$version\"" '
  / VERSIONINFO$/ { in_version = 1; next }
  in_version && /^END$/ { in_version = 0 }
  in_version && ($1 == "FILEVERSION" || $1 == "PRODUCTVERSION") {
    field = $1; $1 = ""; gsub(/ /, ""); given(field, $0, fixed)
  }
  # Windows finds a text by its key in any case, so "fileversion" is FileVersion too.
  in_version && tolower($0) ~ /^ *value "(file|product)version", / {
    field = $2; gsub(/[",]/, "", field); value = $0; sub(/^ *VALUE "[A-Za-z]+", /, "", value)
    given(tolower(field) == "fileversion" ? "FileVersion" : "ProductVersion", value, text)
  }
  function given(field, value, wanted) {
    seen[field]
    if (value != wanted) print "gives " field " " value ", not " wanted
  }
  END {
    split("FILEVERSION PRODUCTVERSION FileVersion ProductVersion", fields, " ")
    for (i = 1; i <= 4; i++) if (!(fields[i] in seen)) print "has no " fields[i]
  }' <<<"$resources")
[ -z "$unstated" ] || fail "its version resource ${unstated%%$'\n'*} (the version is $version)"

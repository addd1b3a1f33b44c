#!/usr/bin/env bash
# Checks the Windows program as it ships: stripped of its symbol table, naming none of the build
# machine's folders, and stating the version in its version resource.
# Usage: check_windows_program.sh <exe> <version> <folder>...
set -euo pipefail
exe=$1
version=$2
shift 2

fail() { echo "$exe: $*" >&2; exit 1; }

table=$(x86_64-w64-mingw32-objdump -t "$exe") || fail "cannot be read"
symbols=$(grep -c '^\[' <<<"$table" || true)
[ "$symbols" -eq 0 ] || fail "carries a symbol table ($symbols symbols)"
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

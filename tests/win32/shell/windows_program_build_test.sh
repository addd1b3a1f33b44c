#!/usr/bin/env bash
# The Windows program's build as a packager meets it: run by scripts/test.sh after the win64
# build (no Wine), on that build, which it leaves as it found it (the program linked again, the
# same byte for byte). It checks that
#   - a program the build's own check refuses is left nowhere: here the link runs as ninja runs
#     it, but its check asks for another time stamp; the folder then holds no vyrestone.exe, and
#     the next build links the program and checks it again (left in place, the refused program
#     would be newer than its inputs, and ninja's log would still hold the last good link);
#   - SOURCE_DATE_EPOCH written with leading zeros (0100) is read as the linker reads it: the
#     build passes and the program carries 100; the build after it, without, gives the program
#     as before;
#   - `make windows`, in a copy of the source tree with a folder from an earlier build, where the
#     WebView2 SDK cannot be had (the NuGet sources it is given lack the package), fails saying
#     why and leaves no program of the earlier build in the folder; and a .NET runtime without
#     the SDK leaves the program out as well, rather than failing the whole Windows build.
#   windows_program_build_test.sh <win64 build folder>
set -euo pipefail
build=$(cd "${1:?usage: windows_program_build_test.sh <win64 build folder>}" && pwd)
exe=$build/vyrestone/vyrestone.exe
[ -f "$exe" ] || { echo "no Windows program in $build/vyrestone" >&2; exit 1; }
source_tree=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
[ -n "$source_tree" ] || { echo "$build/CMakeCache.txt names no source tree" >&2; exit 1; }

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vyre-windows-build.XXXXXX")
trap '[ -n "${VYRE_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
cp "$exe" "$work/built.exe"

# The COFF header's TimeDateStamp, 8 bytes into the PE header, whose offset is at 0x3c.
time_stamp_of() {
  local pe_header
  pe_header=$(od -An -t u4 -j 60 -N 4 "$1" | tr -d ' ')
  od -An -t u4 -j $((pe_header + 8)) -N 4 "$1" | tr -d ' '
}
configure() { cmake -S "$source_tree" -B "$build" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; return 1; }; }
build_folder() { cmake --build "$build" --target windows_program_folder >"$work/build.log" 2>&1 || { cat "$work/build.log"; return 1; }; }

# 1. The link as ninja runs it, its check asking for a time stamp the program does not carry.
refused_link() {
  local command stamp
  command=$(ninja -C "$build" -t commands vyrestone/vyrestone.exe | tail -n 1)
  [[ "$command" =~ (check_windows_program\.sh --remove-refused [^ ]+ [^ ]+ )([0-9]+) ]] || {
    echo "the link of vyrestone.exe runs no check of it: $command"
    return 1
  }
  stamp=$((BASH_REMATCH[2] + 1))
  command=${command/"${BASH_REMATCH[0]}"/"${BASH_REMATCH[1]}$stamp"}
  if (cd "$build" && eval "$command") >"$work/refused.log" 2>&1; then
    echo "the check passed a program carrying another time stamp than $stamp"
    return 1
  fi
  grep -q "not $stamp" "$work/refused.log" || { cat "$work/refused.log"; return 1; }
  [ ! -e "$exe" ] || { echo "the refused program is still in the folder"; return 1; }
  build_folder && grep -q 'Linking CXX executable vyrestone/vyrestone.exe' "$work/build.log" &&
    cmp -s "$exe" "$work/built.exe"
}
if refused_link; then
  pass "a program the build's check refuses is removed, and the next build links it again, as before"
else
  fail "a program the build's check refused stayed, or the next build did not link it again as before"
fi

# 2. SOURCE_DATE_EPOCH=0100, then the build after it.
leading_zeros() {
  SOURCE_DATE_EPOCH=0100 configure && SOURCE_DATE_EPOCH=0100 build_folder || return 1
  [ "$(time_stamp_of "$exe")" = 100 ] || { echo "SOURCE_DATE_EPOCH=0100 gave the time stamp $(time_stamp_of "$exe")"; return 1; }
  configure && build_folder && cmp -s "$exe" "$work/built.exe"
}
if leading_zeros; then
  pass "SOURCE_DATE_EPOCH=0100 builds a program carrying 100, and the build after it the program as before"
else
  fail "SOURCE_DATE_EPOCH=0100, or the build after it, did not give the program it should"
fi
if output=$(cmake --build "$build" 2>&1) && grep -qx 'ninja: no work to do.' <<<"$output"; then
  pass "the build is left with nothing to do"
else
  fail "the build was left with work to do: $(grep -E '^\[[0-9]+/[0-9]+\]|FAILED' <<<"$output" | head -n 10)"
fi

# 3. `make windows` where the SDK cannot be had, in a copy of the tree (the SDK it restored is
# kept in its own build folder) that shares its page's packages and the fetched sources.
make_windows_without_sdk() {
  local copy=$work/tree
  mkdir -p "$copy/build" "$work/empty-nuget-source"
  # The tree's files as they stand, without what its builds made.
  tar -C "$source_tree" --exclude=./.git --exclude=./build --exclude='./build-*' --exclude=./ui/node_modules \
    --exclude=./ui/.dist-staging -cf - . | tar -C "$copy" -xf -
  ln -s "$source_tree/ui/node_modules" "$copy/ui/node_modules"
  ln -s "$source_tree/build/third-party" "$copy/build/third-party"
  # NuGet reads the configuration beside the project and in each folder above it: here, one
  # source only, which has no package.
  cat >"$copy/NuGet.Config" <<CONFIG
<?xml version="1.0" encoding="utf-8"?>
<configuration>
  <packageSources>
    <clear />
    <add key="empty" value="$work/empty-nuget-source" />
  </packageSources>
</configuration>
CONFIG
  mkdir -p "$copy/build/win64/vyrestone"
  cp -a "$build/vyrestone/." "$copy/build/win64/vyrestone/"
  if make -C "$copy" windows >"$work/make-windows.log" 2>&1; then
    echo "make windows succeeded without the SDK"
    return 1
  fi
  grep -q 'the WebView2 SDK was not restored' "$work/make-windows.log" || { cat "$work/make-windows.log"; return 1; }
  [ ! -e "$copy/build/win64/vyrestone/vyrestone.exe" ] || { echo "the earlier build's program is still in the folder"; return 1; }
  # A .NET runtime without the SDK, whose dotnet names no SDK and runs no SDK command, is no SDK
  # either: the program is skipped (exit status 3), not the whole Windows build failed.
  mkdir -p "$work/runtime-only"
  cat >"$work/runtime-only/dotnet" <<'RUNTIME'
#!/bin/sh
[ "$1" = --list-sdks ] && exit 0
echo "No .NET SDKs were found." >&2
exit 145
RUNTIME
  chmod +x "$work/runtime-only/dotnet"
  local status=0
  PATH=$work/runtime-only:$PATH bash "$copy/scripts/webview2_sdk.sh" >/dev/null 2>"$work/runtime-only.log" || status=$?
  [ "$status" = 3 ] && grep -q 'not the .NET SDK' "$work/runtime-only.log" || {
    echo "a .NET runtime without the SDK: exit status $status"
    cat "$work/runtime-only.log"
    return 1
  }
}
if make_windows_without_sdk; then
  pass "make windows without the SDK fails saying why and leaves no earlier program in the folder; a .NET runtime alone leaves the program out"
else
  fail "make windows without the SDK did not fail saying why, or left the earlier program in the folder, or a .NET runtime alone failed the build"
fi

((failures == 0))

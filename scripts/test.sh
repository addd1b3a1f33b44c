#!/usr/bin/env bash
# Builds every flavour and runs every suite: C++ tests under ASan/UBSan, the fuzzers briefly,
# the Windows platform and seam tests under Wine, the back end's end-to-end checks against the
# Linux and the Windows test hosts (the latter under Wine), the page's checks on Debian 12's own
# Node.js (as root; tests/debian_node.sh), then the release ctest run, which also carries the
# page, browser and window tests.
# The stages that mostly wait (the Node.js download, the end-to-end checks, the Windows program on
# the stand-in engine, the checks on Debian's Node.js) run beside the builds, which only compute.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# The counts, the skipped tests' names and reasons, and the closing line.
source scripts/test_tally.sh

# Each stage's wall time and the CPU time (user + system) of the processes it ran, printed as
# it ends and listed together at the end. The CPU seconds hardly depend on how busy the machine
# is, so they show where the time goes on any machine.
ticks=$(getconf CLK_TCK)
stage_name=""
stage_lines=()
clock() { # wall time in ms, and the CPU time of the children waited for in clock ticks
  local fields
  read -ra fields < /proc/$$/stat
  echo "$(( ${EPOCHREALTIME/./} / 1000 )) $(( fields[15] + fields[16] ))"
}
end_stage() {
  [ -n "$stage_name" ] || return 0
  local wall cpu line
  read -r wall cpu < <(clock)
  line=$(printf '%7.1f s wall %7.1f s CPU  %s' "$(( wall - stage_wall ))e-3" \
    "$(( (cpu - stage_cpu) * 1000 / ticks ))e-3" "$stage_name")
  echo "-- $line"
  stage_lines+=("$line")
  stage_name=""
}
stage() {
  end_stage
  stage_name=$1
  read -r stage_wall stage_cpu < <(clock)
  echo "== $1"
}
read -r run_wall run_cpu < <(clock)

mkdir -p build
# Debian 12's Node.js and npm and the packages they need (about 360, kept in
# VYRE_DEBIAN_NODE_CACHE between runs where the machine keeps it): the download waits on the
# network, so it runs from the start, beside the builds; its checks run further on.
rm -f build/debian-node-fetch.status
(bash tests/debian_node.sh --fetch-only >build/debian-node-fetch.log 2>&1
 echo "$?" >build/debian-node-fetch.status) &

# So are the Windows build's fetches: the libraries it compiles from Debian's sources and the
# WebView2 SDK (each script does nothing when its files are there).
(bash scripts/windows_sources.sh && { bash scripts/webview2_sdk.sh || true; }) >build/windows-fetch.log 2>&1 &
windows_fetch=$!

set -e
# The unit test programs run under the sanitizers; the release build carries the shell, host,
# page, browser and window suites (its unit test programs and benchmarks are built on demand).
# The two builds the end-to-end checks need come first.
stage "Build: release"
bash scripts/build.sh release
stage "Build: win64"
wait "$windows_fetch" || true # should it have failed, the build fetches again and says why
bash scripts/build.sh win64
set +e

# Before anything runs from it: the Windows program linked again elsewhere is the same, byte for
# byte, no file in its folder names the build machine's folders, and a second build does nothing;
# then the build's own faults (it links the program again, which ends as it was).
if [ -f build/win64/vyrestone/vyrestone.exe ]; then
  stage "The Windows program's folder: the same when linked again, no build folder in it, a second build a no-op"
  check_script build/win64-reproducible.log tests/win32/shell/program_folder_reproducible_test.sh build/win64
  stage "The Windows program's build: a refused program is linked again, SOURCE_DATE_EPOCH read as a number, make windows without the SDK fails"
  check_script build/win64-program-build.log tests/win32/shell/windows_program_build_test.sh build/win64
fi

# Each Windows suite runs in a new Wine prefix of its own; setting one up takes Wine many
# seconds, so one is set up here and each suite starts from a copy of it.
stage "A Wine prefix set up once, for the Windows suites to copy"
wine_model=$PWD/build/wine-prefix-model
rm -rf "$wine_model" && mkdir -p "$wine_model"
if (export WINEPREFIX=$wine_model WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    timeout -k 10 300 wine wineboot --init >/dev/null 2>&1 && wineserver -w); then
  export VYRE_WINE_PREFIX_MODEL=$wine_model
else
  echo "Wine could not set a prefix up; each suite sets its own up"
fi

# The stages that mostly wait run beside the other two builds, each with its own log, shown once
# it has ended: the program on the stand-in engine (the longest Windows suite, one program at a
# time, on a display and in a Wine prefix of its own), the end-to-end checks, and the page's
# checks on Debian's Node.js (once its packages are in). Beside the builds on two busy cores the
# engine's 35 scenarios take over 300 s, Wine's usual bound for a whole program; a hang is still
# caught at 900 s.
program_folder="Z:$(readlink -f build/win64/vyrestone | tr / '\\')"
beside() { # name, log, command...: runs the command in the background, its status in <log>.status
  local name=$1 log=$2
  shift 2
  echo "== $name: started beside the builds"
  rm -f "$log.status"
  (
    started=$SECONDS
    "$@" >"$log" 2>&1
    echo "$?" >"$log.status"
    echo "(it ran for $((SECONDS - started)) s)" >>"$log"
  ) &
}
beside_status() { cat "$1.status" 2>/dev/null || echo 1; }
waiting=()
if [ -f build/win64/vyrestone/vyrestone.exe ]; then
  beside "The Windows program on the stand-in WebView2 engine, under Wine on a virtual display" \
    build/wine-engine-tests.log env VYRE_WINE_TIME_LIMIT=900 bash tests/virtual_display.sh -s "-screen 0 1600x1000x24" \
    bash scripts/wine_tests.sh --display build/win64/tests/win32/shell/win_shell_engine_test.exe "$program_folder"
  waiting+=($!)
fi
beside "Back end end to end: the Linux host and the Windows host under Wine, answers compared" \
  build/host-e2e.log env VYRE_E2E_WINDOWS_HOST=$PWD/build/win64/tests/host/vyrestone-test-host.exe \
  build/release/tests/e2e/host_e2e_tests
waiting+=($!)
beside "The page's set-up, build, unit tests and a browser test on Debian 12's own Node.js" \
  build/debian-node.log bash -c 'until [ -f build/debian-node-fetch.status ]; do sleep 1; done
                                exec bash tests/debian_node.sh --no-fetch'
waiting+=($!)

builds=ok
stage "Build: asan"
bash scripts/build.sh asan || builds=failed
if [ "$builds" = ok ]; then
  stage "Build: fuzz"
  bash scripts/build.sh fuzz || builds=failed
fi

stage "The stages run beside the builds: the rest of their run"
wait "${waiting[@]}"
if [ "$builds" != ok ]; then
  echo "make test: a build failed (its output is above)" >&2
  exit 1
fi
echo "== Back end end to end"
cat build/host-e2e.log
tally_gtest build/host-e2e.log "$(beside_status build/host-e2e.log)"
if [ -f build/win64/vyrestone/vyrestone.exe ]; then
  echo "== The Windows program on the stand-in WebView2 engine"
  cat build/wine-engine-tests.log
  tally_gtest build/wine-engine-tests.log "$(beside_status build/wine-engine-tests.log)"
fi
echo "== The page on Debian 12's own Node.js"
cat build/debian-node-fetch.log build/debian-node.log
case "$(cat build/debian-node-fetch.status 2>/dev/null || echo 1)/$(beside_status build/debian-node.log)" in
  0/0) passed=$((passed + 1))
       # A check it left out (the browser test, when no test host was built) is a skip of its own.
       while IFS= read -r left_out; do
         skip_suite "debian_node: ${left_out%%: *}" "${left_out#*: }"
       done < <(sed -n 's/^debian_node: left out: //p' build/debian-node.log) ;;
  77/*) skip_suite "debian_node (the page on Debian 12's own Node.js)" "needs root, for a mount namespace" ;;
  *) echo "debian_node: FAILED"; failed=$((failed + 1)) ;;
esac

stage "C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/asan -L cpp -j "$jobs" --output-on-failure 2>&1 | tee build/asan-ctest.log
tally build/asan-ctest.log

stage "Fuzzers (a few seconds each)"
for f in build/fuzz/tests/fuzz/*_fuzzer; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus=tests/fuzz/corpus/${name%_fuzzer}
  mkdir -p "build/fuzz/corpus-$name"
  if "$f" -max_total_time=5 -print_final_stats=0 "build/fuzz/corpus-$name" $( [ -d "$corpus" ] && echo "$corpus" ) >"build/fuzz/$name.log" 2>&1; then
    echo "$name: ok"; passed=$((passed + 1))
  else
    echo "$name: FAILED"; tail -n 30 "build/fuzz/$name.log"; failed=$((failed + 1))
  fi
done

stage "Windows platform layer under Wine"
bash scripts/wine_tests.sh build/win64/tests/win32/win_platform_tests.exe 2>&1 | tee build/wine-tests.log
tally_gtest build/wine-tests.log "${PIPESTATUS[0]}"

stage "Windows crypto, Unicode and encoding seams under Wine"
bash scripts/wine_tests.sh build/win64/tests/win_core/win_core_tests.exe 2>&1 | tee build/wine-core-tests.log
tally_gtest build/wine-core-tests.log "${PIPESTATUS[0]}"

stage "Windows shell pieces under Wine"
bash scripts/wine_tests.sh build/win64/tests/win32/shell/win_shell_tests.exe 2>&1 | tee build/wine-shell-tests.log
tally_gtest build/wine-shell-tests.log "${PIPESTATUS[0]}"

if [ -f build/win64/vyrestone/vyrestone.exe ]; then
  stage "The Windows program's folder against its third-party notices (no Wine)"
  check_script build/win64-notices.log tests/win32/shell/program_folder_notices_test.sh build/win64
  stage "The Windows program under Wine on a virtual display"
  bash tests/virtual_display.sh -s "-screen 0 1600x1000x24" bash scripts/wine_tests.sh --display \
    build/win64/tests/win32/shell/win_shell_program_test.exe "$program_folder" 2>&1 | tee build/wine-program-tests.log
  tally_gtest build/wine-program-tests.log "${PIPESTATUS[0]}"
else
  echo "== The Windows program was not built"
  why=$(cat build/webview2-sdk/unavailable.txt 2>/dev/null || echo "the win64 build said why")
  skip_suite "win_shell_program_test (the Windows program under Wine)" "$why"
  skip_suite "win_shell_engine_test (the Windows program on the stand-in engine)" "$why"
  skip_suite "program_folder_reproducible_test (the Windows program's folder built again)" "$why"
  skip_suite "windows_program_build_test (the Windows program's build and make windows)" "$why"
fi

rm -rf "$wine_model"

# The end-to-end checks ran above, on both hosts; here they would repeat the Linux host's half.
stage "Release build: every suite"
ctest --test-dir build/release -LE unit -E '^host_e2e_tests$' -j "$jobs" --output-on-failure 2>&1 | tee build/release-ctest.log
tally build/release-ctest.log
end_stage

echo
echo "Time by stage:"
printf '  %s\n' "${stage_lines[@]}"
read -r wall cpu < <(clock)
printf '  %7.1f s wall %7.1f s CPU  in all\n' "$(( wall - run_wall ))e-3" "$(( (cpu - run_cpu) * 1000 / ticks ))e-3"
echo
tally_summary
[ "$failed" -eq 0 ]

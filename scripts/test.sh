#!/usr/bin/env bash
# Builds every flavour and runs every suite: C++ tests under ASan/UBSan, the fuzzers briefly,
# the Windows platform and seam tests under Wine, the back end's end-to-end checks against the
# Linux and the Windows test hosts (the latter under Wine), then the release ctest run, which also
# carries the page, browser and window tests.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# The counts, the skipped tests' names and reasons, and the closing line.
source scripts/test_tally.sh

mkdir -p build
set -e
# The unit test programs run under the sanitizers; the release build carries the shell, host,
# page, browser and window suites (the benchmarks are `make bench`'s).
VYRE_UNIT_TESTS=OFF VYRE_BENCH=OFF bash scripts/build.sh release
bash scripts/build.sh asan
bash scripts/build.sh fuzz
bash scripts/build.sh win64
set +e

echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/asan -L cpp -j "$jobs" --output-on-failure 2>&1 | tee build/asan-ctest.log
tally build/asan-ctest.log

echo "== Fuzzers (a few seconds each)"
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

echo "== Windows platform layer under Wine"
bash scripts/wine_tests.sh build/win64/tests/win32/win_platform_tests.exe 2>&1 | tee build/wine-tests.log
tally_gtest build/wine-tests.log "${PIPESTATUS[0]}"

echo "== Windows crypto, Unicode and encoding seams under Wine"
bash scripts/wine_tests.sh build/win64/tests/win_core/win_core_tests.exe 2>&1 | tee build/wine-core-tests.log
tally_gtest build/wine-core-tests.log "${PIPESTATUS[0]}"

echo "== Windows shell pieces under Wine"
bash scripts/wine_tests.sh build/win64/tests/win32/shell/win_shell_tests.exe 2>&1 | tee build/wine-shell-tests.log
tally_gtest build/wine-shell-tests.log "${PIPESTATUS[0]}"

if [ -f build/win64/vyrestone/vyrestone.exe ]; then
  echo "== The Windows program's folder against its third-party notices (no Wine)"
  if bash tests/win32/shell/program_folder_notices_test.sh build/win64 2>&1 | tee build/win64-notices.log; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
  echo "== The Windows program under Wine on a virtual display"
  folder="Z:$(readlink -f build/win64/vyrestone | tr / '\\')"
  bash tests/virtual_display.sh -s "-screen 0 1600x1000x24" bash scripts/wine_tests.sh --display \
    build/win64/tests/win32/shell/win_shell_program_test.exe "$folder" 2>&1 | tee build/wine-program-tests.log
  tally_gtest build/wine-program-tests.log "${PIPESTATUS[0]}"
  echo "== The Windows program on the stand-in WebView2 engine, under Wine on a virtual display"
  bash tests/virtual_display.sh -s "-screen 0 1600x1000x24" bash scripts/wine_tests.sh --display \
    build/win64/tests/win32/shell/win_shell_engine_test.exe "$folder" 2>&1 | tee build/wine-engine-tests.log
  tally_gtest build/wine-engine-tests.log "${PIPESTATUS[0]}"
else
  echo "== The Windows program was not built"
  why=$(cat build/webview2-sdk/unavailable.txt 2>/dev/null || echo "the win64 build said why")
  skip_suite "win_shell_program_test (the Windows program under Wine)" "$why"
  skip_suite "win_shell_engine_test (the Windows program on the stand-in engine)" "$why"
fi

echo "== Back end end to end: the Linux host and the Windows host under Wine, answers compared"
VYRE_E2E_WINDOWS_HOST=$PWD/build/win64/tests/host/vyrestone-test-host.exe \
  build/release/tests/e2e/host_e2e_tests 2>&1 | tee build/host-e2e.log
tally_gtest build/host-e2e.log "${PIPESTATUS[0]}"

echo "== Release build: every suite"
ctest --test-dir build/release -j "$jobs" --output-on-failure 2>&1 | tee build/release-ctest.log
tally build/release-ctest.log

echo
tally_summary
[ "$failed" -eq 0 ]

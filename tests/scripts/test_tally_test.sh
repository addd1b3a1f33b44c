#!/usr/bin/env bash
# The test run's tally read against a real GoogleTest program's log (as written here and as Wine
# writes it, with CR LF) and a real ctest run: skipped tests are counted apart from passed and
# failed ones, each is named with its reason, and the closing line has its plain shape.
set -uo pipefail
program=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vyre-tally.XXXXXX")
trap 'rm -rf "$work"' EXIT
problems=0

expect() { # what, got, wanted
  if [ "$2" != "$3" ]; then
    printf 'FAIL: %s\n  got:    %s\n  wanted: %s\n' "$1" "$2" "$3"
    problems=$((problems + 1))
  fi
}
listed() { printf '%s\n' "${skips[@]}"; }

gtest_skips='Tally.SkipsWithAReason: needs a display that this run lacks
Tally.SkipsWithoutAReason: no reason given'

"$program" >"$work/gtest.log" 2>&1
status=$?
expect "the fixture program fails" "$status" 1
sed 's/$/\r/' "$work/gtest.log" >"$work/gtest-crlf.log"
for log in gtest.log gtest-crlf.log; do
  source "$root/scripts/test_tally.sh"
  tally_gtest "$work/$log" "$status"
  expect "$log: passed, failed, skipped" "$passed $failed $skipped" "1 1 2"
  expect "$log: skipped tests and reasons" "$(listed)" "$gtest_skips"
done

# A ctest project: a pass, two failures (one whose program is missing), a skip by exit code, a
# GoogleTest skip caught by ctest's skip expression, and a disabled test.
mkdir -p "$work/project"
cat >"$work/project/CMakeLists.txt" <<PROJECT
cmake_minimum_required(VERSION 3.20)
project(tally NONE)
enable_testing()
add_test(NAME passes COMMAND true)
add_test(NAME fails COMMAND false)
add_test(NAME missing COMMAND $work/no-such-program)
add_test(NAME "skips with code 77" COMMAND sh -c "echo starting; echo 'no display here'; exit 77")
set_tests_properties("skips with code 77" PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME Tally.SkipsWithAReason COMMAND "$program" --gtest_filter=Tally.SkipsWithAReason)
set_tests_properties(Tally.SkipsWithAReason PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")
add_test(NAME disabled COMMAND true)
set_tests_properties(disabled PROPERTIES DISABLED TRUE)
PROJECT
cmake -S "$work/project" -B "$work/build" >/dev/null
ctest --test-dir "$work/build" -j 2 --output-on-failure >"$work/ctest.log" 2>&1
source "$root/scripts/test_tally.sh"
tally "$work/ctest.log"
expect "ctest: passed, failed, skipped" "$passed $failed $skipped" "1 2 3"
expect "ctest: skipped tests and reasons" "$(listed)" "skips with code 77: no display here
Tally.SkipsWithAReason: needs a display that this run lacks
disabled: Disabled"

# A run's summary: the skipped tests, then the closing line alone.
tally_gtest "$work/gtest.log" 1
summary=$(tally_summary)
expect "closing line" "$(tail -n 1 <<<"$summary")" "All suites: 2 passed, 3 failed, 5 skipped"
expect "summary lists every skipped test" "$(grep -c '^  ' <<<"$summary")" 5

[ "$problems" -eq 0 ] && echo "tally: all checks passed"
[ "$problems" -eq 0 ]

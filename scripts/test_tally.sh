# The test run's tally, sourced by scripts/test.sh: counts of passed, failed and skipped tests
# read from GoogleTest and ctest logs, each skipped test's name with its reason, and the closing
# line "All suites: N passed, N failed, N skipped".
passed=0
failed=0
skipped=0
skips=() # "name: reason" of each test or suite that did not run

# Reads a GoogleTest program's output on standard input; prints "Suite.Test: reason" for each test
# that skipped itself, the reason being GTEST_SKIP's message.
gtest_skip_reasons() {
  tr -d '\r' | awk '
    /^\[ RUN      \] / { name = substr($0, 14); reason = ""; in_reason = 0; next }
    name != "" && /: Skipped$/ { in_reason = 1; next }
    name != "" && /^\[  SKIPPED \] / && index($0, name " (") == 14 {
      print name ": " (reason == "" ? "no reason given" : reason); name = ""; in_reason = 0; next }
    in_reason && NF { reason = (reason == "" ? $0 : reason " " $0) }'
}

tally() { # reads a ctest log, adds its counts; skipped tests are named with their reasons
  local line total fails number name kind reason output skips_here=0
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)
  if [ -z "$line" ]; then failed=$((failed + 1)); return; fi
  fails=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  # ctest counts a skipped test as passed, and leaves a disabled one out of its total; both are
  # listed under "did not run", with the test's output (its reason) in the build's LastTest.log.
  local dir last
  dir=$(sed -nE 's/^Test project (.*)$/\1/p' "$1" | head -n 1)
  last=$dir/Testing/Temporary/LastTest.log
  while IFS=$'\t' read -r number name kind; do
    if [ "$kind" = Skipped ]; then
      skips_here=$((skips_here + 1))
      output=$(awk -v heading="$number/" -v name="$name" '
        !found && index($0, heading) == 1 && substr($0, index($0, " Test: ") + 7) == name { found = 1; next }
        found && /^<end of output>$/ { exit }
        found && seen { print }
        found && /^-+$/ { seen = 1 }' "$last" 2>/dev/null)
      reason=$(gtest_skip_reasons <<<"$output" | sed -E 's/^[^:]*: //' | head -n 1)
      [ -n "$reason" ] || reason=$(grep -v '^[[:space:]]*$' <<<"$output" | tail -n 1)
    else
      reason=$kind
    fi
    skipped=$((skipped + 1))
    skips+=("$name: ${reason:-no reason given}")
  done < <(sed -n '/^The following tests did not run:/,/^$/p' "$1" | sed -nE 's/^[[:space:]]+([0-9]+) - (.*) \(([^)]*)\)$/\1\t\2\t\3/p')
  passed=$((passed + total - fails - skips_here))
  failed=$((failed + fails))
}

tally_gtest() { # reads a GoogleTest log and its exit status, adds its counts
  local ran fails skips_here
  ran=$(sed -nE 's/^\[==========\] ([0-9]+) tests? from .* ran\..*/\1/p' "$1" | tail -n 1)
  if [ -z "$ran" ]; then failed=$((failed + 1)); return; fi
  fails=$(sed -nE 's/^\[  FAILED  \] ([0-9]+) tests?, listed below:.*/\1/p' "$1" | tail -n 1)
  fails=${fails:-0}
  skips_here=$(sed -nE 's/^\[  SKIPPED \] ([0-9]+) tests?, listed below:.*/\1/p' "$1" | tail -n 1)
  skips_here=${skips_here:-0}
  # A program that fails after its last test still fails the suite.
  if [ "$2" -ne 0 ] && [ "$fails" -eq 0 ]; then fails=1; fi
  passed=$((passed + ran - fails - skips_here))
  failed=$((failed + fails))
  skipped=$((skipped + skips_here))
  mapfile -t -O "${#skips[@]}" skips < <(gtest_skip_reasons <"$1")
}

check_script() { # log, script, arguments...: a check script that passes or fails as a whole
  local log=$1
  shift
  if bash "$@" 2>&1 | tee "$log"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
}

skip_suite() { # name, reason: a suite that could not run here
  echo "$1: skipped: $2"
  skipped=$((skipped + 1))
  skips+=("$1: $2")
}

tally_summary() { # the skipped tests with their reasons, then the closing line
  if ((${#skips[@]})); then
    echo "Skipped (${#skips[@]}):"
    printf '  %s\n' "${skips[@]}"
  fi
  echo "All suites: $passed passed, $failed failed, $skipped skipped"
}

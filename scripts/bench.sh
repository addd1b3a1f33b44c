#!/usr/bin/env bash
# Builds and runs the benchmarks; each program appends its figures to build/bench/results.json.
# The Windows build is measured under Wine against the Linux build (windows_host_bench).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release benchmarks
bash scripts/build.sh win64 vyrestone-test-host
mkdir -p build/bench
export VYRE_BENCH_DIR=$PWD/build/bench
export VYRE_BENCH_WINDOWS_HOST=$PWD/build/win64/tests/host/vyrestone-test-host.exe
echo '[]' > build/bench/results.json
for b in build/release/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
python3 -m json.tool build/bench/results.json

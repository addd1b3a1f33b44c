#!/usr/bin/env bash
# Builds and runs the benchmarks; each program appends its figures to build/bench/results.json.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release
mkdir -p build/bench
export VYRE_BENCH_DIR=$PWD/build/bench
echo '[]' > build/bench/results.json
for b in build/release/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
python3 -m json.tool build/bench/results.json

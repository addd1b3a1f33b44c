#!/usr/bin/env bash
# Configures and builds one flavour: release (build/release), asan (build/asan) or fuzz (build/fuzz).
# VYRE_UNIT_TESTS=OFF leaves the core, app and command test programs out of the release build.
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
jobs=$(nproc)

# The page is built first: the shell embeds its output.
if [ "$flavour" = release ] && [ -f ui/package.json ]; then
  (cd ui && npm run --silent build)
fi

case "$flavour" in
  release)
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      "-DVYRE_UNIT_TESTS=${VYRE_UNIT_TESTS:-ON}" >/dev/null
    cmake --build build/release -j "$jobs" ;;
  asan)
    cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVYRE_SANITIZE=ON -DVYRE_SHELL=OFF -DVYRE_BENCH=OFF >/dev/null
    cmake --build build/asan -j "$jobs" ;;
  fuzz)
    CC=clang-16 CXX=clang++-16 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYRE_FUZZ=ON \
      "-DCMAKE_CXX_FLAGS=-U__cpp_concepts -D__cpp_concepts=202002L -fsanitize=address,undefined -fsanitize=fuzzer-no-link" >/dev/null
    cmake --build build/fuzz -j "$jobs" ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac

#!/usr/bin/env bash
# Configures and builds one flavour: release (build/release), asan (build/asan), fuzz (build/fuzz)
# or win64 (build/win64: the back end cross-compiled for Windows, the Windows program in
# build/win64/vyrestone/, the Windows test host and the Windows tests, see cmake/windows_build.cmake).
# VYRE_UNIT_TESTS=OFF leaves the core, app, command and platform test programs out of the release
# build, VYRE_BENCH=OFF the benchmarks; VYRE_JOBS sets how many compile jobs run at once.
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
jobs=${VYRE_JOBS:-$(nproc)}

# The page is built first: both shells embed its output.
if { [ "$flavour" = release ] || [ "$flavour" = win64 ]; } && [ -f ui/package.json ]; then
  (cd ui && npm run --silent build)
fi

case "$flavour" in
  release)
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      "-DVYRE_UNIT_TESTS=${VYRE_UNIT_TESTS:-ON}" "-DVYRE_BENCH=${VYRE_BENCH:-ON}" >/dev/null
    cmake --build build/release -j "$jobs" ;;
  asan)
    # Line tables are all the sanitizers' reports need; full debug information adds a fifth to
    # this flavour's compile time.
    cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
      -DVYRE_SANITIZE=ON -DVYRE_SHELL=OFF -DVYRE_BENCH=OFF >/dev/null
    cmake --build build/asan -j "$jobs" ;;
  fuzz)
    # libFuzzer's usual build: light optimisation, line tables for the reports.
    CC=clang-16 CXX=clang++-16 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE= -DVYRE_FUZZ=ON \
      "-DCMAKE_CXX_FLAGS=-O1 -gline-tables-only -U__cpp_concepts -D__cpp_concepts=202002L -fsanitize=address,undefined -fsanitize=fuzzer-no-link" >/dev/null
    cmake --build build/fuzz -j "$jobs" ;;
  win64)
    # Light optimisation and no debug information (cmake/windows_build.cmake): this flavour is
    # compiled to be checked and tested.
    # The tool chain is read on the first configuration only.
    # The libraries it compiles from Debian's sources are fetched first.
    bash scripts/windows_sources.sh
    toolchain=()
    [ -f build/win64/CMakeCache.txt ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
    cmake -S . -B build/win64 -G Ninja -DCMAKE_BUILD_TYPE= "${toolchain[@]}" >/dev/null
    cmake --build build/win64 -j "$jobs" ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac

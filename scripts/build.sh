#!/usr/bin/env bash
# Configures and builds one flavour: release (build/release), asan (build/asan), fuzz (build/fuzz),
# win64 (build/win64: the back end cross-compiled for Windows and the Windows test programs, see
# cmake/windows_build.cmake) or win64-bench (build/win64-bench: the Windows test host optimised,
# for the benchmarks).
# VYRE_UNIT_TESTS=OFF leaves the core, app, command and platform test programs out of the release
# build.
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
  win64)
    # Light optimisation and no debug information (cmake/windows_build.cmake): this flavour is
    # compiled to be checked and tested.
    # The tool chain is read on the first configuration only.
    # The libraries it compiles from Debian's sources are fetched first.
    bash scripts/windows_sources.sh
    toolchain=()
    [ -f build/win64/CMakeCache.txt ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
    # The test host's HTTP library for Windows comes from Debian's source package.
    bash scripts/fetch_httplib_source.sh
    cmake -S . -B build/win64 -G Ninja -DCMAKE_BUILD_TYPE= "${toolchain[@]}" \
      "-DVYRE_HTTPLIB_SOURCE_DIR=$PWD/build/sources/cpp-httplib" >/dev/null
    cmake --build build/win64 -j "$jobs" ;;
  win64-bench)
    # Optimised as a shipped program would be. With optimisation GCC 12 reports copies of
    # impossible sizes (its known false alarms of -Wstringop-overflow and kin); those three
    # warnings are off in this flavour only, every other one still an error.
    bash scripts/fetch_httplib_source.sh
    toolchain=()
    [ -f build/win64-bench/CMakeCache.txt ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
    cmake -S . -B build/win64-bench -G Ninja -DCMAKE_BUILD_TYPE= "${toolchain[@]}" \
      "-DCMAKE_CXX_FLAGS=-O2 -DNDEBUG -Wno-stringop-overflow -Wno-array-bounds -Wno-maybe-uninitialized" \
      "-DVYRE_HTTPLIB_SOURCE_DIR=$PWD/build/sources/cpp-httplib" >/dev/null
    cmake --build build/win64-bench -j "$jobs" --target vyrestone-test-host ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac

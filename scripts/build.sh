#!/usr/bin/env bash
# Configures and builds one flavour: release (build/release), asan (build/asan), fuzz (build/fuzz)
# or win64 (build/win64: the back end cross-compiled for Windows, the Windows program in
# build/win64/vyrestone/, the Windows test host and the Windows tests, see cmake/windows_build.cmake).
# Each flavour has one configuration; the targets named after the flavour are built (all of the
# flavour's default ones when none is named), so `make run`, `make test` and `make bench` share
# the release build and each builds only what it needs. The unit test programs (`unit_tests`) and
# the benchmarks (`benchmarks`) are built on demand only. VYRE_JOBS sets how many compile jobs
# run at once.
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
shift || true
targets=("$@")
jobs=${VYRE_JOBS:-$(nproc)}
build() { cmake --build "build/$flavour" -j "$jobs" ${targets[@]+--target "${targets[@]}"}; }

# The page is built first: both shells embed its output (its unchanged files keep their times).
if { [ "$flavour" = release ] || [ "$flavour" = win64 ]; } && [ -f ui/package.json ]; then
  bash scripts/build_page.sh
fi

case "$flavour" in
  release)
    # -O2 without debug information, which would add a quarter to this flavour's compile time
    # and nothing to what it runs.
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
      "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" >/dev/null
    build ;;
  asan)
    # Line tables are all the sanitizers' reports need; full debug information adds a fifth to
    # this flavour's compile time.
    cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
      -DVYRE_SANITIZE=ON -DVYRE_SHELL=OFF >/dev/null
    # The unit test programs are what this flavour is for.
    ((${#targets[@]})) || targets=(all unit_tests)
    build ;;
  fuzz)
    # libFuzzer's usual build: light optimisation, line tables for the reports.
    CC=clang-16 CXX=clang++-16 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE= -DVYRE_FUZZ=ON \
      "-DCMAKE_CXX_FLAGS=-O1 -gline-tables-only -U__cpp_concepts -D__cpp_concepts=202002L -fsanitize=address,undefined -fsanitize=fuzzer-no-link" >/dev/null
    build ;;
  win64)
    # Optimised as the release and stripped (cmake/windows_build.cmake): what its tests run is
    # what ships in build/win64/vyrestone/.
    # The tool chain is read on the first configuration only.
    # The libraries it compiles from Debian's sources are fetched first, and each build names
    # in its log those whose versions differ from the Linux packages they stand for (here rather
    # than in the build itself, which then has nothing to do when nothing changed).
    bash scripts/windows_sources.sh
    bash scripts/windows_source_versions.sh build/third-party
    toolchain=()
    [ -f build/win64/CMakeCache.txt ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
    cmake -S . -B build/win64 -G Ninja -DCMAKE_BUILD_TYPE= "${toolchain[@]}" >/dev/null
    build ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac

#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, the unit
# tests once more under ASan+UBSan, and each fuzzer for a bounded time. Every build
# here treats compiler warnings as errors, and the two builds users make most (g++
# Release at -O3, and clang++) are compiled as well, tests and benchmarks included.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
jobs=$(nproc)

source tools/install_deps.sh

export no_proxy="127.0.0.1,localhost${no_proxy:+,$no_proxy}"
export NO_PROXY="$no_proxy"

# Sanitizer build of the unit tests.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQOZ_WERROR=ON -DQOZ_SANITIZE=ON -DQOZ_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
# The window tests (label "gui") run only in the normal build below: GTK and WebKit
# keep process-lifetime allocations that the leak checker would report by the hundred.
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest -j"$jobs" -LE gui --output-on-failure --timeout 600 > "$root/build-asan/ctest.log" 2>&1) \
  || { tail -n 80 "$root/build-asan/ctest.log"; echo "sanitizer tests failed"; exit 1; }
echo "sanitizer build: $(grep -E "tests passed" build-asan/ctest.log)"

# Fuzzers (clang, libFuzzer), each for a bounded time on its starting corpus.
if ls fuzz/*.cpp >/dev/null 2>&1; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOZ_WERROR=ON -DQOZ_FUZZ=ON >/dev/null
  cmake --build build-fuzz -j"$jobs"
  "$root/fuzz/run.sh" "$root/build-fuzz/fuzz" "${FUZZ_SECONDS:-30}"
fi

# What users and packagers build, compiled only (no new warning of either compiler
# lands): g++ Release (-O3 finds warnings -O2 does not) and clang++ Debug.
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DQOZ_WERROR=ON >/dev/null
cmake --build build-release -j"$jobs"
CC=clang CXX=clang++ cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=Debug -DQOZ_WERROR=ON >/dev/null
cmake --build build-clang -j"$jobs"

# Normal build and the whole test suite, the window tests on a virtual display (they
# run one at a time; their screenshots land in build/artefacts); ctest's summary closes
# the output.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOZ_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
cd build
xvfb-run -a -s "-screen 0 1280x1024x24" ctest -j"$jobs" --output-on-failure --timeout 600

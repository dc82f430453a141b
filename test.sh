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

# The builds go to $out: this checkout, or, when code page 936 cannot hold its path, a
# new folder of this run's own. The launcher refuses to run from such a path (every
# name inside it is GBK), and the tests start the launcher and the tools from their
# build folders. That folder is removed at the end, after the window tests'
# screenshots (build/artefacts) and the sanitizer tests' log (build-asan/ctest.log)
# were copied to their places in this checkout.
holdable() { printf '%s' "$1" | iconv -f UTF-8 -t CP936 >/dev/null 2>&1; }
out=$root
if ! holdable "$root" || ! holdable "$(pwd -P)"; then
  runs=${TMPDIR:-/tmp}
  holdable "$runs" || runs=/tmp
  out=$(mktemp -d "$runs/qozpatch-test-XXXXXX")
  results_back() {
    if [ -d "$out/build/artefacts" ]; then
      mkdir -p "$root/build"
      rm -rf "$root/build/artefacts"
      cp -r "$out/build/artefacts" "$root/build/artefacts"
    fi
    if [ -f "$out/build-asan/ctest.log" ]; then
      mkdir -p "$root/build-asan"
      cp "$out/build-asan/ctest.log" "$root/build-asan/ctest.log"
    fi
    rm -rf "$out"
  }
  trap results_back EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  echo "test.sh: code page 936 cannot hold the path of this checkout, which the launcher the tests start needs; building and testing in $out (removed at the end; the window tests' screenshots go to build/artefacts and the sanitizer tests' log to build-asan/ctest.log here)"
fi

# Sanitizer build of the unit tests.
cmake -S . -B "$out/build-asan" -DCMAKE_BUILD_TYPE=Debug -DQOZ_WERROR=ON -DQOZ_SANITIZE=ON -DQOZ_BENCH=OFF >/dev/null
cmake --build "$out/build-asan" -j"$jobs"
# The window tests (label "gui") run only in the normal build below: GTK and WebKit
# keep process-lifetime allocations that the leak checker would report by the hundred.
(cd "$out/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest -j"$jobs" -LE gui --output-on-failure --timeout 600 > "$out/build-asan/ctest.log" 2>&1) \
  || { tail -n 80 "$out/build-asan/ctest.log"; echo "sanitizer tests failed"; exit 1; }
echo "sanitizer build: $(grep -E "tests passed" "$out/build-asan/ctest.log")"

# Fuzzers (clang, libFuzzer), each for a bounded time on its starting corpus.
if ls fuzz/*.cpp >/dev/null 2>&1; then
  CC=clang CXX=clang++ cmake -S . -B "$out/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOZ_WERROR=ON -DQOZ_FUZZ=ON >/dev/null
  cmake --build "$out/build-fuzz" -j"$jobs"
  "$root/fuzz/run.sh" "$out/build-fuzz/fuzz" "${FUZZ_SECONDS:-30}"
fi

# What users and packagers build, compiled only (no new warning of either compiler
# lands): g++ Release (-O3 finds warnings -O2 does not) and clang++ Debug.
cmake -S . -B "$out/build-release" -DCMAKE_BUILD_TYPE=Release -DQOZ_WERROR=ON >/dev/null
cmake --build "$out/build-release" -j"$jobs"
CC=clang CXX=clang++ cmake -S . -B "$out/build-clang" -DCMAKE_BUILD_TYPE=Debug -DQOZ_WERROR=ON >/dev/null
cmake --build "$out/build-clang" -j"$jobs"

# Normal build and the whole test suite, the window tests on a virtual display (xvfb-run
# through tools/virtual_display.sh; they run one at a time; their screenshots land in
# build/artefacts); ctest's summary closes the output.
cmake -S . -B "$out/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOZ_WERROR=ON >/dev/null
cmake --build "$out/build" -j"$jobs"
cd "$out/build"
"$root/tools/virtual_display.sh" ctest -j"$jobs" --output-on-failure --timeout 600

#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, the unit
# tests once more under ASan+UBSan, and each fuzzer for a bounded time.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
jobs=$(nproc)

packages=(build-essential cmake pkg-config git curl
          libgtest-dev libgmock-dev libbenchmark-dev
          libcurl4-openssl-dev zlib1g-dev libtinyxml-dev libcpp-httplib-dev
          clang libclang-rt-14-dev
          libgtk-3-dev libwebkit2gtk-4.1-dev libcegui-mk2-dev libcegui-mk2-data
          xvfb xauth xdotool x11-utils openbox imagemagick fonts-wqy-zenhei nginx-light)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

export no_proxy="127.0.0.1,localhost${no_proxy:+,$no_proxy}"
export NO_PROXY="$no_proxy"

# Sanitizer build of the unit tests.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQOZ_SANITIZE=ON -DQOZ_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
# The window tests (label "gui") run only in the normal build below: GTK and WebKit
# keep process-lifetime allocations that the leak checker would report by the hundred.
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest -j"$jobs" -LE gui --output-on-failure --timeout 600 > "$root/build-asan/ctest.log" 2>&1) \
  || { tail -n 80 "$root/build-asan/ctest.log"; echo "sanitizer tests failed"; exit 1; }
tail -n 3 build-asan/ctest.log

# Fuzzers (clang, libFuzzer), each for a bounded time on its starting corpus.
if ls fuzz/*.cpp >/dev/null 2>&1; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOZ_FUZZ=ON >/dev/null
  cmake --build build-fuzz -j"$jobs"
  "$root/fuzz/run.sh" "$root/build-fuzz/fuzz" "${FUZZ_SECONDS:-30}"
fi

# Normal build and the whole test suite, the window tests on a virtual display (they
# run one at a time; their screenshots land in build/artefacts); ctest's summary closes
# the output.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
cd build
xvfb-run -a -s "-screen 0 1280x1024x24" ctest -j"$jobs" --output-on-failure --timeout 600

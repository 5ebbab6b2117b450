#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (and once optimised, for the warnings only -O2 shows), runs each
# fuzz target briefly (clang, libFuzzer) and the threads test under ThreadSanitizer, then runs
# every test through CTest.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TRIVELA_BUILD_DIR:-$here/build/sanitize}"
jobs="$(nproc)"

bash "$here/scripts/setup.sh"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTRIVELA_SANITIZE=ON
cmake --build "$build" -j "$jobs"

# The optimised build too: some warnings (errors here) only show at -O2 and above.
release="${TRIVELA_RELEASE_BUILD_DIR:-$here/build/release}"
cmake -S "$here" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$release" -j "$jobs"

TRIVELA_FUZZ_SECONDS="${TRIVELA_FUZZ_SECONDS:-30}" bash "$here/scripts/fuzz.sh"

tsan="${TRIVELA_TSAN_BUILD_DIR:-$here/build/tsan}"
cmake -S "$here" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTRIVELA_TSAN=ON -DTRIVELA_BUILD_BENCH=OFF
cmake --build "$tsan" -j "$jobs" --target test_api
TSAN_OPTIONS="halt_on_error=1 suppressions=$here/scripts/tsan.supp" \
  "$tsan/tests/api/test_api" --gtest_filter='*EightObjectsOnEightThreads*'

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$build"
ctest -j "$jobs" --output-on-failure --no-tests=error

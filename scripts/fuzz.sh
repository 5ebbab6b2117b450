#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each from its seed corpus for
# TRIVELA_FUZZ_SECONDS seconds (default 30); any finding fails. A longer run of one target:
#   TRIVELA_FUZZ_SECONDS=3600 bash scripts/fuzz.sh fuzz_rq4_loader
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TRIVELA_FUZZ_BUILD_DIR:-$here/build/fuzz}"
seconds="${TRIVELA_FUZZ_SECONDS:-30}"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_rq4_loader fuzz_answers fuzz_ini)

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTRIVELA_FUZZ=ON \
  -DTRIVELA_BUILD_TESTS=OFF -DTRIVELA_BUILD_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for target in "${targets[@]}"; do
  corpus="$here/fuzz/corpus/${target#fuzz_}"
  case "$target" in fuzz_rq4_loader) corpus="$here/fuzz/corpus/rq4" ;; esac
  work="$(mktemp -d)"
  cp "$corpus"/* "$work"/
  echo "== $target ($seconds s)"
  "$build/fuzz/$target" -max_total_time="$seconds" -max_len=65536 -timeout=20 \
    -rss_limit_mb=2048 "$work"
  rm -rf "$work"
done

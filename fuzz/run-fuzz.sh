#!/usr/bin/env bash
# Builds the TIFF reader's fuzz target with clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# seeds it from the third-party corpus and the kept inputs, and runs it.
# Usage: fuzz/run-fuzz.sh [SECONDS] [JOBS]   (crashes land in build-fuzz/artifacts/)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
jobs=${2:-1}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVARDALE_FUZZ=ON -DVARDALE_SANITIZE=ON -DVARDALE_BUILD_GUI=OFF -DVARDALE_BUILD_TESTS=OFF -DVARDALE_BUILD_BENCH=OFF
cmake --build build-fuzz --target tiff_reader_fuzz
mkdir -p build-fuzz/work build-fuzz/artifacts
seeds=(fuzz/regressions/tiff_reader)
[ -d ../shared/corpus ] && seeds+=(../shared/corpus)
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build-fuzz/bin/tiff_reader_fuzz build-fuzz/work "${seeds[@]}" \
  -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" -max_len=65536 -timeout=30 \
  -rss_limit_mb=4096 -malloc_limit_mb=4096 -artifact_prefix=build-fuzz/artifacts/ -print_final_stats=1

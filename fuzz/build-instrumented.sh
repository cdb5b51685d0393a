#!/usr/bin/env bash
# Builds the TIFF reader's fuzz target against a libtiff that is instrumented too, so that
# libFuzzer's coverage reaches into the codecs: libtiff 4.5.0 from Debian's source package
# (needs a deb-src entry), compiled with clang, AddressSanitizer and UndefinedBehaviorSanitizer.
# Usage: fuzz/build-instrumented.sh LIBTIFF_SOURCE_DIR   -> build-fuzz-deep/tiff_reader_fuzz
set -euo pipefail
cd "$(dirname "$0")/.."
src=${1:?libtiff source folder}
flags=(-g -O1 -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
out=build-fuzz-deep
mkdir -p "$out"
CC=clang CFLAGS="${flags[*]} -fsanitize=fuzzer-no-link" cmake -S "$src" -B "$out/libtiff" -G Ninja \
  -DBUILD_SHARED_LIBS=OFF -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlibdeflate=OFF \
  -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF >/dev/null
cmake --build "$out/libtiff" --target tiff >/dev/null
clang++ -std=c++20 "${flags[@]}" -fsanitize=fuzzer -I. -I"$src/libtiff" -I"$out/libtiff/libtiff" \
  platform/*.cpp imaging/*.cpp tiff/*.cpp fuzz/tiff_reader_fuzz.cpp \
  "$out/libtiff/libtiff/libtiff.a" -ljpeg -lz -lm -o "$out/tiff_reader_fuzz"
echo "$out/tiff_reader_fuzz"

#!/usr/bin/env bash
# Builds the Debian package vardale_<version>_amd64.deb from a Release build in build-package/ (or BUILD_DIR).
# Usage: scripts/package.sh [BUILD_DIR]; the package is left in BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-package}"
scripts/install-deps.sh

# The hardening and optimisation flags Debian builds its packages with (CMake
# reads no CPPFLAGS, so they ride along with the compiler flags), and the
# changelog's date for the manual pages, so that rebuilding gives the same files.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
SOURCE_DATE_EPOCH="$(dpkg-parsechangelog -l packaging/changelog -S Timestamp)"
export SOURCE_DATE_EPOCH

# Given on the command line, not through the environment, which CMake reads only
# when it makes a build folder's cache.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_FLAGS="$CFLAGS $CPPFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS $CPPFLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
  -DVARDALE_BUILD_TESTS=OFF -DVARDALE_BUILD_BENCH=OFF -DVARDALE_SANITIZE=OFF -DVARDALE_FUZZ=OFF
# Only what the package holds: the two programs and the documents.
cmake --build "$build" --parallel "$(nproc)" --target vardale vardale-poll-once vardale_docs
(cd "$build" && cpack -G DEB)
ls "$build"/vardale_*.deb

#!/usr/bin/env bash
# Installs what is missing for every test (packaging and Windows too), builds into build/ and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
VARDALE_DEPS=test scripts/build.sh -DVARDALE_BUILD_BENCH=ON
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 900

#!/usr/bin/env bash
# Installs what is missing for every test (packaging and Windows too), builds into build/ and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
VARDALE_DEPS=test scripts/build.sh -DVARDALE_BUILD_BENCH=ON
# Qt for Windows, for the Windows tray program and its tests under Wine: built once per machine
# into the user's cache folder (the cold build is the longest step; later runs find it at once).
scripts/build-qt-windows.sh
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 900

#!/usr/bin/env bash
# Configures and builds Vardale into build/ (extra arguments go to cmake's configure step).
# VARDALE_TARGETS="a b" builds only those targets instead of everything. The tests are built
# unless the arguments say -DVARDALE_BUILD_TESTS=OFF (as scripts/run.sh does); VARDALE_DEPS names
# the jobs whose packages are installed first (scripts/install-deps.sh; build unless given).
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
cd "$scripts/.."
# shellcheck disable=SC2086  # a list of jobs
"$scripts/install-deps.sh" ${VARDALE_DEPS:-build}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARDALE_BUILD_TESTS=ON "$@"
targets=()
for t in ${VARDALE_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build build --parallel "$(nproc)" "${targets[@]}"

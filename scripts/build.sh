#!/usr/bin/env bash
# Configures and builds Vardale into build/ (extra arguments go to cmake's configure step).
# VARDALE_TARGETS="a b" builds only those targets instead of everything.
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
cd "$scripts/.."
"$scripts/install-deps.sh"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
targets=()
for t in ${VARDALE_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build build --parallel "$(nproc)" "${targets[@]}"

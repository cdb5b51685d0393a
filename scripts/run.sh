#!/usr/bin/env bash
# Installs what is missing, builds the two programs only, and starts vardale (headless where there is no display).
# Extra arguments go to vardale (for instance --quit). Tests and benchmarks are left to scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
VARDALE_TARGETS="vardale vardale-poll-once" scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # The headless poller makes the default folders ~/tifs/in and ~/tifs/out itself.
  exec build/bin/vardale --headless "$@"
fi
mkdir -p "$HOME/tifs/in" "$HOME/tifs/out"
exec build/bin/vardale "$@"

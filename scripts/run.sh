#!/usr/bin/env bash
# Installs what building and running need, if missing (not the tests' tools), builds the two
# programs only, and starts vardale: in the tray where there is a display, otherwise headless in
# the foreground until Ctrl+C (or vardale --quit from another terminal). Extra arguments go to
# vardale. Tests and benchmarks are left to scripts/test.sh, which configures them in again.
set -euo pipefail
cd "$(dirname "$0")/.."
VARDALE_DEPS=run VARDALE_TARGETS="vardale vardale-poll-once" scripts/build.sh \
  -DVARDALE_BUILD_TESTS=OFF -DVARDALE_BUILD_BENCH=OFF
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # The headless poller makes the default folders ~/tifs/in and ~/tifs/out itself.
  exec build/bin/vardale --headless "$@"
fi
mkdir -p "$HOME/tifs/in" "$HOME/tifs/out"
exec build/bin/vardale "$@"

#!/usr/bin/env bash
# Installs what is missing, builds, makes the default folders ~/tifs/in and ~/tifs/out, and starts vardale.
# Without a display (neither DISPLAY nor WAYLAND_DISPLAY) it runs offscreen, as a plain background poller.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
mkdir -p "$HOME/tifs/in" "$HOME/tifs/out"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
fi
exec build/bin/vardale

#!/usr/bin/env bash
# Renders the theme icons, <application ID>-<size>.png, from the one scalable source
# <application ID>.svg with rsvg-convert (librsvg2-bin). The application ID is the one the
# identity header is made with: VARDALE_APP_ID from the environment, else the top
# CMakeLists.txt's set(VARDALE_APP_ID ...).
set -euo pipefail
cd "$(dirname "$0")"
app="${VARDALE_APP_ID:-$(sed -n 's/^set(VARDALE_APP_ID \([^ )]*\)).*/\1/p' ../../../../CMakeLists.txt)}"
[ -n "$app" ] || { echo "make-icons.sh: no VARDALE_APP_ID in CMakeLists.txt" >&2; exit 1; }
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" "$app.svg" -o "$app-$size.png"
done

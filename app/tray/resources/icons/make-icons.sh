#!/usr/bin/env bash
# Renders the theme icons, org.example.vardale-<size>.png, from the one scalable source with rsvg-convert (librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" org.example.vardale.svg -o "org.example.vardale-$size.png"
done

#!/usr/bin/env bash
# Draws the program's pictures with ImageMagick: the two logos (24-bit PNG) and the 16-colour tray icon (theme icons: icons/make-icons.sh).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

navy='#1f3a93'
orange='#f08c00'
paper='#ffffff'
fold='#b9cdf0'
ink='#8a94a6'

# The master icon, 256 x 256: a fax page with a folded corner and an arrow leaving it.
convert -size 256x256 xc:none \
  -stroke "$navy" -strokewidth 12 -fill "$paper" \
  -draw "polygon 48,20 164,20 212,68 212,236 48,236" \
  -fill "$fold" -draw "polygon 164,20 164,68 212,68" \
  -stroke "$ink" -strokewidth 12 \
  -draw "line 80,96 176,96" -draw "line 80,128 176,128" -draw "line 80,160 132,160" \
  -stroke "$navy" -strokewidth 8 -fill "$orange" \
  -draw "polygon 112,188 176,188 176,164 240,206 176,248 176,224 112,224" \
  "$tmp/master.png"

# Tray icon: 32 x 32 in 16 colours, transparent around the page.
convert "$tmp/master.png" -resize 32x32 -channel A -threshold 50% +channel \
  -dither None -colors 16 -define png:bit-depth=4 -define png:color-type=3 PNG8:Vardale32.png

# ProgramIcon: 125 x 40, the page and the program's name.
convert -size 500x160 xc:white \
  \( "$tmp/master.png" -resize 144x144 \) -geometry +8+8 -composite \
  -font DejaVu-Sans-Bold -pointsize 74 -fill "$navy" -annotate +164+96 'Vardale' \
  -font DejaVu-Sans -pointsize 36 -fill '#555555' -annotate +172+146 'fax converter' \
  -resize 125x40! -alpha off -type TrueColor PNG24:ProgramIcon.png

# Image1: 120 x 40, the maker's badge.
convert -size 480x160 xc:white \
  -fill "$navy" -stroke none -draw "roundrectangle 8,12 472,148 28,28" \
  -fill "$orange" -draw "rectangle 48,120 432,132" \
  -font DejaVu-Sans-Bold -pointsize 76 -fill white -gravity center -annotate +0-12 'Brenlow' \
  -resize 120x40! -alpha off -type TrueColor PNG24:Image1.png

#!/usr/bin/env bash
# Takes docs/help-window.png: the help in the program's own window, on a desktop under Xvfb with
# openbox and trayer where nothing opens a web page (no xdg-open in vardale's PATH, no browser).
# Needs: VARDALE_WITH_X=1 scripts/install-deps.sh, and a built build/bin/vardale.
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${VARDALE:-build/bin/vardale}")
display=:${SCREENSHOT_DISPLAY:-79}
. docs/x-desktop.sh
printf '[Settings]\nTiffInputDir=%s\nTiffOutputDir=%s\n' "$work/in" "$work/out" >"$work/config/Vardale.conf"
mkdir -p "$work/no-launcher"

PATH="$work/no-launcher" XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime \
  XDG_CACHE_HOME=$work/cache QT_QPA_PLATFORM=xcb "$program" >"$work/vardale.out" 2>&1 &
pids+=($!)

# After the splash, the tray menu's Help, the third item.
sleep 12
xdotool mousemove 784 584 click 3
sleep 1
xdotool key Down Down Down Return
help=""
for _ in $(seq 50); do
  help=$(xdotool search --onlyvisible --name '^Vardale help$' 2>/dev/null | head -1) && [ -n "$help" ] && break
  sleep 0.2
done
[ -n "$help" ] || { echo "no help window; vardale said:" >&2; cat "$work/vardale.out" >&2; exit 1; }
sleep 1
import -frame -window "$help" docs/help-window.png
grep -h 'help' "$work/vardale.out" || true
echo "screenshot in docs/help-window.png"

#!/usr/bin/env bash
# Takes the README's screenshots of vardale under Xvfb with a tray host: splash, tray icon, tray menu, both dialog pages.
# Needs: VARDALE_WITH_X=1 scripts/install-deps.sh, and a built build/bin/vardale.
set -euo pipefail
cd "$(dirname "$0")/.."
out=docs
program=${VARDALE:-build/bin/vardale}
display=:${SCREENSHOT_DISPLAY:-77}
. docs/x-desktop.sh
printf '[Settings]\nTiffInputDir=%s\nTiffOutputDir=%s\n' "$work/in" "$work/out" >"$work/config/Vardale.conf"

XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime XDG_CACHE_HOME=$work/cache \
  QT_QPA_PLATFORM=xcb "$program" >/dev/null 2>&1 &
pids+=($!)

# Splash: the window named "Vardale".
splash=""
for _ in $(seq 50); do
  splash=$(xdotool search --onlyvisible --name '^Vardale$' 2>/dev/null | head -1) && [ -n "$splash" ] && break
  sleep 0.2
done
sleep 1
import -window "$splash" "$out/splash.png"

# After the splash: the tray at the bottom right, with the icon's hint.
sleep 10
xdotool mousemove 784 584
sleep 2.5
import -window root -crop "300x80+500+520" +repage "$out/tray.png"

# The menu: a right click on the icon (the rightmost one of the tray).
xdotool mousemove 784 584 click 3
sleep 1
import -window root -crop "240x120+560+480" +repage "$out/tray-menu.png"

# "Settings & About", the second item, by keyboard.
xdotool key Down Down Return
sleep 1.5
dialog=$(xdotool search --onlyvisible --name '^Settings$' | head -1)
import -frame -window "$dialog" "$out/settings-about.png"

# The Settings page: Ctrl+Tab moves to the next page.
xdotool key ctrl+Tab
sleep 1
import -frame -window "$dialog" "$out/settings-page.png"
echo "screenshots in $out/"

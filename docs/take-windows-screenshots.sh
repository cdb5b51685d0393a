#!/usr/bin/env bash
# Takes the Windows tray program's screenshots under Wine, on a desktop under Xvfb with openbox
# and trayer (Wine docks its system tray icons in the X tray): windows-splash.png,
# windows-tray-menu.png, windows-settings-about.png and windows-settings-page.png in docs/.
# Needs: VARDALE_WITH_X=1 scripts/install-deps.sh, and scripts/build-windows.sh with Qt for
# Windows (the exe from build/windows/bin, or VARDALE_EXE).
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$(realpath "${VARDALE_EXE:-build/windows/bin/vardale.exe}")
display=:${SCREENSHOT_DISPLAY:-78}
. docs/x-desktop.sh
# A Wine prefix of its own, with Wine's X11 driver (the test prefix has the null one).
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
wine=/usr/lib/wine/wine64
"$wine" wineboot -i >/dev/null 2>&1 || true
winpath() { printf 'Z:%s' "${1//\//\\}"; }
for pair in "TiffInputDir=$work/in" "TiffOutputDir=$work/out"; do
  "$wine" reg add 'HKCU\Vardale\Settings' /v "${pair%%=*}" /t REG_SZ /d "$(winpath "${pair#*=}")" /f >/dev/null 2>&1
done

"$wine" "$exe" >"$work/vardale.out" 2>&1 &
pids+=($!)

# Splash: the window named "Vardale".
splash=""
for _ in $(seq 150); do
  splash=$(xdotool search --onlyvisible --name '^Vardale$' 2>/dev/null | head -1) && [ -n "$splash" ] && break
  sleep 0.2
done
[ -n "$splash" ] || { echo "no splash; vardale.exe said:" >&2; cat "$work/vardale.out" >&2; exit 1; }
sleep 1
import -window "$splash" docs/windows-splash.png

# After the splash, the menu: a right click on the icon (the rightmost one of the tray).
sleep 10
xdotool mousemove 784 584 click 3
sleep 1
# The pointer on the menu's first item, so that the icon's hint gives way to the menu.
xdotool mousemove 700 527
sleep 1.5
import -window root -crop "260x140+540+460" +repage docs/windows-tray-menu.png

# "Settings & About", the second item, by keyboard; then the Settings page with Ctrl+Tab.
xdotool key Down Down Return
dialog=""
for _ in $(seq 50); do
  dialog=$(xdotool search --onlyvisible --name '^Settings$' 2>/dev/null | head -1) && [ -n "$dialog" ] && break
  sleep 0.2
done
[ -n "$dialog" ] || { echo "no dialog; vardale.exe said:" >&2; cat "$work/vardale.out" >&2; exit 1; }
sleep 1.5
import -frame -window "$dialog" docs/windows-settings-about.png
xdotool key ctrl+Tab
sleep 1
import -frame -window "$dialog" docs/windows-settings-page.png
"$wine" "$exe" --quit >/dev/null 2>&1 || true
/usr/lib/wine/wineserver64 -k 2>/dev/null || true
echo "screenshots in docs/windows-*.png"

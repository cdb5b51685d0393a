#!/usr/bin/env bash
# Takes docs/failure-notice.png: the tray notice of a source that cannot be converted, under Xvfb, openbox and trayer.
# Needs: VARDALE_WITH_X=1 scripts/install-deps.sh, and a built build/bin/vardale.
set -euo pipefail
cd "$(dirname "$0")/.."
program=${VARDALE:-build/bin/vardale}
display=:${SCREENSHOT_DISPLAY:-78}
. docs/x-desktop.sh
printf '[Settings]\nTiffInputDir=%s\nTiffOutputDir=%s\nPollInterval=1\n' "$work/in" "$work/out" >"$work/config/Vardale.conf"
# A source that is no TIFF, settled long ago.
printf 'This is a letter, not a fax.\n' >"$work/in/letter.FAX"
touch -d '1 hour ago' "$work/in/letter.FAX"

XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime XDG_CACHE_HOME=$work/cache XDG_STATE_HOME=$work/state \
  QT_QPA_PLATFORM=xcb "$program" >"$work/vardale.err" 2>&1 &
pids+=($!)

# The splash goes after ten seconds; the first poll comes one second later and fails.
for _ in $(seq 100); do
  grep -q "failed letter.FAX" "$work/state/vardale/vardale.log" 2>/dev/null && break
  sleep 0.2
done
sleep 1.5
import -window root -crop "520x220+280+380" +repage docs/failure-notice.png
cat "$work/state/vardale/vardale.log"
echo "screenshot in docs/failure-notice.png"

# Sourced by the screenshot scripts: a work folder with config, runtime and folders, and a desktop under Xvfb with openbox and trayer.
# Set `display` before sourcing; leaves `work`, `pids` (killed on exit) and DISPLAY.
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/config" "$work/runtime" "$work/in" "$work/out"
chmod 700 "$work/runtime"

Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
# A plain desktop colour where ImageMagick can set it; black otherwise.
convert -size 800x600 xc:"#3a6ea5" "$work/desktop.png" && display -window root "$work/desktop.png" 2>/dev/null || true
openbox >/dev/null 2>&1 &
pids+=($!)
trayer --edge bottom --align right --widthtype percent --width 100 --height 32 --SetDockType true \
  --transparent true --alpha 0 --tint 0xd4d0c8 --expand false >/dev/null 2>&1 &
pids+=($!)
sleep 1

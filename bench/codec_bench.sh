#!/usr/bin/env bash
# Times TTiffGraphic re-encoding a realistic 100-page G3 2D fax page by page into G4
# against `tiffcp -c g4` on the same file, and compares their peak memory.
# Targets: at most 1.10x tiffcp's wall time; peak memory within 16 MiB of tiffcp's.
# Usage: bench/codec_bench.sh [BUILD_DIR] [PAGES]   (defaults: build, 100)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
pages="${2:-100}"
for tool in hyperfine tiffcp python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "codec_bench: $tool is needed" >&2; exit 1; }
done
cmake --build "$build" --parallel 2 --target vardale-reencode vardale-make-fax >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/vardale-codec-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$build/bin/vardale-make-fax" "$work/fax.tif" "$pages" 7

hyperfine --style basic --warmup 2 --runs 10 --export-json "$work/times.json" \
  -n "vardale-reencode g4" "'$build/bin/vardale-reencode' '$work/fax.tif' '$work/ours.tif' g4" \
  -n "tiffcp -c g4" "tiffcp -c g4 '$work/fax.tif' '$work/ref.tif'"

# Both outputs must hold the same pages.
[ "$(tiffinfo "$work/ours.tif" 2>/dev/null | grep -c 'CCITT Group 4')" = "$pages" ] ||
  { echo "codec_bench: output does not hold $pages G4 pages" >&2; exit 1; }

python3 - "$work" "$build" <<'PY'
import json, subprocess, sys
work, build = sys.argv[1], sys.argv[2]
def peak(cmd):
    # GNU time reports the program's own peak resident set (KiB); a rusage taken
    # from Python would count the forked interpreter as well.
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    return int(r.stderr.strip().splitlines()[-1])
ref = peak(["tiffcp", "-c", "g4", f"{work}/fax.tif", f"{work}/ref.tif"])
ours = peak([f"{build}/bin/vardale-reencode", f"{work}/fax.tif", f"{work}/ours.tif", "g4"])
t = {r["command"]: r["mean"] for r in json.load(open(f"{work}/times.json"))["results"]}
ratio = t["vardale-reencode g4"] / t["tiffcp -c g4"]
print(f"time: vardale-reencode {t['vardale-reencode g4']:.3f} s, tiffcp {t['tiffcp -c g4']:.3f} s, ratio {ratio:.2f} (target <= 1.10)")
print(f"peak memory: vardale-reencode {ours} KiB, tiffcp {ref} KiB, difference {(ours - ref) / 1024:.1f} MiB (target <= 16)")
PY

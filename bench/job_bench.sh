#!/usr/bin/env bash
# Times vardale-poll-once converting a 100-page and a 1001-page G3 2D fax into G4
# against `tiffcp -c g4`, both including the copy of the input into place, and
# compares their peak memory. Usage: bench/job_bench.sh [BUILD_DIR] (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
driver="$build/bin/vardale-poll-once"
maker="$build/bin/vardale-make-fax"
for tool in hyperfine tiffcp python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "job_bench: $tool is needed" >&2; exit 1; }
done
cmake --build "$build" --parallel 2 --target vardale-poll-once vardale-make-fax >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/vardale-job-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

for pages in 100 1001; do
  "$maker" "$work/fax$pages.FAX" "$pages" 7
done
# The driver leaves a source alone until it is 2 seconds old; the copies keep this time.
touch -d '-1 minute' "$work"/fax*.FAX

# Peak resident memory in KiB of a command, from the kernel's account of the child.
# GNU time reports the program's own peak; a rusage taken from Python would count
# the forked interpreter as well.
peak_kib() {
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
}

results="$work/results"
mkdir -p "$results"
for pages in 100 1001; do
  src="$work/fax$pages.FAX"
  in="$work/in$pages" out="$work/out$pages"
  reset="rm -rf '$in' '$out' && mkdir '$in' '$out'"
  job="cp --preserve=timestamps '$src' '$in/fax.FAX' && '$driver' '$in' '$out' > /dev/null"
  ref="cp --preserve=timestamps '$src' '$in/fax.FAX' && tiffcp -c g4 '$in/fax.FAX' '$out/fax.tif'"
  runs=10; [ "$pages" = 1001 ] && runs=3
  hyperfine --style basic --warmup 1 --runs "$runs" --prepare "$reset" \
    --export-json "$results/$pages.json" -n "vardale-poll-once $pages pages" "$job" -n "tiffcp -c g4 $pages pages" "$ref"

  # The driver must have converted the fax completely.
  eval "$reset"
  cp --preserve=timestamps "$src" "$in/fax.FAX"
  line="$("$driver" "$in" "$out")"
  [ "$line" = "fax.FAX 0" ] || { echo "job_bench: driver printed '$line'" >&2; exit 1; }
  got="$(tiffinfo "$out/fax.tif" 2>/dev/null | grep -c 'Compression Scheme: CCITT Group 4')"
  [ "$got" = "$pages" ] || { echo "job_bench: $got G4 pages of $pages" >&2; exit 1; }

  eval "$reset"; cp --preserve=timestamps "$src" "$in/fax.FAX"
  peak_kib "$driver" "$in" "$out" > "$results/$pages.job.kib"
  eval "$reset"; cp --preserve=timestamps "$src" "$in/fax.FAX"
  peak_kib tiffcp -c g4 "$in/fax.FAX" "$out/fax.tif" > "$results/$pages.ref.kib"
done

python3 - "$results" <<'PY'
import json, sys
d = sys.argv[1]
def result(pages, i):
    return json.load(open(f"{d}/{pages}.json"))["results"][i]
def wall(pages, i):
    return result(pages, i)["mean"]
def cpu(pages, i):
    r = result(pages, i)
    return r["user"] + r["system"]
def kib(pages, who):
    return int(open(f"{d}/{pages}.{who}.kib").read())
print()
# On a shared machine the CPU time (user + system) is the steadier of the two figures.
for name, f in (("wall", wall), ("cpu", cpu)):
    j100, r100, j1001, r1001 = f(100, 0), f(100, 1), f(1001, 0), f(1001, 1)
    print(f"{name:4} 100 pages:  driver {j100*1000:8.1f} ms   tiffcp {r100*1000:8.1f} ms   "
          f"ratio {j100/r100:.2f} (target <= 1.15)")
    print(f"{name:4} 1001 pages: driver {j1001*1000:8.1f} ms   tiffcp {r1001*1000:8.1f} ms   ratio {j1001/r1001:.2f}")
    print(f"{name:4} growth 1001/100 pages: driver {j1001/j100:.2f}x (target <= 11)   tiffcp {r1001/r100:.2f}x")
for pages in (100, 1001):
    job, ref = kib(pages, "job"), kib(pages, "ref")
    print(f"peak memory {pages} pages: driver {job/1024:.1f} MiB   tiffcp {ref/1024:.1f} MiB   "
          f"difference {(job-ref)/1024:+.1f} MiB (target <= +16)")
PY

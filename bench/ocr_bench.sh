#!/usr/bin/env bash
# The conversion job with the output type SearchablePDF (vardale-poll-once --type SearchablePDF)
# against the two-step ways, in one run that alternates the programs so that a load on the
# machine falls on all of them alike: tesseract on the TIFF with its pdf output, and, where
# ocrmypdf is installed, tiff2pdf then ocrmypdf (--output-type pdf, same language, no
# optimisation). Sources: faxes of English text in fine mode made by vardale-make-text-fax,
# 10 and 100 pages by default. Reports median wall and CPU times, the ratio of the job's wall
# time to each other way's, peak memory (GNU time) and the words pdftotext finds in each output.
# Usage: bench/ocr_bench.sh [BUILD_DIR] [RUNS] [PAGES...]   (RUNS default 3, PAGES default 10 100)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
runs="${2:-3}"
shift $(( $# > 2 ? 2 : $# ))
pages=("$@")
[ ${#pages[@]} -gt 0 ] || pages=(10 100)
for tool in tesseract tiff2pdf pdftotext python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "ocr_bench: $tool is needed" >&2; exit 1; }
done
cmake --build "$build" --parallel 2 --target vardale-poll-once vardale-make-text-fax >/dev/null
ways=(job tesseract)
command -v ocrmypdf >/dev/null && ways+=(ocrmypdf)

work="$(mktemp -d "${TMPDIR:-/tmp}/vardale-ocr-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# One run of a way on a source: wall seconds, CPU seconds, peak KiB into $work/$way-$n.times.
run_way() {
  local way="$1" n="$2" src="$work/fax$n.tif" out="$work/out-$way-$n"
  rm -rf "$out" "$work/in" && mkdir -p "$out" "$work/in"
  case "$way" in
    job)
      cp -p "$src" "$work/in/fax.tif"
      /usr/bin/time -f "%e %U %S %M" -a -o "$work/$way-$n.times" \
        "$build/bin/vardale-poll-once" "$work/in" "$out" --in-suffix tif --type SearchablePDF --settle 1 >/dev/null ;;
    tesseract)
      /usr/bin/time -f "%e %U %S %M" -a -o "$work/$way-$n.times" \
        tesseract "$src" "$out/fax" -l eng pdf >/dev/null 2>&1 ;;
    ocrmypdf)
      /usr/bin/time -f "%e %U %S %M" -a -o "$work/$way-$n.times" \
        sh -c 'tiff2pdf -o "$1/plain.pdf" "$2" && ocrmypdf -q --output-type pdf -l eng --optimize 0 "$1/plain.pdf" "$1/fax.pdf"' \
        sh "$out" "$src" ;;
  esac
  pdftotext "$out/fax.pdf" - | wc -w > "$work/$way-$n.words"
}

for n in "${pages[@]}"; do
  "$build/bin/vardale-make-text-fax" "$work/fax$n.tif" "$n" fine
  # A source at least a few seconds old, so that the job's settle time never waits.
  touch -d '-1 minute' "$work/fax$n.tif"
  for ((r = 0; r < runs; r++)); do
    for way in "${ways[@]}"; do run_way "$way" "$n"; done
  done
done

python3 - "$work" "${ways[*]}" "${pages[@]}" <<'PY'
import statistics, sys
work, ways, pages = sys.argv[1], sys.argv[2].split(), sys.argv[3:]
print(f"{'pages':>5} {'way':<10} {'wall s':>8} {'cpu s':>8} {'peak MiB':>9} {'words':>6} {'job/way':>8}")
for n in pages:
    rows = {}
    for way in ways:
        t = [list(map(float, l.split())) for l in open(f"{work}/{way}-{n}.times") if l.strip()]
        wall = statistics.median(x[0] for x in t)
        cpu = statistics.median(x[1] + x[2] for x in t)
        peak = max(x[3] for x in t) / 1024
        words = int(open(f"{work}/{way}-{n}.words").read())
        rows[way] = (wall, cpu, peak, words)
    for way, (wall, cpu, peak, words) in rows.items():
        ratio = rows["job"][0] / wall
        print(f"{n:>5} {way:<10} {wall:8.2f} {cpu:8.2f} {peak:9.1f} {words:6d} {ratio:8.2f}")
PY

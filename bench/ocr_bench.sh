#!/usr/bin/env bash
# The conversion job with the output type SearchablePDF (vardale-poll-once --type SearchablePDF)
# against the two-step ways, timed by hyperfine in rounds that run every way once in turn, so
# that a load on the machine falls on all of them alike:
#   job        the one-poll driver, pages recognised one per core;
#   job-omp    the same with Tesseract's OpenMP teams left on (OMP_THREAD_LIMIT set high), to
#              show what keeping recognition to one thread per page saves;
#   ocrmypdf   tiff2pdf, then ocrmypdf --output-type pdf -l eng --optimize 0;
#   tesseract  tesseract on the TIFF with its pdf output.
# Sources: faxes of English text in fine mode made by vardale-make-text-fax. Reports the median
# wall and CPU (user + system) times from hyperfine, the ratio of the job's wall time to each
# way's, the peak resident memory of the largest process (GNU time) and the words pdftotext
# finds in each output.
# Usage: bench/ocr_bench.sh [BUILD_DIR] [RUNS] [PAGES...]   (RUNS default 3, PAGES default 10 100)
#   OCR_BENCH_WAYS="job ocrmypdf tesseract" picks the ways (default: all four).
# Needs hyperfine, ocrmypdf and tesseract-ocr (scripts/install-deps.sh bench).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
runs="${2:-3}"
shift $(($# > 2 ? 2 : $#))
pages=("$@")
[ ${#pages[@]} -gt 0 ] || pages=(10 100)
read -r -a ways <<<"${OCR_BENCH_WAYS:-job job-omp ocrmypdf tesseract}"
for tool in hyperfine tesseract tiff2pdf ocrmypdf pdftotext python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "ocr_bench: $tool is needed (scripts/install-deps.sh bench)" >&2; exit 1; }
done
cmake --build "$build" --parallel 2 --target vardale-poll-once vardale-make-text-fax >/dev/null
driver="$(cd "$build/bin" && pwd)/vardale-poll-once"

work="$(mktemp -d "${TMPDIR:-/tmp}/vardale-ocr-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The command of a way on the fax of n pages; its output goes to $work/out-WAY-n/fax.pdf and
# its peak memory (KiB) is added to $work/WAY-n.peak. Every way clears its output first.
command_of() {
  local way="$1" n="$2" out="$work/out-$1-$2" src="$work/fax$2.tif"
  local time="/usr/bin/time -f %M -a -o $work/$way-$n.peak"
  case "$way" in
    job | job-omp)
      local env=""
      [ "$way" = job-omp ] && env="env OMP_THREAD_LIMIT=1024"
      echo "rm -rf $out $work/in-$way && mkdir -p $out $work/in-$way && cp -p $src $work/in-$way/fax.tif &&" \
        "$time $env $driver $work/in-$way $out --in-suffix tif --type SearchablePDF --ocr-languages eng" \
        "--settle 1 >/dev/null" ;;
    ocrmypdf)
      echo "rm -rf $out && mkdir -p $out && $time tiff2pdf -o $out/plain.pdf $src &&" \
        "$time ocrmypdf -q --output-type pdf -l eng --optimize 0 $out/plain.pdf $out/fax.pdf" ;;
    tesseract)
      echo "rm -rf $out && mkdir -p $out && $time tesseract $src $out/fax -l eng pdf >/dev/null 2>&1" ;;
    *) echo "ocr_bench: unknown way $way" >&2; exit 2 ;;
  esac
}

for n in "${pages[@]}"; do
  "$build/bin/vardale-make-text-fax" "$work/fax$n.tif" "$n" fine 2>/dev/null
  # A source at least a few seconds old, so that the job's settle time never waits.
  touch -d '-1 minute' "$work/fax$n.tif"
  args=()
  for way in "${ways[@]}"; do args+=(-n "$way" "$(command_of "$way" "$n")"); done
  for ((r = 0; r < runs; r++)); do
    hyperfine --runs 1 --style none --export-json "$work/times-$n-$r.json" "${args[@]}" >/dev/null
  done
  for way in "${ways[@]}"; do pdftotext "$work/out-$way-$n/fax.pdf" - | wc -w >"$work/$way-$n.words"; done
done

echo "load before the report: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
python3 - "$work" "${ways[*]}" "${pages[@]}" <<'PY'
import glob, json, statistics, sys
work, ways, pages = sys.argv[1], sys.argv[2].split(), sys.argv[3:]
print(f"{'pages':>5} {'way':<10} {'wall s':>8} {'cpu s':>8} {'peak MiB':>9} {'words':>6} {'job/way':>8}")
for n in pages:
    results = {way: [] for way in ways}
    for path in sorted(glob.glob(f"{work}/times-{n}-*.json")):
        for result in json.load(open(path))["results"]:
            results[result["command"]].append(result)
    rows = {}
    for way in ways:
        wall = statistics.median(r["mean"] for r in results[way])
        cpu = statistics.median(r["user"] + r["system"] for r in results[way])
        peak = max(int(line) for line in open(f"{work}/{way}-{n}.peak") if line.strip().isdigit()) / 1024
        words = int(open(f"{work}/{way}-{n}.words").read())
        rows[way] = (wall, cpu, peak, words)
    for way, (wall, cpu, peak, words) in rows.items():
        ratio = rows["job"][0] / wall if "job" in rows else float("nan")
        print(f"{n:>5} {way:<10} {wall:8.2f} {cpu:8.2f} {peak:9.1f} {words:6d} {ratio:8.2f}")
PY

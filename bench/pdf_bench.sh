#!/usr/bin/env bash
# The conversion job with the output type PDF (vardale-poll-once --type PDF) against libtiff's
# tiff2pdf, each run including the copy of the source into place, in one run that alternates
# the programs so that a load on the machine falls on all of them alike. Sources: a realistic
# 100-page G3 2D fax (1728 x 2200), the same fax as single-strip Group 4 (whose pages the job
# copies into the PDF without decoding), and 4,000 and 16,000 pages of 1728 x 16 (tiff2pdf's
# time grows with the square of the pages there, so it is timed on the 4,000 once, and run on
# each once for its peak memory). Reports median wall and CPU times, ratios against the
# targets, and peak memory (GNU time).
# Usage: bench/pdf_bench.sh [BUILD_DIR] [RUNS] [SOURCES]
#   SOURCES: any of fax100 fax100g4 small4k small16k (default: all four); RUNS default 5.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
runs="${2:-5}"
sources="${3:-fax100 fax100g4 small4k small16k}"
for tool in tiffcp tiff2pdf pdfinfo python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "pdf_bench: $tool is needed" >&2; exit 1; }
done
cmake --build "$build" --parallel 2 --target vardale-poll-once vardale-make-fax >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/vardale-pdf-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
for s in $sources; do
  case "$s" in
    fax100) "$build/bin/vardale-make-fax" "$work/$s.FAX" 100 7 ;;
    fax100g4)
      "$build/bin/vardale-make-fax" "$work/g3.tif" 100 7
      tiffcp -c g4 "$work/g3.tif" "$work/$s.FAX"
      rm "$work/g3.tif" ;;
    small4k) "$build/bin/vardale-make-fax" "$work/$s.FAX" 4000 7 16 ;;
    small16k) "$build/bin/vardale-make-fax" "$work/$s.FAX" 16000 7 16 ;;
    *) echo "pdf_bench: unknown source $s" >&2; exit 2 ;;
  esac
done
# The driver leaves a source alone until it is 2 seconds old; the copies keep this time.
touch -d '-1 minute' "$work"/*.FAX

PYTHONPATH=bench PYTHONDONTWRITEBYTECODE=1 python3 - "$work" "$build" "$runs" $sources <<'PY'
import os, statistics, subprocess, sys
from measure import Runs
work, build, runs, sources = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
driver = f"{build}/bin/vardale-poll-once"
inp, out = f"{work}/in", f"{work}/out"
runs_on = Runs(inp, out)
fresh, timed, peak_kib = runs_on.fresh, runs_on.timed, runs_on.peak_kib

def programs(src):
    copy = f"cp --preserve=timestamps '{work}/{src}.FAX' '{inp}/fax.FAX' && "
    progs = {
        "job pdf": copy + f"'{driver}' '{inp}' '{out}' --type PDF > /dev/null",
        "tiff2pdf": copy + f"tiff2pdf -o '{out}/fax.pdf' '{inp}/fax.FAX'",
    }
    if src == "fax100":
        progs["job split"] = copy + f"'{driver}' '{inp}' '{out}' --type PDF --split Yes > /dev/null"
    if src.startswith("small"):
        del progs["tiff2pdf"]
    return progs

def pages_of(path):
    r = subprocess.run(["pdfinfo", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True)
    return int([l for l in r.stdout.splitlines() if l.startswith("Pages:")][0].split()[1])

expected = {"fax100": 100, "fax100g4": 100, "small4k": 4000, "small16k": 16000}
medians, peaks = {}, {}
for src in sources:
    progs = programs(src)
    # The outputs must be complete before any time counts.
    fresh()
    subprocess.run(["bash", "-c", progs["job pdf"]], check=True)
    got = pages_of(f"{out}/fax.pdf")
    if got != expected[src]:
        sys.exit(f"pdf_bench: the job on {src} gave {got} pages of {expected[src]}")
    samples = {k: [] for k in progs}
    for r in range(runs):
        for name, command in progs.items():
            samples[name].append(timed(command))
    load = os.getloadavg()[0]
    for name in progs:
        wall = statistics.median(s[0] for s in samples[name])
        cpu = statistics.median(s[1] for s in samples[name])
        medians[(src, name)] = (wall, cpu)
        print(f"{src:9} {name:9} wall {wall:8.3f} s  cpu {cpu:8.3f} s  ({runs} runs)")
    for name in progs:
        peaks[(src, name)] = peak_kib(progs[name]) / 1024
        print(f"{src:9} {name:9} peak {peaks[(src, name)]:7.1f} MiB")
    if src.startswith("small"):
        # Once, for reference: tiff2pdf's time grows with the square of the pages.
        tiff2pdf = (f"cp --preserve=timestamps '{work}/{src}.FAX' '{inp}/fax.FAX' && "
                    f"tiff2pdf -o '{out}/fax.pdf' '{inp}/fax.FAX'")
        if src == "small4k":
            wall, cpu = timed(tiff2pdf)
            print(f"{src:9} tiff2pdf  wall {wall:8.3f} s  cpu {cpu:8.3f} s  (1 run)")
        peaks[(src, "tiff2pdf")] = peak_kib(tiff2pdf) / 1024
        print(f"{src:9} tiff2pdf  peak {peaks[(src, 'tiff2pdf')]:7.1f} MiB  (1 run)")
    print(f"{src:9} load average at the end: {load:.2f}")

def ratio(a, b, i):
    return medians[a][i] / medians[b][i]
print()
for i, what in ((0, "wall"), (1, "cpu")):
    if ("fax100", "tiff2pdf") in medians:
        print(f"{what}: fax100 job/tiff2pdf {ratio(('fax100', 'job pdf'), ('fax100', 'tiff2pdf'), i):.3f} (target <= 1.1)")
    if ("fax100g4", "tiff2pdf") in medians:
        print(f"{what}: fax100g4 job/tiff2pdf {ratio(('fax100g4', 'job pdf'), ('fax100g4', 'tiff2pdf'), i):.3f} (target <= 2)")
    if ("small16k", "job pdf") in medians and ("small4k", "job pdf") in medians:
        print(f"{what}: small16k/small4k job {ratio(('small16k', 'job pdf'), ('small4k', 'job pdf'), i):.2f} "
              f"(4 times the pages; linear within the TIFF job's slack: <= 6.4)")
for src in ("fax100", "fax100g4", "small4k", "small16k"):
    if (src, "tiff2pdf") in peaks:
        print(f"peak: {src} job - tiff2pdf {peaks[(src, 'job pdf')] - peaks[(src, 'tiff2pdf')]:+.1f} MiB (target <= 16)")
PY

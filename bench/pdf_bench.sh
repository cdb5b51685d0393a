#!/usr/bin/env bash
# The conversion job with the output type PDF (vardale-poll-once --type PDF) against libtiff's
# tiff2pdf, each run including the copy of the source into place, in one run that alternates
# the programs so that a load on the machine falls on all of them alike. Sources: a realistic
# 100-page G3 2D fax (1728 x 2200), the same fax as single-strip Group 4 (whose pages the job
# copies into the PDF without decoding), and 4,000 and 16,000 pages of 1728 x 16 (tiff2pdf's
# time grows with the square of the pages there, so it is timed on the 4,000 once, and run on
# each once for its peak memory). Reports median wall and CPU times, ratios against the
# targets, and peak memory (GNU time). On request, one big page (bigpage: 40000 x 40000
# black-and-white pixels, 200 MB decoded, of text-like rows, stored as Group 3 2-D so that the
# job decodes it and codes it again for the PDF): its peak memory beyond the driver's own
# (a one-page fax's peak) against its decoded size, for PDF and for Group 4 TIFF.
# Usage: bench/pdf_bench.sh [BUILD_DIR] [RUNS] [SOURCES]
#   SOURCES: any of fax100 fax100g4 small4k small16k bigpage (default: the first four); RUNS
#   default 5.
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
    bigpage)
      "$build/bin/vardale-make-fax" "$work/tiny.FAX" 1 7 16
      # Uncompressed rows first (libtiff's tools take no picture format that is this simple to
      # write), then Group 3 2-D in strips of 256 rows.
      python3 - "$work/raw.tif" 40000 40000 <<'PY'
import random, struct, sys
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rb = (w + 7) // 8
rnd = random.Random(7)
# Row kinds: white, and rows of short black runs as a line of text crosses them.
kinds = [bytes(rb)]
for k in range(96):
    row = bytearray(rb)
    x = rnd.randrange(0, 200)
    while x < w - 40:
        run = rnd.randrange(1, 12)
        for i in range(x, x + run):
            row[i >> 3] |= 0x80 >> (i & 7)
        x += run + rnd.randrange(2, 60 if k % 3 else 400)
    kinds.append(bytes(row))
ifd = 8 + rb * h + (rb * h) % 2
entries = [(256, 4, w), (257, 4, h), (258, 3, 1), (259, 3, 1), (262, 3, 0), (273, 4, 8), (277, 3, 1),
           (278, 4, h), (279, 4, rb * h), (282, 5, 0), (283, 5, 0), (296, 3, 2)]
resolution = ifd + 2 + 12 * len(entries) + 4
with open(path, "wb") as f:
    f.write(b"II*\0" + struct.pack("<I", ifd))
    for y in range(h):
        band = (y // 40) % 5
        f.write(kinds[0] if band == 4 or y % 40 > 30 else kinds[1 + (y * 31 + band * 7) % 96])
    f.write(b"\0" * ((rb * h) % 2) + struct.pack("<H", len(entries)))
    for tag, kind, value in entries:
        value = resolution if kind == 5 else value
        f.write(struct.pack("<HHIHH", tag, kind, 1, value, 0) if kind == 3 else struct.pack("<HHII", tag, kind, 1, value))
    f.write(struct.pack("<III", 0, 300, 1))
PY
      tiffcp -c g3:2d -r 256 "$work/raw.tif" "$work/$s.FAX"
      rm "$work/raw.tif" ;;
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

def big_page():
    # One run each: the page takes seconds, and its peak is what counts.
    decoded = 40000 * 40000 / 8 / 2**20
    copy = lambda src: f"cp --preserve=timestamps '{work}/{src}.FAX' '{inp}/fax.FAX' && "
    own = peak_kib(copy("tiny") + f"'{driver}' '{inp}' '{out}' --type PDF > /dev/null") / 1024
    for kind, suffix in (("PDF", "pdf"), ("Group4", "tif")):
        peak = peak_kib(copy("bigpage") + f"'{driver}' '{inp}' '{out}' --type {kind} > /dev/null") / 1024
        print(f"bigpage   {kind:9} peak {peak:7.1f} MiB, the driver's own {own:.1f} MiB: "
              f"{(peak - own) / decoded:.3f} x the page's {decoded:.1f} MiB decoded (target <= 1.2)")

for src in sources:
    if src == "bigpage":
        big_page()
        continue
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

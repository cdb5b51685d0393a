#!/usr/bin/env bash
# The conversion job (vardale-poll-once, Group 4, whole and split mode) against libtiff's bare
# strip loop (vardale-bare-loop) and `tiffcp -c g4`, each run including the copy of the source
# into place, in one run that alternates the programs so that a load on the machine falls on all
# of them alike. Sources: a realistic 100-page G3 2D fax (1728 x 2200), also in split mode,
# and 16,000 and 100,000 pages of 1728 x 16. Reports median wall and CPU times, ratios against the targets, and peak
# memory (GNU time). Usage: bench/job_bench.sh [BUILD_DIR] [RUNS] [SOURCES]
#   SOURCES: any of fax100 small16k small100k (default: all three); RUNS default 5.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
runs="${2:-5}"
sources="${3:-fax100 small16k small100k}"
for tool in tiffcp tiffinfo python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "job_bench: $tool is needed" >&2; exit 1; }
done
cmake --build "$build" --parallel 2 --target vardale-poll-once vardale-make-fax vardale-bare-loop >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/vardale-job-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
for s in $sources; do
  case "$s" in
    fax100) "$build/bin/vardale-make-fax" "$work/$s.FAX" 100 7 ;;
    small16k) "$build/bin/vardale-make-fax" "$work/$s.FAX" 16000 7 16 ;;
    small100k) "$build/bin/vardale-make-fax" "$work/$s.FAX" 100000 7 16 ;;
    *) echo "job_bench: unknown source $s" >&2; exit 2 ;;
  esac
done
# The driver leaves a source alone until it is 2 seconds old; the copies keep this time.
touch -d '-1 minute' "$work"/*.FAX

PYTHONPATH=bench PYTHONDONTWRITEBYTECODE=1 python3 - "$work" "$build" "$runs" $sources <<'PY'
import os, statistics, subprocess, sys
from measure import Runs
work, build, runs, sources = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
driver, bare = f"{build}/bin/vardale-poll-once", f"{build}/bin/vardale-bare-loop"
inp, out = f"{work}/in", f"{work}/out"
runs_on = Runs(inp, out)
fresh, timed, peak_kib = runs_on.fresh, runs_on.timed, runs_on.peak_kib

def programs(src):
    copy = f"cp --preserve=timestamps '{work}/{src}.FAX' '{inp}/fax.FAX' && "
    return {
        "job whole": copy + f"'{driver}' '{inp}' '{out}' > /dev/null",
        "bare loop": copy + f"'{bare}' '{inp}/fax.FAX' '{out}/fax.tif'",
        "tiffcp": copy + f"tiffcp -c g4 '{inp}/fax.FAX' '{out}/fax.tif'",
        "job split": copy + f"'{driver}' '{inp}' '{out}' --split Yes > /dev/null",
    }

def pages_of(path):
    r = subprocess.run(["tiffinfo", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return r.stdout.count("Compression Scheme: CCITT Group 4")

expected = {"fax100": 100, "small16k": 16000, "small100k": 100000}
medians = {}
for src in sources:
    progs = programs(src)
    # Split mode makes one file per page, flushed to disk each: measured on the fax only.
    if src != "fax100":
        del progs["job split"]
    n = runs if src != "small100k" else max(1, runs // 3)
    # The outputs must be complete before any time counts.
    for name in [p for p in ("job whole", "job split") if p in progs]:
        fresh()
        subprocess.run(["bash", "-c", progs[name]], check=True)
        if name == "job whole":
            got = pages_of(f"{out}/fax.tif")
        else:
            got = len([f for f in os.listdir(out) if f.startswith("fax")])
        if got != expected[src]:
            sys.exit(f"job_bench: {name} on {src} gave {got} pages of {expected[src]}")
    samples = {k: [] for k in progs}
    for r in range(n):
        for name, command in progs.items():
            samples[name].append(timed(command))
    load = os.getloadavg()[0]
    for name in progs:
        wall = statistics.median(s[0] for s in samples[name])
        cpu = statistics.median(s[1] for s in samples[name])
        medians[(src, name)] = (wall, cpu)
        print(f"{src:10} {name:10} wall {wall:9.3f} s  cpu {cpu:9.3f} s  ({n} runs)")
    for name in progs:
        print(f"{src:10} {name:10} peak {peak_kib(progs[name]) / 1024:7.1f} MiB")
    print(f"{src:10} load average at the end: {load:.2f}")

def ratio(a, b, i):
    return medians[a][i] / medians[b][i]
print()
for i, what in ((0, "wall"), (1, "cpu")):
    if ("fax100", "job whole") in medians:
        print(f"{what}: fax100 job/bare {ratio(('fax100', 'job whole'), ('fax100', 'bare loop'), i):.3f} (target <= 1.05)")
    if ("small16k", "job whole") in medians:
        print(f"{what}: small16k job/bare {ratio(('small16k', 'job whole'), ('small16k', 'bare loop'), i):.3f} (target <= 1.5)")
    if ("small100k", "job whole") in medians and ("small16k", "job whole") in medians:
        print(f"{what}: small100k/small16k job whole {ratio(('small100k', 'job whole'), ('small16k', 'job whole'), i):.2f} (target <= 10)")
PY

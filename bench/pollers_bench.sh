#!/usr/bin/env bash
# Throughput of one and of two pollers on one pair of folders: a stream of N multi-page
# fine-mode faxes is put into a fresh collection folder at once (dated back a minute, so that
# the settle time never holds them back), and loops of vardale-poll-once convert it until the
# collection folder holds no source; the wall time runs from the start of the loops to then.
#   one        one loop pinned to core 0;
#   two        two loops at once on the same folders, pinned to cores 0 and 1, as two
#              one-core hosts would run them;
#   two-views  the same, the second loop seeing both folders through bindfs views (another
#              device for the same files, as a network share would be), mounted with lock
#              forwarding so that the folder lock reaches the files as a share's lock service
#              would; skipped with a note where bindfs cannot mount.
# Every way is checked afterwards: each document converted exactly once (one "0" answer and
# one output of the source's pages), no failure, no source left.
# Types: group4 (N default 200, faxes of vardale-make-fax) and searchable (SearchablePDF,
# English, N default 12, faxes of English text of vardale-make-text-fax), 2 to 4 pages each.
# Usage: bench/pollers_bench.sh [BUILD_DIR] [group4|searchable|all] [N]   (default: all)
#   POLLERS_BENCH_WAYS="one two" picks the ways (default: one two two-views);
#   POLLERS_BENCH_VIEW_OPTIONS: bindfs's options for the views (default none: locks stay on
#   the view's side, as on a second host whose share has no lock service);
#   POLLERS_BENCH_LIMIT: seconds after which a way's loops give up (default 1800);
#   POLLERS_BENCH_NO_BUILD=1 uses the build folder's programs as they are.
# Needs taskset and two cores, tiffinfo, pdfinfo and pdftotext; bindfs, /dev/fuse and the right
# to mount for two-views.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
types="${2:-all}"
count="${3:-}"
[ "$types" = all ] && types="group4 searchable"
read -r -a ways <<<"${POLLERS_BENCH_WAYS:-one two two-views}"
view_options="${POLLERS_BENCH_VIEW_OPTIONS-}"
limit="${POLLERS_BENCH_LIMIT:-1800}"
for t in $types; do
  case "$t" in
    group4 | searchable) ;;
    *) echo "pollers_bench: unknown type $t (group4, searchable or all)" >&2; exit 2 ;;
  esac
done
for tool in taskset tiffinfo pdfinfo pdftotext; do
  command -v "$tool" >/dev/null || { echo "pollers_bench: $tool is needed" >&2; exit 1; }
done
if [ "$(nproc)" -lt 2 ]; then
  echo "pollers_bench: two cores are needed, $(nproc) here" >&2
  exit 1
fi
if [ "${POLLERS_BENCH_NO_BUILD:-0}" != 1 ]; then
  targets=(vardale-poll-once vardale-make-fax)
  [[ " $types " == *" searchable "* ]] && targets+=(vardale-make-text-fax)
  cmake --build "$build" --parallel 2 --target "${targets[@]}" >/dev/null
fi
driver="$(cd "$build/bin" && pwd)/vardale-poll-once"

work="$(mktemp -d "${TMPDIR:-/tmp}/vardale-pollers-bench.XXXXXX")"
mounts=()
unmount() {
  if mountpoint -q "$1" 2>/dev/null; then fusermount -u "$1" 2>/dev/null || umount "$1"; fi
}
unmount_views() {
  unmount "$1/view-in"
  unmount "$1/view-out"
}
cleanup() {
  for m in ${mounts[@]+"${mounts[@]}"}; do unmount "$m"; done
  rm -rf "$work"
}
trap cleanup EXIT

# True while folder $1 holds a source: anything but hidden files.
has_sources() {
  [ -n "$(find "$1" -mindepth 1 -maxdepth 1 ! -name '.*' -print -quit)" ]
}

# One poller on core $1: one poll of $2 into $3 with the options $5 after another until $2
# holds no source, a poll fails (exit status not 0: a failed source or an unusable folder,
# which the next poll would only meet again), or the limit passes. Answers go to $4.out,
# standard error to $4.err, how the loop ended to $4.end.
poller() {
  local core="$1" in="$2" out="$3" log="$4" options="$5" deadline=$((SECONDS + limit)) status
  taskset -cp "$core" "$BASHPID" >/dev/null
  while has_sources "$in"; do
    if ((SECONDS > deadline)); then
      echo "gave up after $limit s" >"$log.end"
      return
    fi
    status=0
    # shellcheck disable=SC2086 # the options are words
    "$driver" "$in" "$out" $options >>"$log.out" 2>>"$log.err" || status=$?
    if ((status != 0)); then
      echo "a poll ended with status $status" >"$log.end"
      return
    fi
  done
  echo emptied >"$log.end"
}

# The sources' templates: $1 = group4 or searchable, one for 2, 3 and 4 pages.
make_templates() {
  local pages
  for pages in 2 3 4; do
    if [ "$1" = group4 ]; then
      "$build/bin/vardale-make-fax" "$work/$1-$pages.tif" "$pages" "$pages"
    else
      "$build/bin/vardale-make-text-fax" "$work/$1-$pages.tif" "$pages" fine 2>/dev/null
    fi
  done
}

pages_of() { # output file, type
  if [ "$2" = group4 ]; then
    tiffinfo "$1" 2>/dev/null | grep -c "Compression Scheme: CCITT Group 4" || true
  else
    pdfinfo "$1" 2>/dev/null | awk '/^Pages:/ { print $2 }' || true
  fi
}

# Runs way $2 of type $1 on $3 documents; appends "type way documents wall ok|problems" to
# $work/rows and prints a line for every fault found.
run_way() {
  local type="$1" way="$2" n="$3" options dir="$work/$1-$2" i name pages start end problems=0
  options="--type Group4"
  [ "$type" = searchable ] && options="--type SearchablePDF --ocr-languages eng"
  mkdir -p "$dir/in" "$dir/out"
  local in2="$dir/in" out2="$dir/out"
  if [ "$way" = two-views ]; then
    mkdir -p "$dir/view-in" "$dir/view-out"
    local side
    for side in in out; do
      # shellcheck disable=SC2086 # the options are words
      if ! bindfs $view_options "$dir/$side" "$dir/view-$side" 2>"$dir/bindfs.err"; then
        echo "$type two-views: skipped, bindfs could not mount a view ($(head -c 200 "$dir/bindfs.err"))"
        unmount_views "$dir"
        return
      fi
      mounts+=("$dir/view-$side")
    done
    in2="$dir/view-in"
    out2="$dir/view-out"
  fi
  for ((i = 0; i < n; i++)); do
    printf -v name 'fax-%04d' "$i"
    cp "$work/$type-$((2 + i % 3)).tif" "$dir/in/$name.FAX"
  done
  touch -d '-1 minute' "$dir/in"/*.FAX

  start=$(date +%s.%N)
  poller 0 "$dir/in" "$dir/out" "$dir/p0" "$options" &
  local first=$!
  if [ "$way" != one ]; then
    poller 1 "$in2" "$out2" "$dir/p1" "$options" &
    wait $!
  fi
  wait "$first"
  end=$(date +%s.%N)

  # The check: every poller's loop ended with no source left, one "0" answer a document and
  # no failure, and one output of the source's pages a document, nothing else.
  local suffix=tif
  [ "$type" = searchable ] && suffix=pdf
  for log in "$dir"/p?.end; do
    log="${log%.end}"
    if [ "$(cat "$log.end")" != emptied ]; then
      echo "$type $way: poller ${log##*/p}: $(cat "$log.end"); last errors: $(tail -n 3 "$log.err" | tr '\n' ' ')"
      problems=$((problems + 1))
    fi
  done
  local left converted failed outputs
  left=$(find "$dir/in" -mindepth 1 -maxdepth 1 ! -name '.*' | wc -l)
  converted=$(cat "$dir"/p?.out | grep -c ' 0$' || true)
  failed=$(cat "$dir"/p?.out | grep -c ' -1$' || true)
  outputs=$(find "$dir/out" -mindepth 1 -maxdepth 1 ! -name '.*' | wc -l)
  ((left == 0)) || { echo "$type $way: $left sources left in the collection folder"; problems=$((problems + 1)); }
  ((converted == n)) || { echo "$type $way: $converted conversions answered for $n documents"; problems=$((problems + 1)); }
  ((failed == 0)) || { echo "$type $way: $failed failures answered"; problems=$((problems + 1)); }
  ((outputs == n)) || { echo "$type $way: $outputs files in the destination folder for $n documents"; problems=$((problems + 1)); }
  local wrong=0 textless=0
  for ((i = 0; i < n; i++)); do
    printf -v name 'fax-%04d' "$i"
    pages=$(pages_of "$dir/out/$name.$suffix" "$type")
    [ "${pages:-0}" = $((2 + i % 3)) ] || wrong=$((wrong + 1))
    if [ "$type" = searchable ] && [ -f "$dir/out/$name.$suffix" ] &&
      [ "$(pdftotext "$dir/out/$name.$suffix" - 2>/dev/null | wc -w)" -eq 0 ]; then
      textless=$((textless + 1))
    fi
  done
  ((wrong == 0)) || { echo "$type $way: $wrong documents without an output of their pages"; problems=$((problems + 1)); }
  ((textless == 0)) || { echo "$type $way: $textless outputs without recognised text"; problems=$((problems + 1)); }

  unmount_views "$dir"
  echo "$type $way $n $(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }') $([ $problems = 0 ] && echo ok || echo "$problems problems")" \
    >>"$work/rows"
}

: >"$work/rows"
for type in $types; do
  n="$count"
  [ -n "$n" ] || { [ "$type" = group4 ] && n=200 || n=12; }
  make_templates "$type"
  for way in "${ways[@]}"; do
    case "$way" in
      one | two) ;;
      two-views)
        if ! command -v bindfs >/dev/null || [ ! -r /dev/fuse ] || [ ! -w /dev/fuse ]; then
          echo "$type two-views: skipped, bindfs or a usable /dev/fuse is missing"
          continue
        fi ;;
      *) echo "pollers_bench: unknown way $way (one, two, two-views)" >&2; exit 2 ;;
    esac
    run_way "$type" "$way" "$n"
  done
done

echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
awk '
  BEGIN { printf "%-10s %-9s %9s %8s %8s %-14s %s\n", "type", "way", "documents", "wall s", "to one", "target", "check" }
  {
    if ($2 == "one") one[$1] = $4
    ratio = ($1 in one && one[$1] > 0) ? sprintf("%8.2f", $4 / one[$1]) : sprintf("%8s", "-")
    target = ""
    if ($2 != "one" && ($1 in one)) {
      limit = $1 == "searchable" ? 0.6 : 0.8
      target = sprintf("<= %.1f %s", limit, $4 / one[$1] <= limit ? "met" : "missed")
    }
    check = $5; for (i = 6; i <= NF; i++) check = check " " $i
    printf "%-10s %-9s %9d %8.2f %s %-14s %s\n", $1, $2, $3, $4, ratio, target, check
  }' "$work/rows"

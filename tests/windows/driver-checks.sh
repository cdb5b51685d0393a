#!/usr/bin/env bash
# The Windows one-poll driver under Wine: the shared corpus converted with the same result per
# source and the same output bytes (the DateTime tag aside) as the Linux driver, and the cases
# that only Windows has: a source held without read sharing by another process, the destination
# folder's lock held by another process, a name beyond ASCII, folders deeper than MAX_PATH, a
# taken final name, one held by a reader, and names that no plain path reaches.
#
#   tests/windows/driver-checks.sh WINDOWS_BUILD_DIR LINUX_DRIVER [CORPUS_DIR]
#
# Expects WINEPREFIX and the Wine server to be set up (scripts/build-windows.sh --test does).
set -euo pipefail
build=$1
linux_driver=$2
here=$(cd "$(dirname "$0")" && pwd)
corpus=${3:-${VARDALE_CORPUS:-$here/../../../shared/corpus}}
wine=${VARDALE_WINE:-/usr/lib/wine/wine64}
driver="$build/bin/vardale-poll-once.exe"
holder="$build/bin/hold_file.exe"
locker="$build/bin/hold_lock.exe"

work=$(mktemp -d "${TMPDIR:-/tmp}/vardale-windows-XXXXXX")
[ -n "${VARDALE_KEEP_WORK:-}" ] || trap 'rm -rf "$work"' EXIT
failures=0
pass() { printf 'ok     %s\n' "$*"; }
fail() {
  printf 'FAILED %s\n' "$*"
  failures=$((failures + 1))
}

windows_poll() { "$wine" "$driver" "$@" | tr -d '\r'; }
# DateTime (tag 306) holds the time of the conversion: "YYYY:MM:DD HH:MM:SS".
masked() { perl -0777 -pe 's/\d{4}:\d\d:\d\d \d\d:\d\d:\d\d/YYYY:MM:DD HH:MM:SS/g' "$1"; }
# Files older than the 2 s settle time, so that the poll takes them at once; all at the same
# time, which a PDF output carries.
settled_at=@$(($(date +%s) - 60))
settle() { find "$1" -type f -exec touch -d "$settled_at" {} +; }

# ---------------------------------------------------------------- the corpus
# Every file of the corpus, flat, named after its folder and name, as a .FAX source.
mkdir -p "$work/corpus"
sources=0
while IFS= read -r -d '' f; do
  rel=${f#"$corpus"/}
  case "$rel" in *.md | *.tsv) continue ;; esac
  # Writable, as a fax program leaves what it receives: Windows deletes no read-only file.
  cp "$f" "$work/corpus/${rel//\//-}.FAX"
  chmod u+w "$work/corpus/${rel//\//-}.FAX"
  sources=$((sources + 1))
done < <(find "$corpus" -type f -print0)

compare_corpus() {
  local label=$1
  shift
  local l="$work/linux-$label" w="$work/windows-$label"
  rm -rf "$l" "$w"
  mkdir -p "$l/in" "$l/out" "$w/in" "$w/out"
  cp -p "$work/corpus/." "$l/in/" -r
  cp -p "$work/corpus/." "$w/in/" -r
  settle "$l/in"
  settle "$w/in"
  "$linux_driver" "$l/in" "$l/out" "$@" | sort > "$l/results" || true
  windows_poll "$w/in" "$w/out" "$@" | sort > "$w/results" || true
  local results converted same_results=yes same_bytes=yes differing=0
  results=$(wc -l < "$l/results")
  converted=$(grep -c ' 0$' "$l/results" || true)
  if ! cmp -s "$l/results" "$w/results"; then
    same_results=no
    diff "$l/results" "$w/results" | sed 's/^/    /' | head -20
  fi
  # The work files left by the last failure depend on the order the folder lists its names.
  if [ "$(cd "$l/out" && ls -A | grep -v -x -e a.hot -e b.hot | sort)" != \
    "$(cd "$w/out" && ls -A | grep -v -x -e a.hot -e b.hot | sort)" ]; then
    same_bytes=no
    echo "    the destination folders hold other names"
  fi
  while IFS= read -r -d '' out; do
    name=$(basename "$out")
    # The work file left by the last failure depends on the order the folder lists its names.
    case "$name" in a.hot | b.hot) continue ;; esac
    if [ ! -f "$w/out/$name" ] || ! cmp -s <(masked "$out") <(masked "$w/out/$name"); then
      same_bytes=no
      differing=$((differing + 1))
      [ $differing -le 5 ] && echo "    output differs: $name"
    fi
  done < <(find "$l/out" -type f -print0)
  if [ "$(cd "$l/in" && ls -A | sort)" != "$(cd "$w/in" && ls -A | sort)" ]; then
    same_results=no
    echo "    the collection folders keep other sources"
  fi
  local outputs
  outputs=$(find "$l/out" -type f ! -name a.hot ! -name b.hot ! -name .vardale.lock | wc -l)
  local line="corpus $label: $sources sources, $results results ($converted converted, $outputs output files), results equal: $same_results, bytes equal: $same_bytes"
  if [ $same_results = yes ] && [ $same_bytes = yes ] && [ "$results" -eq "$sources" ]; then pass "$line"; else fail "$line"; fi
}

compare_corpus whole
compare_corpus split-g4 --type Group4 --split Yes
compare_corpus pdf --type PDF

# A fax of the corpus that converts, for the cases below.
sample=$(grep -m1 ' 0$' "$work/linux-whole/results" | sed 's/ 0$//')
sample_output="$work/linux-whole/out/${sample%.FAX}.tif"

# ---------------------------------------------------------------- a source held without read sharing
case_dir="$work/held"
mkdir -p "$case_dir/in" "$case_dir/out"
cp "$work/corpus/$sample" "$case_dir/in/held.FAX"
settle "$case_dir/in"
coproc HOLDER { "$wine" "$holder" "$case_dir/in/held.FAX" 2>&1; }
holder_in=${HOLDER[1]}
read -r -t 60 answer <&"${HOLDER[0]}" || answer=""
answer=${answer%$'\r'}
if [ "$answer" != held ]; then
  fail "share mode: the helper could not hold the source ($answer)"
else
  first=$(windows_poll "$case_dir/in" "$case_dir/out" || true)
  left_out=$(ls -A "$case_dir/out" | grep -v '^\.vardale\.lock$' || true)
  echo >&"$holder_in"
  exec {holder_in}>&-
  wait "$HOLDER_PID" || true
  second=$(windows_poll "$case_dir/in" "$case_dir/out" || true)
  if [ "$first" = "held.FAX -2" ] && [ -z "$left_out" ] && [ "$second" = "held.FAX 0" ] &&
    [ ! -e "$case_dir/in/held.FAX" ] && cmp -s <(masked "$case_dir/out/held.tif") <(masked "$sample_output"); then
    pass "share mode: held without read sharing by another process gives -2 and nothing in the destination; released, it converts (0)"
  else
    fail "share mode: while held \"$first\" (destination: ${left_out:-empty}), released \"$second\""
  fi
fi

# ---------------------------------------------------------------- the destination folder's lock held by another process
# Another poller's job holds the folder: every source waits (-2), nothing is written and the
# other job's work file stays; once it lets go, the next poll converts them all.
case_dir="$work/locked"
mkdir -p "$case_dir/in" "$case_dir/out"
cp "$work/corpus/$sample" "$case_dir/in/one.FAX"
cp "$work/corpus/$sample" "$case_dir/in/two.FAX"
printf 'the other job at work\n' > "$case_dir/out/a.hot"
settle "$case_dir/in"
coproc LOCKER { "$wine" "$locker" "$case_dir/out" 2>&1; }
locker_in=${LOCKER[1]}
read -r -t 60 answer <&"${LOCKER[0]}" || answer=""
answer=${answer%$'\r'}
if [ "$answer" != held ]; then
  fail "folder lock: the helper could not take the destination folder's lock ($answer)"
else
  first=$(windows_poll "$case_dir/in" "$case_dir/out" | sort | tr '\n' ';' || true)
  left_out=$(ls -A "$case_dir/out" | grep -v '^\.vardale\.lock$' | tr '\n' ' ' || true)
  other_work=$(cat "$case_dir/out/a.hot" 2> /dev/null || true)
  echo >&"$locker_in"
  exec {locker_in}>&-
  wait "$LOCKER_PID" || true
  second=$(windows_poll "$case_dir/in" "$case_dir/out" | sort | tr '\n' ';' || true)
  if [ "$first" = "one.FAX -2;two.FAX -2;" ] && [ "$left_out" = "a.hot " ] &&
    [ "$other_work" = "the other job at work" ] && [ "$second" = "one.FAX 0;two.FAX 0;" ] &&
    cmp -s <(masked "$case_dir/out/one.tif") <(masked "$sample_output") &&
    cmp -s <(masked "$case_dir/out/two.tif") <(masked "$sample_output"); then
    pass "folder lock: held by another process, every source gives -2 and nothing is written; released, they convert (0)"
  else
    fail "folder lock: while held \"$first\" (destination: ${left_out:-empty}), released \"$second\""
  fi
fi

# ---------------------------------------------------------------- a name beyond ASCII
case_dir="$work/ünïcödé €"
mkdir -p "$case_dir/in" "$case_dir/out"
name='Fäx ünïcödé € 日本.FAX'
cp "$work/corpus/$sample" "$case_dir/in/$name"
settle "$case_dir/in"
result=$(windows_poll "$case_dir/in" "$case_dir/out" || true)
if [ "$result" = "$name 0" ] && [ ! -e "$case_dir/in/$name" ] &&
  cmp -s <(masked "$case_dir/out/${name%.FAX}.tif") <(masked "$sample_output"); then
  pass "a name beyond ASCII, in folders beyond ASCII named on the command line, converts: $name -> ${name%.FAX}.tif"
else
  fail "a name beyond ASCII: \"$result\", destination: $(ls -A "$case_dir/out" | tr '\n' ' ')"
fi

# ---------------------------------------------------------------- folders deeper than MAX_PATH
deep="$work/deep"
for level in a b c d e f; do deep="$deep/$(printf "$level%.0s" $(seq 50))"; done
mkdir -p "$deep/in" "$deep/out"
cp "$work/corpus/$sample" "$deep/in/deep.FAX"
settle "$deep/in"
result=$(windows_poll "$deep/in" "$deep/out" || true)
if [ "$result" = "deep.FAX 0" ] && [ ! -e "$deep/in/deep.FAX" ] &&
  cmp -s <(masked "$deep/out/deep.tif") <(masked "$sample_output"); then
  pass "folders deeper than MAX_PATH (${#deep} characters) named on the command line convert: deep.FAX -> deep.tif"
else
  fail "folders deeper than MAX_PATH: \"$result\", destination: $(ls -A "$deep/out" | tr '\n' ' ')"
fi

# ---------------------------------------------------------------- a taken final name
case_dir="$work/taken"
mkdir -p "$case_dir/in" "$case_dir/out"
cp "$work/corpus/$sample" "$case_dir/in/taken.FAX"
printf 'earlier output\n' > "$case_dir/out/taken.tif"
settle "$case_dir/in"
cp -p "$case_dir/in/taken.FAX" "$work/taken-source"
cp -p "$case_dir/out/taken.tif" "$work/taken-output"
result=$(windows_poll "$case_dir/in" "$case_dir/out" || true)
if [ "$result" = "taken.FAX -1" ] && cmp -s "$case_dir/in/taken.FAX" "$work/taken-source" &&
  cmp -s "$case_dir/out/taken.tif" "$work/taken-output"; then
  pass "a taken final name gives -1 and leaves the source and the taken file as they were"
else
  fail "a taken final name: \"$result\""
fi

# ---------------------------------------------------------------- a final name that nothing may write
# Its pages are the source's, and it was written an hour ago: held by a viewer that shares it
# with readers alone, it counts as done (0) and the source goes, the file untouched.
case_dir="$work/viewed"
mkdir -p "$case_dir/in" "$case_dir/out"
cp "$work/corpus/$sample" "$case_dir/in/viewed.FAX"
cp "$sample_output" "$case_dir/out/viewed.tif"
touch -d '-1 hour' "$case_dir/out/viewed.tif"
cp -p "$case_dir/out/viewed.tif" "$work/viewed-output"
settle "$case_dir/in"
coproc VIEWER { "$wine" "$holder" "$case_dir/out/viewed.tif" --reader 2>&1; }
viewer_in=${VIEWER[1]}
read -r -t 60 answer <&"${VIEWER[0]}" || answer=""
answer=${answer%$'\r'}
if [ "$answer" != held ]; then
  fail "final name held by a reader: the helper could not hold it ($answer)"
else
  result=$(windows_poll "$case_dir/in" "$case_dir/out" 2>&1 || true)
  echo >&"$viewer_in"
  exec {viewer_in}>&-
  wait "$VIEWER_PID" || true
  if [ "$result" = "viewed.FAX 0" ] && [ ! -e "$case_dir/in/viewed.FAX" ] &&
    cmp -s "$case_dir/out/viewed.tif" "$work/viewed-output"; then
    pass "a final name with the same pages, held by a reader that shares no writing, counts as done (0)"
  else
    fail "a final name held by a reader: \"$result\""
  fi
fi

# ---------------------------------------------------------------- names no plain path reaches
# With the input suffix "*", names the system reserves for a device and names that end in a
# dot or a space are passed over, told with the reason, and left as they are; the others, a
# name without an extension among them, convert. The folder's "." and ".." are never told.
case_dir="$work/names"
mkdir -p "$case_dir/in" "$case_dir/out"
unreachable=('CON.FAX' 'aux.FAX' 'NUL.FAX' 'COM1.FAX' 'LPT1.FAX' 'conin$.FAX' 'x.FAX.' 'x.FAX ')
for name in "${unreachable[@]}" noext 'near.CON.FAX' 'CONSOLE.FAX'; do
  cp "$work/corpus/$sample" "$case_dir/in/$name"
done
settle "$case_dir/in"
first=$(windows_poll "$case_dir/in" "$case_dir/out" --in-suffix '*' --verbose 2> "$work/names-log" | sort | tr '\n' ';' || true)
problems=""
[ "$first" = "CONSOLE.FAX 0;near.CON.FAX 0;noext 0;" ] || problems+=" results \"$first\";"
for name in "${unreachable[@]}"; do
  cmp -s "$case_dir/in/$name" "$work/corpus/$sample" || problems+=" [$name] not kept;"
  [ "$(grep -c -F "passed over $name: a name" "$work/names-log")" = 1 ] || problems+=" [$name] not told once;"
done
! grep -E -q 'passed over \.\.?:' "$work/names-log" || problems+=" . or .. told;"
for out in CONSOLE.tif near.CON.tif noext.tif; do
  cmp -s <(masked "$case_dir/out/$out") <(masked "$sample_output") || problems+=" [$out] missing or other;"
done
if [ -z "$problems" ]; then
  pass "with the suffix *, reserved names and names that end in a dot or a space are passed over, told and kept; a name without an extension converts"
else
  fail "names no plain path reaches:$problems"
  tr -d '\r' < "$work/names-log" | sed 's/^/    /' | head -20
fi

echo "windows driver checks: $failures failing"
[ $failures -eq 0 ]

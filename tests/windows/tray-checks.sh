#!/usr/bin/env bash
# The Windows tray program under Wine, headless: the first start makes HKEY_CURRENT_USER\Vardale
# empty; a fax dropped into the collection folder is converted (TIFF, then PDF); a second start
# ends with its message; --quit ends the first, its work files gone; the values the settings
# hold are REG_SZ; a REG_DWORD PollInterval ends the start with exit status 1 and the store's
# error in the log (%LOCALAPPDATA%\Vardale\vardale.log); the end of the session closes it as
# Close Vardale does.
#
#   tests/windows/tray-checks.sh WINDOWS_BUILD_DIR [CORPUS_DIR]
#
# Expects WINEPREFIX and the Wine server to be set up, with Wine's null graphics driver
# (scripts/build-windows.sh --test does).
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
corpus=${2:-${VARDALE_CORPUS:-$here/../../../shared/corpus}}
wine=${VARDALE_WINE:-/usr/lib/wine/wine64}
exe="$build/bin/vardale.exe"
fax="$corpus/commons-imaging/1pagefax.tif"

work=$(mktemp -d "${TMPDIR:-/tmp}/vardale-tray-XXXXXX")
first=""
cleanup() {
  if [ -n "$first" ]; then kill "$first" 2> /dev/null || true; fi
  [ -n "${VARDALE_KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
failures=0
pass() { printf 'ok     %s\n' "$*"; }
fail() {
  printf 'FAILED %s\n' "$*"
  failures=$((failures + 1))
}

winpath() { printf 'Z:%s' "${1//\//\\}"; }
reg() { "$wine" reg "$@" 2> /dev/null | tr -d '\r'; }
set_text() { reg add 'HKCU\Vardale\Settings' /v "$1" /t REG_SZ /d "$2" /f > /dev/null; }
log="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Vardale/vardale.log"
# Waits up to $1 seconds for the command to succeed.
wait_for() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 5))); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}
running() { kill -0 "$first" 2> /dev/null; }
# No job's work file (".vardale-work.<tag>.in" or ".out") is left in the destination folder.
no_work_files() { ! ls -A "$work/out" | grep -q '^\.vardale-work\.'; }
start_first() {
  "$wine" "$exe" --headless > "$work/$1.out" 2>&1 &
  first=$!
  wait_for 60 grep -q "started headless" "$log" 2> /dev/null
}
log_lines() { wc -l < "$log" 2> /dev/null || echo 0; }

# ---------------------------------------------------------------- the first start
reg delete 'HKCU\Vardale' /f > /dev/null || true
rm -f "$log"
if start_first empty && reg query 'HKCU\Vardale' > /dev/null && ! reg query 'HKCU\Vardale' /s | grep -q REG_; then
  pass "the first start makes HKCU\\Vardale, empty"
else
  fail "the first start makes HKCU\\Vardale, empty"
fi
"$wine" "$exe" --quit > /dev/null 2>&1 || true
wait_for 20 bash -c "! kill -0 $first 2> /dev/null" || true

# ---------------------------------------------------------------- a fax converted
mkdir -p "$work/in" "$work/out"
set_text TiffInputDir "$(winpath "$work/in")"
set_text TiffOutputDir "$(winpath "$work/out")"
set_text PollInterval 1
rm -f "$log"
start_first poll || fail "the tray program starts headless (log: $(tail -n 3 "$log" 2> /dev/null))"
cp "$fax" "$work/in/fax.FAX"
chmod u+w "$work/in/fax.FAX"
touch -d '-1 minute' "$work/in/fax.FAX"
if wait_for 60 test -s "$work/out/fax.tif" && wait_for 10 test ! -e "$work/in/fax.FAX"; then
  pass "a fax dropped into the collection folder is converted and taken away"
else
  fail "a fax dropped into the collection folder is converted and taken away ($(ls "$work/out"))"
fi

# ---------------------------------------------------------------- a second start
status=0
timeout 60 "$wine" "$exe" --headless > "$work/second.out" 2>&1 || status=$?
if [ $status = 0 ] && grep -q "Vardale is already running; this start ends" "$work/second.out" && running; then
  pass "a second start says that Vardale runs and ends; the first goes on"
else
  fail "a second start says that Vardale runs and ends (status $status: $(tr -d '\r' < "$work/second.out"))"
fi

# ---------------------------------------------------------------- --quit
status=0
timeout 60 "$wine" "$exe" --quit > "$work/quit.out" 2>&1 || status=$?
if [ $status = 0 ] && wait_for 20 bash -c "! kill -0 $first 2> /dev/null" && no_work_files &&
  grep -q "Vardale stopped" "$log"; then
  pass "--quit closes the running one as Close Vardale does (work files removed)"
else
  fail "--quit closes the running one (status $status: $(tr -d '\r' < "$work/quit.out"); $(ls "$work/out"))"
fi
first=""

# ---------------------------------------------------------------- the values' types
echo "    reg query HKCU\\Vardale /s:"
reg query 'HKCU\Vardale' /s | sed '/^$/d; s/^/    /'
if ! reg query 'HKCU\Vardale' /s | grep -E '^ +[A-Za-z]+ +REG_' | grep -vq ' REG_SZ '; then
  pass "every value of HKCU\\Vardale is REG_SZ"
else
  fail "every value of HKCU\\Vardale is REG_SZ"
fi

# ---------------------------------------------------------------- a value of another type
reg add 'HKCU\Vardale\Settings' /v PollInterval /t REG_DWORD /d 5 /f > /dev/null
status=0
timeout 60 "$wine" "$exe" --headless > "$work/dword.out" 2>&1 || status=$?
if [ $status = 1 ] && grep -q "Invalid data type for 'PollInterval'" "$log"; then
  pass "a REG_DWORD PollInterval ends the start with status 1 and the error in the log"
else
  fail "a REG_DWORD PollInterval ends the start with status 1 (status $status; $(tail -n 2 "$log" 2> /dev/null))"
fi
set_text PollInterval 1

# ---------------------------------------------------------------- a fax converted to PDF
reg add 'HKCU\Vardale\Format' /v TiffOutputType /t REG_SZ /d PDF /f > /dev/null
set_text OutputSuffix pdf
rm -f "$log"
start_first session || fail "the tray program starts headless with PDF (log: $(tail -n 3 "$log" 2> /dev/null))"
cp "$fax" "$work/in/fax2.FAX"
chmod u+w "$work/in/fax2.FAX"
touch -d '-1 minute' "$work/in/fax2.FAX"
if wait_for 60 test -s "$work/out/fax2.pdf" && wait_for 10 test ! -e "$work/in/fax2.FAX" &&
  head -c 5 "$work/out/fax2.pdf" | grep -q '%PDF-'; then
  pass "a fax dropped into the collection folder becomes a PDF"
else
  fail "a fax dropped into the collection folder becomes a PDF ($(ls "$work/out"); $(tail -n 2 "$log" 2> /dev/null))"
fi

# ---------------------------------------------------------------- the end of the session
timeout 60 "$wine" wineboot --end-session > /dev/null 2>&1 || true
if wait_for 20 bash -c "! kill -0 $first 2> /dev/null" && no_work_files; then
  pass "the end of the session closes it as Close Vardale does (work files removed)"
else
  fail "the end of the session closes it ($(ls "$work/out"))"
fi
first=""
# wineboot --end-session ended Wine's own services too: the next user starts them again.

[ $failures = 0 ] || { echo "$failures tray check(s) failed"; exit 1; }

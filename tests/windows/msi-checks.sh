#!/usr/bin/env bash
# The Windows installer under Wine: msiexec /i puts the programs, the help page and the licences
# under Program Files\Vardale, a Start menu entry and the installing user's logon entry; msiexec /x
# takes them all away again and leaves the user's settings (HKEY_CURRENT_USER\Vardale) alone.
#
#   tests/windows/msi-checks.sh MSI
#
# Expects WINEPREFIX and the Wine server to be set up (scripts/build-windows.sh --test does).
set -euo pipefail
msi=$1
wine=${VARDALE_WINE:-/usr/lib/wine/wine64}
failures=0
pass() { printf 'ok     %s\n' "$*"; }
fail() {
  printf 'FAILED %s\n' "$*"
  failures=$((failures + 1))
}
reg() { "$wine" reg "$@" 2> /dev/null | tr -d '\r'; }
winmsi="Z:${msi//\//\\}"
programs="$WINEPREFIX/drive_c/Program Files/Vardale"
expected="bin/vardale-poll-once.exe
bin/vardale.exe
licences/Qt-GPL-3.0-only.txt
licences/Qt-LGPL-3.0-only.txt
licences/Vardale.txt
licences/libjpeg-turbo.txt
licences/libtiff.txt
licences/qpdf.txt
licences/zlib.txt
share/vardale/Vardale.html"
shortcuts() { find "$WINEPREFIX/drive_c" -name Vardale.lnk -path '*Start Menu*'; }
logon() { reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v Vardale | grep -o 'REG_SZ.*'; }

echo "    msiinfo export ... File:"
msiinfo export "$msi" File | tail -n +4 | cut -f3,4 | sed 's/^/    /'

reg add 'HKCU\Vardale\Settings' /v SinglePageSep /t REG_SZ /d - /f > /dev/null
status=0
timeout 300 "$wine" msiexec /i "$winmsi" /qn || status=$?
listed=$(cd "$programs" 2> /dev/null && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
if [ $status = 0 ] && [ "$listed" = "$expected" ]; then
  pass "msiexec /i puts the programs, the help page and the licences under Program Files\\Vardale"
else
  fail "msiexec /i (status $status) puts its files under Program Files\\Vardale: $listed"
fi
if [ -n "$(shortcuts)" ]; then pass "a Start menu entry"; else fail "a Start menu entry"; fi
if [ "$(logon)" = 'REG_SZ    "C:\Program Files\Vardale\bin\vardale.exe"' ]; then
  pass "the tray program starts at logon for the installing user"
else
  fail "the tray program starts at logon for the installing user ($(logon))"
fi

status=0
timeout 300 "$wine" msiexec /x "$winmsi" /qn || status=$?
if [ $status = 0 ] && [ ! -e "$programs" ] && [ -z "$(shortcuts)" ] && [ -z "$(logon)" ]; then
  pass "msiexec /x takes the files, the Start menu entry and the logon entry away"
else
  fail "msiexec /x (status $status) takes everything away: $(find "$programs" 2> /dev/null | head -3) $(shortcuts) $(logon)"
fi
if reg query 'HKCU\Vardale\Settings' /v SinglePageSep | grep -q 'REG_SZ *-$'; then
  pass "the user's settings stay"
else
  fail "the user's settings stay"
fi
reg delete 'HKCU\Vardale' /f > /dev/null || true

[ $failures = 0 ] || { echo "$failures installer check(s) failed"; exit 1; }

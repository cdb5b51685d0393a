#!/usr/bin/env bash
# Checks one part of an installed tree with the tools a distribution checks it with.
# Usage: check-installed.sh CHECK ROOT PREFIX
#   CHECK: desktop-entries | metainfo | manual-pages | user-service | icons
#   ROOT:  the folder installed into (DESTDIR, or an unpacked package); PREFIX: the prefix inside it.
set -euo pipefail
check="$1" root="$2" prefix="$3"
dir="$root$prefix"
app="${VARDALE_APP_ID:?VARDALE_APP_ID names the application ID}"

fail() { echo "FAIL: $*" >&2; exit 1; }
need() { command -v "$1" > /dev/null || fail "$1 is missing (scripts/install-deps.sh installs it)"; }

case "$check" in
  desktop-entries)
    need desktop-file-validate
    # The validator exits 0 on warnings and hints too: anything it says is a failure.
    for f in "$dir/share/applications/$app.desktop" "$dir/share/vardale/vardale-autostart.desktop"; do
      [ -f "$f" ] || fail "$f is missing"
      out=$(desktop-file-validate "$f" 2>&1) || fail "$f: $out"
      [ -z "$out" ] || fail "$f: $out"
      grep -qx "Icon=$app" "$f" || fail "$f does not name the icon $app"
    done
    ;;
  metainfo)
    need appstreamcli
    f="$dir/share/metainfo/$app.metainfo.xml"
    [ -f "$f" ] || fail "$f is missing"
    appstreamcli validate --no-net --pedantic "$f"
    # The launchable and the icon it names must be installed beside it.
    [ -f "$dir/share/applications/$app.desktop" ] || fail "the launchable $app.desktop is missing"
    [ -f "$dir/share/icons/hicolor/scalable/apps/$app.svg" ] || fail "the icon $app.svg is missing"
    ;;
  manual-pages)
    need groff
    for page in vardale vardale-poll-once; do
      f="$dir/share/man/man1/$page.1.gz"
      [ -f "$f" ] || fail "$f is missing"
      out=$(zcat "$f" | groff -t -ww -z -man 2>&1) || fail "$page(1): groff failed: $out"
      [ -z "$out" ] || fail "$page(1): $out"
      text=$(zcat "$f" | groff -t -man -Tutf8 -P-cbou 2>/dev/null)
      for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES; do
        grep -qx "$section" <<< "$text" || fail "$page(1) has no $section section"
      done
    done
    ;;
  user-service)
    unit="$dir/lib/systemd/user/vardale.service"
    [ -f "$unit" ] || fail "$unit is missing"
    grep -qx "ExecStart=$prefix/bin/vardale --headless" "$unit" || fail "$unit does not start $prefix/bin/vardale --headless"
    if ! command -v systemd-analyze > /dev/null; then
      echo "systemd-analyze is missing: the unit is not verified"; exit 77
    fi
    # The user manager's checks need a runtime folder, not a running manager. The
    # program it starts is looked for where the tree lies now, the manual page named
    # as its documentation in the tree's own manual pages.
    tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
    sed "s#^ExecStart=$prefix/#ExecStart=$dir/#" "$unit" > "$tmp/vardale.service"
    mkdir -m 700 "$tmp/run"
    out=$(XDG_RUNTIME_DIR="$tmp/run" MANPATH="$dir/share/man" \
          systemd-analyze --user verify "$tmp/vardale.service" 2>&1) && rc=0 || rc=$?
    if grep -q "Failed to initialize manager\|Failed to lookup RuntimeDirectory" <<< "$out"; then
      echo "systemd-analyze cannot run here: $out"; exit 77
    fi
    # It exits 0 on keys it ignores: anything it says is a failure.
    [ "$rc" = 0 ] && [ -z "$out" ] || fail "systemd-analyze verify: $out"
    ;;
  icons)
    need file
    [ -f "$dir/share/icons/hicolor/scalable/apps/$app.svg" ] || fail "the scalable icon is missing"
    for size in 16 22 24 32 48 64 128 256; do
      f="$dir/share/icons/hicolor/${size}x${size}/apps/$app.png"
      [ -f "$f" ] || fail "$f is missing"
      file -b "$f" | grep -q "PNG image data, $size x $size," || fail "$f is not $size x $size: $(file -b "$f")"
    done
    ;;
  *)
    fail "unknown check $check"
    ;;
esac
echo "ok: $check"

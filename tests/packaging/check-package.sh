#!/usr/bin/env bash
# Builds the Debian packages with scripts/package.sh and checks them as a distribution would.
# Usage: check-package.sh CHECK SOURCE_DIR WORK_DIR
#   build:        package.sh into WORK_DIR; the files it makes, the binary package's contents
#                 and fields, the checks of check-installed.sh on the unpacked tree, the debug
#                 symbols, and a conversion of a corpus fax (env VARDALE_CORPUS) by the unpacked
#                 vardale-poll-once. Nothing is installed into the machine's own system.
#   lintian:      lintian on the .changes (source and binaries), pedantic: no error or warning.
#   autopkgtest:  the source package's tests against the built .deb, installed into this
#                 machine by the null runner (root only; purged again unless it was installed).
#   reproducible: a second build from the same tree without ccache, under umask 0002 and
#                 another time zone (nocheck) gives the same .deb, -dbgsym and source bytes.
# Every check but build reads what build left in WORK_DIR.
set -euo pipefail
check="$1" src="$2" work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
app="${VARDALE_APP_ID:?VARDALE_APP_ID names the application ID}"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
finish() { [ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }; echo "ok: $check"; }

upstream=$(sed -n 's/^project(Vardale VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
deb="$work/vardale_${version}_$arch.deb"
dbgsym="$work/vardale-dbgsym_${version}_$arch.deb"
changes="$work/vardale_${version}_$arch.changes"
dsc="$work/vardale_$version.dsc"

case "$check" in
  build)
    start=$SECONDS
    # As on a developer's machine: ccache installed and set up; the package build must not use it.
    CCACHE_BASEDIR="$work" CCACHE_NOHASHDIR=1 "$src/scripts/package.sh" "$work"
    echo "package.sh took $((SECONDS - start)) s"
    for f in "$work/vardale_$upstream.orig.tar.xz" "$dsc" "$work/vardale_$version.debian.tar.xz" \
             "$deb" "$dbgsym" "$work/vardale_${version}_$arch.buildinfo" "$changes"; do
      [ -f "$f" ] || fail "$f was not made"
    done
    [ "$failures" = 0 ] || exit 1
    # The build ran the fast tests, and compiled without the compiler cache.
    grep -q 'tests passed' "$work/vardale_${version}_$arch.build" || fail "the build's test step did not run"
    ! grep -q 'ccache' "$work/vardale_${version}_$arch.build" || fail "the build compiled through ccache"

    # The source package holds no build output and no test corpus.
    if tar -tJf "$work/vardale_$upstream.orig.tar.xz" | grep -E "^vardale-$upstream/(debian|build[^/]*|shared)/"; then
      fail "the upstream tarball holds debian/, a build folder or the corpus"
    fi

    # The files a user of the package relies on, in their Debian places.
    contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}' | sed 's#^\./#/#')
    for path in \
        /usr/bin/vardale /usr/bin/vardale-poll-once \
        /usr/share/vardale/Vardale.html /usr/share/vardale/vardale-autostart.desktop \
        /usr/share/applications/$app.desktop /usr/share/metainfo/$app.metainfo.xml \
        /usr/share/icons/hicolor/scalable/apps/$app.svg \
        /usr/share/icons/hicolor/16x16/apps/$app.png /usr/share/icons/hicolor/256x256/apps/$app.png \
        /usr/lib/systemd/user/vardale.service \
        /usr/share/man/man1/vardale.1.gz /usr/share/man/man1/vardale-poll-once.1.gz \
        /usr/share/doc/vardale/copyright /usr/share/doc/vardale/changelog.gz \
        /usr/share/doc/vardale/changelog.Debian.gz /usr/share/lintian/overrides/vardale; do
      grep -qx "$path" <<< "$contents" || fail "the package lacks $path"
    done
    outside=$(grep -v -e '^/usr/' -e '^/$' <<< "$contents" || true)
    [ -z "$outside" ] || fail "the package installs outside /usr: $outside"

    [ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "package version is not $version"
    grep -q '^Depends:.*libtiff6' <<< "$(dpkg-deb --field "$deb")" || fail "the dependencies were not computed from the binaries"

    root=$(mktemp -d); trap 'rm -rf "$root"' EXIT
    dpkg -x "$deb" "$root/tree"
    dpkg -x "$dbgsym" "$root/dbgsym"
    for program in vardale vardale-poll-once; do
      f="$root/tree/usr/bin/$program"
      file -b "$f" | grep -q ', stripped' || fail "$f is not stripped"
      id=$(file -b "$f" | sed -n 's/.*BuildID\[sha1\]=\([0-9a-f]*\).*/\1/p')
      [ -f "$root/dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] || fail "the -dbgsym package lacks $program's symbols ($id)"
    done
    cmp -s "$root/tree/usr/share/doc/vardale/copyright" "$src/debian/copyright" ||
      fail "the package's copyright file is not debian/copyright"
    for part in desktop-entries metainfo manual-pages user-service icons; do
      rc=0; "$here/check-installed.sh" "$part" "$root/tree" /usr || rc=$?
      [ "$rc" = 0 ] || [ "$rc" = 77 ] || fail "$part on the package's tree"
    done

    # The unpacked one-poll driver converts a G3 fax from the corpus into Group 4.
    corpus="${VARDALE_CORPUS:?VARDALE_CORPUS names the corpus folder}"
    mkdir -p "$root/in" "$root/out"
    cp "$corpus/image-tiff/fax2d.tif" "$root/in/fax2d.FAX"
    # Older than the two seconds a source must rest before it is taken.
    touch -d '1 minute ago' "$root/in/fax2d.FAX"
    out=$("$root/tree/usr/bin/vardale-poll-once" "$root/in" "$root/out" --type Group4) || fail "vardale-poll-once exited $?"
    [ "$out" = "fax2d.FAX 0" ] || fail "vardale-poll-once printed '$out'"
    [ ! -e "$root/in/fax2d.FAX" ] || fail "the source was not deleted"
    tiffinfo "$root/out/fax2d.tif" 2>/dev/null | grep -q 'Compression Scheme: CCITT Group 4' || fail "no Group 4 output"
    ;;

  lintian)
    out=$(lintian --pedantic --display-info --display-experimental --fail-on none "$changes" 2>&1) || fail "lintian did not run"
    echo "$out"
    tags=$(grep -E '^[EW]: ' <<< "$out" || true)
    [ -z "$tags" ] || fail "lintian reports errors or warnings"
    ;;

  autopkgtest)
    if [ "$(id -u)" != 0 ]; then
      echo "SKIP: autopkgtest's null runner installs the package into this machine, which needs root"
      exit 77
    fi
    installed_before=$(dpkg-query -W -f='${Status}' vardale 2>/dev/null | grep -c 'install ok installed' || true)
    rc=0
    rm -rf "$work/autopkgtest"
    autopkgtest --output-dir="$work/autopkgtest" "$deb" "$dsc" -- null || rc=$?
    # Installed by apt, the package enabled the user service for no one: each user does.
    wants=/etc/systemd/user/default.target.wants/vardale.service
    [ ! -e "$wants" ] && [ ! -L "$wants" ] || fail "installing the package enabled the service for every user ($wants)"
    if [ "$installed_before" = 0 ]; then
      dpkg --purge vardale > /dev/null || fail "vardale could not be purged after the tests"
    fi
    # 0: all passed; 2: some skipped, none failed; 8: no tests (a failure here too).
    [ "$rc" = 0 ] || fail "autopkgtest exited $rc"
    ;;

  reproducible)
    # From the same tree again, in another folder, as a distribution's builder would: no
    # compiler cache (a ccache that fails if called comes first in PATH), umask 0002, another
    # time zone and locale, and without the test step (nocheck must not change the binaries).
    again="$work/again"
    nocache="$work/no-ccache"
    mkdir -p "$nocache"
    printf '#!/bin/sh\necho "ccache called: $*" >&2\nexit 1\n' > "$nocache/ccache"
    chmod +x "$nocache/ccache"
    start=$SECONDS
    (umask 0002
     env -u CCACHE_DIR -u CCACHE_BASEDIR -u CCACHE_NOHASHDIR PATH="$nocache:$PATH" \
         TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" \
         "$src/scripts/package.sh" "$again" > /dev/null)
    echo "second build (no ccache, umask 0002, TZ=Pacific/Kiritimati, nocheck) took $((SECONDS - start)) s"
    for f in "$deb" "$dbgsym" "$work/vardale_$version.debian.tar.xz" "$work/vardale_$upstream.orig.tar.xz"; do
      if cmp "$f" "$again/$(basename "$f")"; then
        echo "same bytes: $(basename "$f") ($(stat -c %s "$f") bytes, sha256 $(sha256sum < "$f" | cut -d' ' -f1))"
      else
        fail "$(basename "$f") differs between the two builds"
      fi
    done
    ;;

  *)
    echo "unknown check $check" >&2; exit 2
    ;;
esac
finish

#!/usr/bin/env bash
# Builds the Debian package with scripts/package.sh and checks it as a distribution would:
# its contents, lintian, the checks of check-installed.sh on the unpacked tree, and a conversion
# by the unpacked vardale-poll-once. Nothing is installed into the machine's own system.
# Usage: check-package.sh SOURCE_DIR WORK_DIR (env VARDALE_CORPUS: the corpus folder)
set -euo pipefail
src="$1" work="$2"
corpus="${VARDALE_CORPUS:?VARDALE_CORPUS names the corpus folder}"
here="$(cd "$(dirname "$0")" && pwd)"
app="${VARDALE_APP_ID:?VARDALE_APP_ID names the application ID}"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

version=$(sed -n 's/^project(Vardale VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
deb="$work/build/vardale_${version}_amd64.deb"
rm -f "$deb"
"$src/scripts/package.sh" "$work/build"
[ -f "$deb" ] || { echo "FAIL: $deb was not made" >&2; exit 1; }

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
    /usr/share/doc/vardale/copyright /usr/share/doc/vardale/changelog.gz; do
  grep -qx "$path" <<< "$contents" || fail "the package lacks $path"
done
outside=$(grep -v '^/usr/' <<< "$contents" || true)
[ -z "$outside" ] || fail "the package installs outside /usr: $outside"

# The version the package takes from the project, and the changelog's newest entry agrees.
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "package version is not $version"
changelog_version=$(dpkg-parsechangelog -l "$src/packaging/changelog" -S Version)
[ "$changelog_version" = "$version" ] || fail "packaging/changelog's newest entry is $changelog_version, the project is $version"
metainfo_version=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$src/packaging/metainfo.xml.in" | head -1)
[ "$metainfo_version" = "$version" ] || fail "the metainfo's newest release is $metainfo_version, the project is $version"
grep -q '^Depends:.*libtiff6' <<< "$(dpkg-deb --field "$deb")" || fail "the dependencies were not computed from the binaries"

lintian_out=$(lintian --pedantic --display-info "$deb" 2>&1) || true
echo "$lintian_out"
errors=$(grep '^E: ' <<< "$lintian_out" || true)
[ -z "$errors" ] || fail "lintian reports errors"

root=$(mktemp -d); trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root/tree"
for f in "$root/tree/usr/bin/vardale" "$root/tree/usr/bin/vardale-poll-once"; do
  file -b "$f" | grep -q ', stripped' || fail "$f is not stripped"
done
for check in desktop-entries metainfo manual-pages user-service icons; do
  rc=0; "$here/check-installed.sh" "$check" "$root/tree" /usr || rc=$?
  [ "$rc" = 0 ] || [ "$rc" = 77 ] || fail "$check on the package's tree"
done

# The unpacked one-poll driver converts a G3 fax from the corpus into Group 4.
mkdir -p "$root/in" "$root/out"
cp "$corpus/image-tiff/fax2d.tif" "$root/in/fax2d.FAX"
# Older than the two seconds a source must rest before it is taken.
touch -d '1 minute ago' "$root/in/fax2d.FAX"
out=$("$root/tree/usr/bin/vardale-poll-once" "$root/in" "$root/out" --type Group4) || fail "vardale-poll-once exited $?"
[ "$out" = "fax2d.FAX 0" ] || fail "vardale-poll-once printed '$out'"
[ ! -e "$root/in/fax2d.FAX" ] || fail "the source was not deleted"
tiffinfo "$root/out/fax2d.tif" 2>/dev/null | grep -q 'Compression Scheme: CCITT Group 4' || fail "no Group 4 output"

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "ok: $deb"

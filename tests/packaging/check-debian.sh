#!/usr/bin/env bash
# Checks that the Debian packaging agrees with the project: one version (project() in
# CMakeLists.txt) in debian/changelog, the upstream changelog and the metainfo; the licence
# in debian/copyright as the build writes it from LICENSE; a reason above every lintian override.
# Usage: check-debian.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src="$1" build="$2"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

version=$(sed -n 's/^project(Vardale VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || fail "no version in project()"
debian=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
# Upstream version and Debian revision, no epoch: 3.1.0-1.
[[ "$debian" =~ ^${version//./\\.}-[0-9]+$ ]] || fail "debian/changelog's newest entry is $debian, the project is $version"
upstream_changelog=$(dpkg-parsechangelog -l "$src/packaging/changelog" -S Version)
[ "$upstream_changelog" = "$version" ] || fail "packaging/changelog's newest entry is $upstream_changelog, the project is $version"
metainfo=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$src/packaging/metainfo.xml.in" | head -1)
[ "$metainfo" = "$version" ] || fail "the metainfo's newest release is $metainfo, the project is $version"

# debian/copyright holds, word for word, every paragraph of the copyright file the build
# writes from LICENSE (the header, the holder, the licence's terms), and adds what is
# licensed otherwise.
missing=$(awk 'BEGIN { RS = "" } NR == FNR { have[$0] = 1; next } !($0 in have) { print; print "" }' \
          "$src/debian/copyright" "$build/packaging/copyright")
[ -z "$missing" ] || fail "debian/copyright lacks what the build writes from LICENSE:"$'\n'"$missing"

# Every override says why, in a comment right above it.
for f in "$src"/debian/*lintian-overrides "$src"/debian/source/lintian-overrides; do
  [ -f "$f" ] || continue
  awk -v f="$f" '
    /^[[:space:]]*$/ { why = 0; next }
    /^#/ { why = 1; next }
    !why { printf "FAIL: %s:%d: an override without its reason: %s\n", f, NR, $0; bad = 1 }
    END { exit bad }' "$f" >&2 || failures=$((failures + 1))
done

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "ok: debian/ agrees with version $version"

#!/usr/bin/env bash
# Makes Vardale's Debian source package from the tracked files and builds its binary
# packages from it with dpkg-buildpackage, as a distribution's builder would.
# Usage: scripts/package.sh [WORK_DIR]   (build-package/ unless given)
# Leaves in WORK_DIR: vardale_<version>.orig.tar.xz, vardale_<version>-<revision>.dsc and
# .debian.tar.xz, the binary packages vardale_..._amd64.deb and vardale-dbgsym_..._amd64.deb,
# the .buildinfo, the .changes and the build's log (.build). DEB_BUILD_OPTIONS is passed on
# (nocheck leaves out the build's test step); VARDALE_JOBS sets the parallel jobs (nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

work="${1:-build-package}"
mkdir -p "$work"
work=$(cd "$work" && pwd)

# The version lives in project(); debian/changelog adds the Debian revision to it.
upstream=$(sed -n 's/^project(Vardale VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
version=$(dpkg-parsechangelog -S Version)
if [ "${version%-*}" != "$upstream" ]; then
  echo "debian/changelog's newest entry is $version; the project's version is $upstream" >&2
  exit 1
fi
source_dir="$work/vardale-$upstream"
rm -rf "$source_dir" "$work"/vardale_* "$work"/vardale-dbgsym_*

# The upstream tarball: every tracked file but debian/, with fixed order, owners, modes and
# times (the changelog's), so that the same tree gives the same bytes.
stamp=$(dpkg-parsechangelog -S Timestamp)
git ls-files -z -- . ':!:debian' |
  tar --create --null --files-from=- --sort=name --format=gnu --mtime="@$stamp" \
      --owner=0 --group=0 --numeric-owner --mode='u+rw,go=rX,go-w' \
      --transform="s,^,vardale-$upstream/," |
  xz -6 -T1 > "$work/vardale_$upstream.orig.tar.xz"
tar -xf "$work/vardale_$upstream.orig.tar.xz" -C "$work"
git ls-files -z -- debian | tar --create --null --files-from=- | tar -x -C "$source_dir"

# The compiler cache outlives the build: debhelper gives the build a home of its own, so
# the cache folder is named here, and paths under the work folder hash alike wherever it is.
if command -v ccache > /dev/null; then
  CCACHE_DIR="${CCACHE_DIR:-$(ccache --get-config cache_dir)}"
  export CCACHE_DIR CCACHE_BASEDIR="$work"
fi

# Source and binaries, unsigned; the log goes beside them as debuild's would.
log="$work/vardale_${version}_$(dpkg-architecture -q DEB_HOST_ARCH).build"
(cd "$source_dir" && dpkg-buildpackage -us -uc -j"${VARDALE_JOBS:-$(nproc)}") > "$log" 2>&1 || {
  tail -n 60 "$log" >&2
  echo "dpkg-buildpackage failed; the whole log is $log" >&2
  exit 1
}
ls -1 "$work"/vardale_* "$work"/vardale-dbgsym_*

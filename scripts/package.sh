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
scripts/install-deps.sh package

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

# The upstream tarball (fixed bytes for the same tree), and debian/ beside it in the same
# modes whatever the umask, so that dpkg-source packs the same .debian.tar.xz.
umask 022
scripts/make-orig-tarball.sh "$work" > /dev/null
tar -xf "$work/vardale_$upstream.orig.tar.xz" -C "$work"
git ls-files -z -- debian | tar --create --null --files-from=- --mode='u+rw,go=rX,go-w' | tar -x -C "$source_dir"

# Source and binaries, unsigned; the log goes beside them as debuild's would.
log="$work/vardale_${version}_$(dpkg-architecture -q DEB_HOST_ARCH).build"
(cd "$source_dir" && dpkg-buildpackage -us -uc -j"${VARDALE_JOBS:-$(nproc)}") > "$log" 2>&1 || {
  tail -n 60 "$log" >&2
  echo "dpkg-buildpackage failed; the whole log is $log" >&2
  exit 1
}
ls -1 "$work"/vardale_* "$work"/vardale-dbgsym_*

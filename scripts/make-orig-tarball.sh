#!/usr/bin/env bash
# Writes Vardale's upstream tarball, vardale_<version>.orig.tar.xz, into WORK_DIR: every tracked
# file but debian/ and the repository's own housekeeping (.ci/, .clang-format, .gitignore), with
# fixed order, owners, modes and times (debian/changelog's), so that the same tree gives the
# same bytes whatever the umask or time zone. Prints the tarball's path.
# Usage: scripts/make-orig-tarball.sh WORK_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(cd "${1:?usage: make-orig-tarball.sh WORK_DIR}" && pwd)
upstream=$(sed -n 's/^project(Vardale VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
stamp=$(dpkg-parsechangelog -S Timestamp)
tarball="$work/vardale_$upstream.orig.tar.xz"
git ls-files -z -- . ':!:debian' ':!:.ci' ':!:.clang-format' ':!:.gitignore' |
  LC_ALL=C TZ=UTC tar --create --null --files-from=- --sort=name --format=gnu --mtime="@$stamp" \
      --owner=0 --group=0 --numeric-owner --mode='u+rw,go=rX,go-w' \
      --transform="s,^,vardale-$upstream/," |
  xz -6 -T1 > "$tarball"
echo "$tarball"

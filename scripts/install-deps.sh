#!/usr/bin/env bash
# Installs the Debian packages that a job on Vardale needs, if missing.
# Usage: scripts/install-deps.sh [--print | --simulate] [JOB...]
#   run       build and run the two programs (scripts/run.sh)
#   build     run, and build the tests (scripts/build.sh)
#   package   build the Debian packages and check them (scripts/package.sh)
#   windows   the cross build and its tests under Wine (scripts/build-windows.sh)
#   test      everything the whole suite runs (scripts/test.sh): build, package, windows
#   x         the screenshots under a virtual display (docs/take-screenshots.sh)
#   bench     build, and the other ways the benchmarks compare with (bench/ocr_bench.sh)
# Without a job: test. VARDALE_WITH_X=1 adds x.
#   --print     prints the packages the jobs need, one a line, and installs nothing
#   --simulate  prints what apt-get would install here (apt-get -s), and installs nothing
set -euo pipefail

mode=install
case "${1:-}" in
  --print | --simulate) mode=${1#--}; shift ;;
esac
jobs=("$@")
[ ${#jobs[@]} -gt 0 ] || jobs=(test)
[ "${VARDALE_WITH_X:-0}" = 1 ] && jobs+=(x)

# What each job needs beyond the jobs it builds on.
# Tesseract's library for the text recognition; its English data and the DejaVu faces the
# recognition tests draw their faxes with; bindfs, the second view of a folder through which
# the job tests see the collection folder as another mount.
run=(build-essential cmake ninja-build pkg-config
     libtiff-dev libqpdf-dev zlib1g-dev libspdlog-dev libtesseract-dev
     qt6-base-dev qt6-base-dev-tools libgl-dev)
build=(ccache libgtest-dev libtiff-tools qpdf poppler-utils python3
       scdoc groff-base file appstream desktop-file-utils systemd
       tesseract-ocr-eng fonts-dejavu-core bindfs strace)
package=(dpkg-dev debhelper lintian autopkgtest)
# The cross compiler, zlib, Wine, the sources the Windows build makes its libraries from (and
# dpkg-source to unpack them), zip, and wixl and msiinfo for the installer.
windows=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 googletest libfmt-dev zip dpkg-dev wixl msitools)
x=(xvfb xauth trayer xdotool x11-apps imagemagick openbox)
# hyperfine times the ways in turn; tesseract's own program and ocrmypdf are the two-step ways.
bench=(hyperfine tesseract-ocr ocrmypdf)

packages=()
for job in "${jobs[@]}"; do
  case "$job" in
    run) packages+=("${run[@]}") ;;
    build) packages+=("${run[@]}" "${build[@]}") ;;
    package) packages+=("${run[@]}" "${build[@]}" "${package[@]}") ;;
    windows) packages+=("${run[@]}" "${windows[@]}") ;;
    test) packages+=("${run[@]}" "${build[@]}" "${package[@]}" "${windows[@]}") ;;
    x) packages+=("${x[@]}") ;;
    bench) packages+=("${run[@]}" "${build[@]}" "${bench[@]}") ;;
    *) echo "install-deps.sh: unknown job '$job' (run, build, package, windows, test, x, bench)" >&2; exit 2 ;;
  esac
done
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | LC_ALL=C sort -u)

if [ "$mode" = print ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi
if [ "$mode" = simulate ]; then
  # The packages apt would add, with their dependencies ("Inst NAME (VERSION ..."; an upgrade
  # of an installed one shows its old version in brackets first and is left out).
  apt-get -s -qq install --no-install-recommends "${packages[@]}" | sed -n 's/^Inst \([^ ]*\) (.*/\1/p'
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Builds Qt for Windows (qtbase, static, MinGW-w64 with posix threads) from Debian's own
# qt6-base source, once per machine, into a cache folder outside the clone.
#
#   scripts/build-qt-windows.sh [--print-prefix] [--jobs N]
#
# The source is the version of the host's Qt tools (qt6-base-dev-tools), fetched with
# apt-get source through a private deb-src list made from the machine's own apt sources.
# Debian's moc, rcc and uic serve as the host tools (QT_HOST_PATH=/usr). The result goes to
#   ${XDG_CACHE_HOME:-~/.cache}/vardale/qt6-<source version>-<hash of the options>
# and is reused while its stamp file (written last) is there. --print-prefix prints that
# folder and builds nothing. Configure and build times, wall and CPU, go to its
# build-times.txt; the build's own output to the log file beside the build folder.
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$scripts/.." && pwd)
print_prefix=0
jobs=${VARDALE_JOBS:-2}
while [ $# -gt 0 ]; do
  case "$1" in
  --print-prefix) print_prefix=1; shift ;;
  --jobs) jobs=$2; shift 2 ;;
  *) echo "usage: $0 [--print-prefix] [--jobs N]" >&2; exit 2 ;;
  esac
done

version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null || true)
if [ -z "$version" ]; then
  echo "build-qt-windows.sh: qt6-base-dev-tools is not installed (scripts/install-deps.sh windows)" >&2
  exit 1
fi

# Only what the tray program needs: Core, Gui, Widgets, Network (the local socket), Test,
# the Windows platform plugin and its style. Qt's own copies of zlib, libpng, PCRE2,
# HarfBuzz and double-conversion, so that nothing of the host or of MinGW's tree is taken.
# No tablet: Debian's source comes without the Wintab header. OpenGL stays dynamic (the
# Windows default, nothing to ship): the Windows plugin of this version needs it on.
options=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_openssl=OFF -DINPUT_openssl=no -DFEATURE_ssl=OFF
  -DFEATURE_schannel=OFF -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF
  -DFEATURE_tabletevent=OFF
  -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_freetype=OFF -DFEATURE_fontconfig=OFF
  -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_brotli=OFF -DFEATURE_gssapi=OFF
  -DFEATURE_libproxy=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_pcre2=OFF
  -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_doubleconversion=OFF
)
hash=$(printf '%s\n' "${options[@]}" | sha256sum | cut -c1-8)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/vardale
prefix="$cache/qt6-${version//[:+~]/_}-$hash"
stamp="$prefix/vardale-qt.stamp"
if [ $print_prefix = 1 ]; then
  echo "$prefix"
  exit 0
fi
# The licences the installer ships with Qt (LGPL 3, and the GPL 3 that it builds on).
copy_licences() {
  mkdir -p "$prefix/licences"
  cp "$src/LICENSES/LGPL-3.0-only.txt" "$src/LICENSES/GPL-3.0-only.txt" "$prefix/licences/"
}
work="$cache/qt6-work-$hash"
src="$work/src"
# What the stamp records: the source, the options and the revision of the fixes below. A
# build made before a fix is rebuilt in its work folder (only what the fix touches).
fixes=2
recipe="$version ${options[*]} fixes:$fixes"
if [ -e "$stamp" ] && [ "$(cat "$stamp")" = "$recipe" ]; then
  [ -e "$prefix/licences/LGPL-3.0-only.txt" ] || copy_licences
  exit 0
fi

say() { printf '== %s\n' "$*"; }
"$scripts/install-deps.sh" windows

log="$work/build.log"
mkdir -p "$work"
say "Qt $version for Windows into $prefix (log: $log)"

# ---------------------------------------------------------------- the source
apt_dir="$work/apt"
. "$scripts/deb-src-apt.sh"
if [ ! -e "$work/source.stamp" ]; then
  rm -rf "$src" "$work/download"
  mkdir -p "$work/download"
  deb_src_update
  (cd "$work/download" && apt-get "${apt_opts[@]}" -qq source --download-only "qt6-base=$version" > /dev/null)
  dpkg-source --no-check -x "$work"/download/*.dsc "$src" > /dev/null
  # dpkg-source leaves a copy of the original tarball beside the unpacked tree.
  rm -rf "$work/download" "$work"/qt6-base_*.orig.tar.*
  touch "$work/source.stamp"
fi

# ---------------------------------------------------------------- fixes to the source
# 6.4's Windows platform plugin makes a DirectWrite font database whenever DirectWrite 3 is
# there, while Qt Gui builds that database only with Direct2D: without Direct2D, the link
# of a program fails on QWindowsDirectWriteFontDatabase. The plugin asks for Direct2D too,
# as Qt Gui's own font code does. (Idempotent: the build notices the change.)
sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' \
  "$src/src/plugins/platforms/windows/qwindowsintegration.cpp"

# ---------------------------------------------------------------- configure and build
# Times in seconds: wall, and CPU (user + system of the children).
timed() {
  local label=$1 start cpu0 cpu1
  shift
  start=$(date +%s)
  cpu0=$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)
  "$@" >> "$log" 2>&1 || { echo "build-qt-windows.sh: $label failed; the end of $log:" >&2; tail -n 40 "$log" >&2; return 1; }
  cpu1=$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)
  printf '%s: wall %d s, cpu %d s, load %s\n' "$label" $(($(date +%s) - start)) \
    $(((cpu1 - cpu0) / $(getconf CLK_TCK))) "$(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$work/build-times.txt"
}
build="$work/build"
# A build that stopped goes on where it was; its configure time stays in the times file.
if [ ! -e "$build/build.ninja" ]; then
  rm -rf "$build"
  : > "$log"
  rm -f "$work/build-times.txt"
  timed configure cmake -G Ninja -S "$src" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    "${options[@]}"
fi
timed build cmake --build "$build" --parallel "$jobs"
rm -rf "$prefix"
timed install cmake --install "$build"
copy_licences
cp "$work/build-times.txt" "$prefix/build-times.txt"
echo "$recipe" > "$stamp"
say "Qt for Windows ready: $prefix ($(du -sh "$prefix" | cut -f1))"

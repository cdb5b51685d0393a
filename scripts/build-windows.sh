#!/usr/bin/env bash
# Cross-builds the Windows one-poll driver and the core's tests with MinGW-w64, and runs them under Wine;
# with Qt for Windows, also the tray program (vardale.exe) and the tests of its store and libraries.
#
#   scripts/build-windows.sh [--build-dir DIR] [--test] [--linux-driver PATH] [--with-qt | --without-qt]
#
# Installs what is missing (scripts/install-deps.sh), builds the third-party libraries for
# Windows once into DIR/third-party (libjpeg-turbo, libtiff and qpdf from Debian's source
# packages, zlib from libz-mingw-w64-dev, GoogleTest from Debian's /usr/src/googletest, spdlog
# and fmt header-only), builds vardale-poll-once.exe and the tests into DIR (default build/windows),
# and packs DIR/vardale-poll-once-windows-x86_64.zip. --test then runs the test executables
# and the driver's checks under Wine, comparing the driver with the Linux one given by
# --linux-driver (default build/bin/vardale-poll-once).
# The tray program needs Qt for Windows, which scripts/build-qt-windows.sh builds once per
# machine into the user's cache folder (tens of minutes on two cores). --with-qt builds it
# when it is missing; without the option it is used when it is there already, and the tray
# program is left out otherwise. --without-qt leaves it out in any case.
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$scripts/.." && pwd)
build="$root/build/windows"
run_tests=0
linux_driver="$root/build/bin/vardale-poll-once"
with_qt=auto
while [ $# -gt 0 ]; do
  case "$1" in
  --build-dir) build=$2; shift 2 ;;
  --test) run_tests=1; shift ;;
  --linux-driver) linux_driver=$2; shift 2 ;;
  --with-qt) with_qt=yes; shift ;;
  --without-qt) with_qt=no; shift ;;
  *) echo "usage: $0 [--build-dir DIR] [--test] [--linux-driver PATH] [--with-qt | --without-qt]" >&2; exit 2 ;;
  esac
done
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=${VARDALE_JOBS:-2}
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
tp="$build/third-party"
prefix="$tp/prefix"
stamps="$tp/stamps"
mkdir -p "$tp/src" "$tp/build" "$prefix" "$stamps"

say() { printf '== %s\n' "$*"; }
started=$(date +%s)

"$scripts/install-deps.sh" windows

# ---------------------------------------------------------------- Debian sources
apt_dir="$tp/apt"
. "$scripts/deb-src-apt.sh"
apt_ready=0
prepare_apt() {
  [ $apt_ready = 1 ] && return
  deb_src_update
  apt_ready=1
}

# Fetches and unpacks (with Debian's patches) the newest version of a source package that
# downloads (or the version given, alone), into $tp/src/NAME; prints that version.
fetch_source() {
  local name=$1 only=${2:-} version work versions
  prepare_apt
  versions=$(apt-cache "${apt_opts[@]}" showsrc "$name" | sed -n 's/^Version: //p' | sort -u -r -V)
  [ -z "$only" ] || versions=$only
  for version in $versions; do
    work="$tp/src/$name.download"
    rm -rf "$work" && mkdir -p "$work"
    if (cd "$work" && apt-get "${apt_opts[@]}" -qq source --download-only "$name=$version" > /dev/null 2>&1); then
      rm -rf "$tp/src/$name"
      dpkg-source --no-check -x "$work"/*.dsc "$tp/src/$name" > /dev/null
      rm -rf "$work"
      echo "$version"
      return 0
    fi
    echo "   $name $version does not download, trying an older version" >&2
  done
  echo "no version of the source package $name downloads" >&2
  return 1
}

cross_cmake() {
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DVARDALE_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
}

# ---------------------------------------------------------------- libjpeg-turbo
if [ ! -e "$stamps/libjpeg-turbo" ]; then
  say "libjpeg-turbo for Windows"
  v=$(fetch_source libjpeg-turbo)
  # The static library alone: no SIMD (it would need nasm), no TurboJPEG API, no programs.
  cross_cmake -S "$tp/src/libjpeg-turbo" -B "$tp/build/libjpeg-turbo" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF > /dev/null
  cmake --build "$tp/build/libjpeg-turbo" --parallel "$jobs" --target jpeg-static
  mkdir -p "$prefix/include" "$prefix/lib"
  cp "$tp/build/libjpeg-turbo/libjpeg.a" "$prefix/lib/"
  cp "$tp/build/libjpeg-turbo/jconfig.h" "$tp/src/libjpeg-turbo/jpeglib.h" "$tp/src/libjpeg-turbo/jmorecfg.h" \
    "$tp/src/libjpeg-turbo/jerror.h" "$prefix/include/"
  mkdir -p "$prefix/lib/pkgconfig"
  printf '%s\n' "prefix=$prefix" 'libdir=${prefix}/lib' 'includedir=${prefix}/include' '' 'Name: libjpeg' \
    'Description: libjpeg-turbo, static, for Windows' "Version: ${v#*:}" 'Libs: -L${libdir} -ljpeg' \
    'Cflags: -I${includedir}' > "$prefix/lib/pkgconfig/libjpeg.pc"
  echo "$v" > "$stamps/libjpeg-turbo"
fi

# ---------------------------------------------------------------- libtiff
if [ ! -e "$stamps/tiff" ]; then
  say "libtiff for Windows"
  v=$(fetch_source tiff)
  # The codecs of Debian's Linux build that the converter's sources use: JPEG (also the
  # old style) through libjpeg, Deflate through zlib, and libtiff's built-in ones.
  cross_cmake -S "$tp/src/tiff" -B "$tp/build/tiff" -DBUILD_SHARED_LIBS=OFF \
    -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF \
    -Djpeg=ON -Dold-jpeg=ON -Dzlib=ON -Dlibdeflate=OFF -Djbig=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlerc=OFF \
    -Djpeg12=OFF -DJPEG_INCLUDE_DIR="$prefix/include" -DJPEG_LIBRARY="$prefix/lib/libjpeg.a" > /dev/null
  cmake --build "$tp/build/tiff" --parallel "$jobs"
  cmake --install "$tp/build/tiff" > /dev/null
  echo "$v" > "$stamps/tiff"
fi

# ---------------------------------------------------------------- qpdf
build_qpdf() {
  local v
  # The version of the host's libqpdf-dev, whose library writes the Linux build's PDF files.
  v=$(fetch_source qpdf "$(dpkg-query -W -f='${Version}' libqpdf-dev)")
  # The static library alone, with qpdf's own (native) crypto, and the zlib and libjpeg built
  # above (found through pkg-config): no OpenSSL or GnuTLS, no programs, no documentation.
  # Its configure checks link with "Advapi32", as Windows spells it; MinGW-w64's library is
  # libadvapi32.a, which a case-sensitive file system does not find under that name.
  local libcase="$tp/build/qpdf-libcase"
  rm -rf "$tp/build/qpdf" "$libcase" && mkdir -p "$libcase"
  ln -s "$(x86_64-w64-mingw32-gcc-posix -print-file-name=libadvapi32.a)" "$libcase/libAdvapi32.a"
  cross_cmake -S "$tp/src/qpdf" -B "$tp/build/qpdf" -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
    -DUSE_IMPLICIT_CRYPTO=OFF -DREQUIRE_CRYPTO_NATIVE=ON -DBUILD_DOC=OFF -DINSTALL_MANUAL=OFF \
    -DINSTALL_EXAMPLES=OFF -DCMAKE_REQUIRED_LINK_OPTIONS="-L$libcase" > /dev/null
  cmake --build "$tp/build/qpdf" --parallel "$jobs" --target libqpdf
  rm -rf "$prefix/include/qpdf"
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
  cp -r "$tp/src/qpdf/include/qpdf" "$prefix/include/"
  cp "$tp/build/qpdf/libqpdf/libqpdf.a" "$prefix/lib/"
  # Its native crypto takes random bytes from the system's provider (advapi32).
  printf '%s\n' "prefix=$prefix" 'libdir=${prefix}/lib' 'includedir=${prefix}/include' '' 'Name: libqpdf' \
    'Description: qpdf, static, for Windows' "Version: $(printf '%s' "${v#*:}" | sed 's/-[^-]*$//')" \
    'Requires.private: libjpeg zlib' 'Libs: -L${libdir} -lqpdf' 'Libs.private: -ladvapi32' \
    'Cflags: -I${includedir}' > "$prefix/lib/pkgconfig/libqpdf.pc"
  echo "$v" > "$tp/qpdf.version"
}
if [ ! -e "$stamps/qpdf" ]; then
  say "qpdf for Windows"
  # The cold build's times (wall and CPU, with the load) are kept beside the stamps.
  load=$(cut -d ' ' -f 1-3 /proc/loadavg)
  TIMEFORMAT="%R s wall, %U s user, %S s system CPU"
  { time build_qpdf 2>&4; } 4>&2 2> "$tp/qpdf-build-time.txt"
  unset TIMEFORMAT
  times=$(cat "$tp/qpdf-build-time.txt")
  printf 'qpdf %s for Windows, %s jobs, load %s at the start: %s\n' "$(cat "$tp/qpdf.version")" "$jobs" "$load" \
    "$times" > "$tp/qpdf-build-time.txt"
  cat "$tp/qpdf-build-time.txt"
  cp "$tp/qpdf.version" "$stamps/qpdf"
fi

# ---------------------------------------------------------------- GoogleTest
gtest_version=$(dpkg-query -W -f='${Version}' googletest)
if [ "$(cat "$stamps/googletest" 2>/dev/null)" != "$gtest_version" ]; then
  say "GoogleTest for Windows"
  cross_cmake -S /usr/src/googletest -B "$tp/build/googletest" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON > /dev/null
  cmake --build "$tp/build/googletest" --parallel "$jobs"
  cmake --install "$tp/build/googletest" > /dev/null
  echo "$gtest_version" > "$stamps/googletest"
fi

# ---------------------------------------------------------------- spdlog and fmt, header-only
spdlog_version="$(dpkg-query -W -f='${Version}' libspdlog-dev) $(dpkg-query -W -f='${Version}' libfmt-dev)"
if [ "$(cat "$stamps/spdlog" 2>/dev/null)" != "$spdlog_version" ]; then
  say "spdlog and fmt (header-only)"
  rm -rf "$prefix/include/spdlog" "$prefix/include/fmt" "$prefix/lib/cmake/spdlog"
  mkdir -p "$prefix/include" "$prefix/lib/cmake/spdlog"
  cp -r /usr/include/spdlog /usr/include/fmt "$prefix/include/"
  cat > "$prefix/lib/cmake/spdlog/spdlogConfig.cmake" << 'EOF'
# spdlog and fmt used header-only: Debian's headers, nothing compiled ahead.
if(NOT TARGET spdlog::spdlog)
  add_library(spdlog::spdlog INTERFACE IMPORTED)
  get_filename_component(_spdlog_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
  set_target_properties(spdlog::spdlog PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_spdlog_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS "SPDLOG_HEADER_ONLY;SPDLOG_FMT_EXTERNAL;FMT_HEADER_ONLY")
endif()
EOF
  echo "$spdlog_version" > "$stamps/spdlog"
fi

# ---------------------------------------------------------------- licences
# The licences of the libraries linked into the programs, one text file each, shipped beside
# them: qpdf's notices (of the code it holds from others too) with its Apache licence.
licences="$prefix/share/licences"
rm -rf "$licences" && mkdir -p "$licences"
cp "$tp/src/tiff/LICENSE.md" "$licences/libtiff.txt"
cp "$tp/src/libjpeg-turbo/LICENSE.md" "$licences/libjpeg-turbo.txt"
cp /usr/share/doc/libz-mingw-w64-dev/copyright "$licences/zlib.txt"
{ cat "$tp/src/qpdf/NOTICE.md" && echo && cat "$tp/src/qpdf/LICENSE.txt"; } > "$licences/qpdf.txt"

# ---------------------------------------------------------------- Qt
# Built once per machine outside the clone; its own script says where and keeps times.
qt_prefix=""
if [ $with_qt = yes ]; then
  say "Qt for Windows"
  VARDALE_JOBS=$jobs "$scripts/build-qt-windows.sh"
fi
if [ $with_qt != no ]; then
  candidate=$("$scripts/build-qt-windows.sh" --print-prefix)
  if [ -e "$candidate/vardale-qt.stamp" ]; then
    "$scripts/build-qt-windows.sh"  # built: returns at once, having added what an older run left out
    qt_prefix=$candidate
  fi
fi
third_party_done=$(date +%s)

# ---------------------------------------------------------------- Vardale
if [ -n "$qt_prefix" ]; then
  say "Vardale for Windows, with the tray program (Qt in $qt_prefix)"
  gui=(-DVARDALE_BUILD_GUI=ON -DVARDALE_WINDOWS_QT_PREFIX="$qt_prefix"
       -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
else
  say "Vardale for Windows (the driver alone: no Qt for Windows; --with-qt builds it)"
  # Nothing of an earlier configure with Qt stays in the cache to find it again.
  gui=(-DVARDALE_BUILD_GUI=OFF -UVARDALE_WINDOWS_QT_PREFIX -U 'Qt6*' -U 'QT_HOST_PATH*')
fi
cross_cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_PREFIX_PATH="$prefix${qt_prefix:+;$qt_prefix}" \
  "${gui[@]}" -DVARDALE_BUILD_BENCH=OFF > /dev/null
cmake --build "$build" --parallel "$jobs"

# The driver alone, with its README section, for copying onto a Windows machine.
say "Zip of the driver"
pack="$build/package/vardale-poll-once"
rm -rf "$build/package" && mkdir -p "$pack"
x86_64-w64-mingw32-strip -o "$pack/vardale-poll-once.exe" "$build/bin/vardale-poll-once.exe"
sed -n '/^## Windows/,/^## [^W]/p' "$root/README.md" | sed '$d' | sed 's/$/\r/' > "$pack/README.txt"
cp "$root/LICENSE" "$pack/LICENSE.txt"
mkdir -p "$pack/licences"
for f in "$licences"/*.txt; do sed 's/\r$//; s/$/\r/' "$f" > "$pack/licences/$(basename "$f")"; done
(cd "$build/package" && rm -f ../vardale-poll-once-windows-x86_64.zip &&
  zip -q -X -r ../vardale-poll-once-windows-x86_64.zip vardale-poll-once)
# The installer, with the tray program.
msi=""
if [ -n "$qt_prefix" ]; then
  say "Windows installer (wixl)"
  msi=$("$scripts/package-windows-msi.sh" "$build" "$qt_prefix/licences" | tail -n 1)
fi
built=$(date +%s)
say "built in $((built - started)) s (third-party libraries $((third_party_done - started)) s)"

[ $run_tests = 1 ] || exit 0

# ---------------------------------------------------------------- tests under Wine
# Wine takes Unix file names and arguments as UTF-8 in a UTF-8 locale.
export LC_ALL=C.UTF-8
# Linux's choice of a Qt platform (scripts/test.sh's offscreen) means nothing to Qt for
# Windows, which has no offscreen platform: its tests choose their own.
unset QT_QPA_PLATFORM
export WINEPREFIX="$build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
if [ ! -e "$WINEPREFIX/system.reg" ]; then
  say "Wine prefix"
  "$wine" wineboot -i > /dev/null 2>&1 || true
  "$wineserver" -w
fi
# The tray program and its tests make windows: without a display, Wine's null graphics
# driver takes them (hidden; the end of the session still reaches them).
if [ -n "$qt_prefix" ]; then
  "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f > /dev/null 2>&1
  "$wineserver" -w
fi
# One Wine server for the whole run, with Wine's own services started here: started by
# the first test instead, they would inherit its output and keep ctest waiting for its end.
"$wineserver" -p 2> /dev/null || true  # already running: that one serves
"$wine" cmd /c exit < /dev/null > /dev/null 2>&1 || true
trap '"$wineserver" -k 2> /dev/null || true' EXIT
say "Windows tests (ctest under Wine)"
status=0
ctest --test-dir "$build" --output-on-failure --timeout 900 --parallel "$jobs" || status=1
if [ -n "$qt_prefix" ]; then
  say "Windows tray program: headless under Wine"
  "$root/tests/windows/tray-checks.sh" "$build" || status=1
  say "Windows installer: installed and removed under Wine"
  "$root/tests/windows/msi-checks.sh" "$msi" || status=1
fi
say "Windows driver: corpus and Windows-only cases"
if [ -x "$linux_driver" ]; then
  "$root/tests/windows/driver-checks.sh" "$build" "$linux_driver" || status=1
else
  echo "no Linux driver at $linux_driver to compare with: build it first (scripts/build.sh)" >&2
  status=1
fi
say "tests done in $(($(date +%s) - built)) s"
exit $status

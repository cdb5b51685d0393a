#!/usr/bin/env bash
# Makes the Windows installer, DIR/vardale-VERSION-windows-x86_64.msi, with wixl (msitools) from
# packaging/windows/vardale.wxs: the tray program and the one-poll driver of the Windows build in
# DIR (scripts/build-windows.sh with Qt for Windows), the help page, and the licences of Vardale,
# Qt, libtiff, libjpeg-turbo, zlib and qpdf. Prints the installer's path.
#
#   scripts/package-windows-msi.sh DIR QT_LICENCES_DIR
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$scripts/.." && pwd)
[ $# = 2 ] || { echo "usage: $0 WINDOWS_BUILD_DIR QT_LICENCES_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
qt_licences=$2
version=$(sed -n 's/^project(Vardale VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
files="$build/msi-files"
rm -rf "$files"
mkdir -p "$files/bin" "$files/share/vardale" "$files/licences"
for exe in vardale vardale-poll-once; do
  x86_64-w64-mingw32-strip -o "$files/bin/$exe.exe" "$build/bin/$exe.exe"
done
cp "$root/app/tray/resources/Vardale.html" "$files/share/vardale/"
# Text for Windows' own editors: lines end in CR LF.
text() { sed 's/\r$//; s/$/\r/' "$1" > "$files/licences/$2"; }
text "$root/LICENSE" Vardale.txt
text "$qt_licences/LGPL-3.0-only.txt" Qt-LGPL-3.0-only.txt
text "$qt_licences/GPL-3.0-only.txt" Qt-GPL-3.0-only.txt
# The libraries' licences, as scripts/build-windows.sh gathers them for the zip too.
for f in "$build"/third-party/prefix/share/licences/*.txt; do text "$f" "$(basename "$f")"; done
msi="$build/vardale-$version-windows-x86_64.msi"
rm -f "$msi"
cp "$root/packaging/windows/vardale.wxs" "$files/"
wixl --arch x64 -D Version="$version" -o "$msi" "$files/vardale.wxs"
echo "$msi"

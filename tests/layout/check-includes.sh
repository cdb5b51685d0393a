#!/usr/bin/env bash
# Checks the include rules of the folders (README, section "Layout"):
# what each library may include, POSIX only in platform/, libtiff only in tiff/, Qt and
# spdlog only above the conversion core, and nothing including the programs' folder.
# Usage: check-includes.sh SOURCE_DIR
set -euo pipefail
cd "$1"
failures=0

# Lines of the folder's C++ files (not of its subfolders when shallow) that match the pattern.
includes() {
  local folder="$1" pattern="$2" depth=()
  [ "${3:-}" = shallow ] && depth=(-maxdepth 1)
  find "$folder" "${depth[@]}" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.h.in' \) -print0 |
    xargs -0 grep -HnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($pattern)" || true
}

forbid() {
  local rule="$1" folder="$2" pattern="$3" found
  found=$(includes "$folder" "$pattern" "${4:-}")
  if [ -n "$found" ]; then
    echo "FAIL: $rule:" >&2
    echo "$found" >&2
    failures=$((failures + 1))
  fi
}

posix='unistd\.h|fcntl\.h|pwd\.h|grp\.h|dirent\.h|signal\.h|spawn\.h|poll\.h|termios\.h|sys/'
ours='platform/|imaging/|tiff/|app/'

for folder in imaging tiff ocr app fuzz bench; do
  forbid "no POSIX header outside platform/ ($folder)" "$folder" "$posix"
done
for folder in platform imaging ocr app fuzz; do
  forbid "libtiff only in tiff/ ($folder)" "$folder" 'tiffio\.h|tiff\.h'
done

forbid "platform/ includes nothing of ours but itself" platform 'imaging/|tiff/|app/'
forbid "platform/ includes no Qt" platform 'Q'
forbid "imaging/ includes only platform/" imaging 'tiff/|app/|imaging/qt/' shallow
forbid "imaging/ includes no Qt" imaging 'Q' shallow
forbid "imaging/qt/ includes no TIFF and no app" imaging/qt 'tiff/|app/'
forbid "tiff/ includes nothing of the app" tiff 'app/'
forbid "tiff/ includes no Qt" tiff 'Q'
forbid "ocr/ includes only imaging/ and platform/" ocr 'tiff/|app/|imaging/qt/'
forbid "ocr/ includes no Qt" ocr 'Q'
forbid "Tesseract only in ocr/ (imaging)" imaging 'tesseract/|leptonica/'
forbid "Tesseract only in ocr/ (tiff)" tiff 'tesseract/|leptonica/'
forbid "Tesseract only in ocr/ (app)" app 'tesseract/|leptonica/'

forbid "app/core/ includes no Qt" app/core 'Q'
forbid "app/core/ includes no spdlog" app/core 'spdlog'
forbid "app/core/ includes only core, tiff/, imaging/ and platform/" app/core 'app/(store|tray|programs)/|imaging/qt/'
forbid "app/store/ includes only Qt Core" app/store 'Q(Gui|Widgets|Network|Application|Widget|Image|Painter|Action|Menu|Dialog)'
forbid "app/store/ includes nothing above it" app/store 'app/(tray|programs)/|imaging/qt/'
forbid "app/store/ includes no spdlog" app/store 'spdlog'
forbid "app/tray/ includes no spdlog" app/tray 'spdlog'
forbid "app/tray/ includes nothing of the programs" app/tray 'app/programs/'

# The programs' folder is the top: no library includes from it.
for folder in platform imaging tiff ocr app/core app/store app/tray fuzz bench; do
  forbid "nothing includes app/programs/ ($folder)" "$folder" 'app/programs/'
done

# Each rule above names folders that must exist, or it would pass by finding nothing.
for folder in platform imaging imaging/qt tiff ocr app/core app/store app/tray app/programs; do
  [ -d "$folder" ] || { echo "FAIL: the folder $folder is missing" >&2; failures=$((failures + 1)); }
done

[ "$failures" -eq 0 ] || exit 1
echo "include rules hold"

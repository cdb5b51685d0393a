#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Vardale need, if missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libtiff-dev libtiff-tools
  libqpdf-dev zlib1g-dev qpdf poppler-utils
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libgtest-dev
  scdoc dpkg-dev file lintian appstream desktop-file-utils groff-base systemd
  debhelper autopkgtest
  libspdlog-dev
  # The Windows build (scripts/build-windows.sh): cross compiler, zlib, Wine, the sources
  # it builds from, and zip.
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 googletest libfmt-dev zip
)
if [ "${VARDALE_WITH_X:-0}" = 1 ]; then
  packages+=(xvfb xauth trayer xdotool x11-apps imagemagick openbox)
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

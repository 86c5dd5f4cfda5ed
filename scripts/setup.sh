#!/usr/bin/env bash
# Installs what is missing on Debian 12 and builds the editor (Release) in build/.
# Quick when nothing changed: apt-get runs only for missing packages, cmake builds incrementally.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(
  g++ make cmake pkg-config
  qt6-base-dev qt6-translations-l10n libxcb1-dev
  libsdl2-mixer-dev
  libzip-dev zipcmp zipmerge ziptool libpugixml-dev
  fonts-liberation2 fonts-comic-neue fonts-lato fonts-noto-color-emoji
  xvfb xauth xdotool x11-utils imagemagick openbox faketime
  ibus ibus-libpinyin
  desktop-file-utils
  weston qt6-wayland libwayland-client0
)

"$here/scripts/install-missing.sh" "${packages[@]}"

build="$here/build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j"$(nproc)"

#!/usr/bin/env bash
# Installs what is missing on Debian 12 and builds the editor (Release) in build/.
# Quick when nothing changed: apt-get runs only for missing packages, cmake builds incrementally.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(
  g++ make cmake pkg-config
  qt6-base-dev qt6-translations-l10n
  libsdl2-mixer-dev
  libzip-dev zipcmp zipmerge ziptool libpugixml-dev
  fonts-liberation2 fonts-comic-neue fonts-lato fonts-noto-color-emoji
  xvfb xauth xdotool x11-utils imagemagick openbox faketime
  desktop-file-utils
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build="$here/build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j"$(nproc)"

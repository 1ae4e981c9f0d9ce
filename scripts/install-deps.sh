#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the program need,
# and only those that are missing, so a second run costs a dpkg query and nothing else.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git python3 locales
  qt6-base-dev qt6-image-formats-plugins libqt6network6
  nlohmann-json3-dev libhowardhinnant-date-dev tzdata
  openssl libssl-dev libexiv2-dev libheif-dev libturbojpeg0-dev libfreetype-dev libbz2-dev
  libgtest-dev
  ffmpeg tesseract-ocr tesseract-ocr-eng libimage-exiftool-perl
  imagemagick libheif-examples
  fonts-liberation fonts-crosextra-carlito fonts-dejavu-core fonts-dejavu-extra
  clang libclang-rt-14-dev
)

# The window screenshot (bench/screenshot.sh) also needs a virtual display and a grabber.
if [ "${1:-}" = "--screenshot" ]; then
  PACKAGES+=(xvfb xauth x11-utils)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO=(sudo); else
    echo "These packages are missing and this user cannot install them: ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null

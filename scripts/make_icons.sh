#!/usr/bin/env bash
# Draws the program's icon into assets/: app.png (256 x 256, for the About box) and
# app.ico (16 to 256 px, for the application and its windows). The pictures are made
# from simple shapes by scripts/make_icons.cpp, a small Qt program built here; the
# committed files are its output, so run this after changing the drawing.
#   scripts/make_icons.sh [OUTPUT_FOLDER]      default: assets
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-assets}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck disable=SC2046  # pkg-config's flags are meant to split
g++ -std=c++20 -O1 -fPIC -Wall -Wextra scripts/make_icons.cpp -o "$work/make_icons" $(pkg-config --cflags --libs Qt6Gui)
QT_QPA_PLATFORM=offscreen "$work/make_icons" "$out"
ls -l "$out/app.png" "$out/app.ico"

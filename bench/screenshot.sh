#!/usr/bin/env bash
# Builds Date Weave, starts it on a virtual X display (Xvfb) and saves a PNG picture of
# its window at a first start; prints the picture's path.
#   bench/screenshot.sh [OUTPUT.png]      default: build/screenshot.png
# The first-start picture of bench/window_screenshot.sh, which does the work.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-$PWD/build/screenshot.png}
case $out in /*) ;; *) out=$PWD/$out ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bench/window_screenshot.sh "$work" >/dev/null
mkdir -p "$(dirname "$out")"
cp "$work/first_start.png" "$out"
echo "$out"

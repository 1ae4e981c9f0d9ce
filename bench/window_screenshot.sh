#!/usr/bin/env bash
# Builds Date Weave and saves PNG pictures of its window at a first start under Xvfb:
# the window at its own first-start size, and filling a 1280x720 and a 1920x1080
# screen. Prints the pictures' paths.
#   bench/window_screenshot.sh [OUTPUT_FOLDER]      default: build/screenshots
# Every start gets a settings file of its own in a temporary folder, so the pictures
# show a first start and the user's settings are not touched.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

./scripts/install-deps.sh --screenshot
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target dateweave >/dev/null

out=${1:-$root/build/screenshots}
case $out in /*) ;; *) out=$PWD/$out ;; esac
mkdir -p "$out"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name, screen size, window geometry ("" for the window's own first-start size)
shots=(
  "first_start 1600x1000 "
  "screen_1280x720 1280x720 1280x720+0+0"
  "screen_1920x1080 1920x1080 1920x1080+0+0"
)
for shot in "${shots[@]}"; do
  read -r name screen geometry <<<"$shot"
  rm -f "$work/settings.ini"
  args=("$root/build/app/dateweave")
  [ -n "${geometry:-}" ] && args+=(-geometry "$geometry")
  env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb DATEWEAVE_SETTINGS_INI="$work/settings.ini" \
    DATEWEAVE_NO_UPDATE_CHECK=1 DATEWEAVE_NO_ENCODER_DIALOG=1 LOCALAPPDATA="$work/data" \
    xvfb-run -a -s "-screen 0 ${screen}x24" "$root/bench/window_grab.sh" "$out/$name.png" -- "${args[@]}"
  echo "$out/$name.png"
done

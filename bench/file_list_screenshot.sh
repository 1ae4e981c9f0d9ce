#!/usr/bin/env bash
# Saves PNG pictures of the window under Xvfb with file-list rows in every status
# colour (ready, done, checked, failed, can't read, guessed start ...): the whole
# window and the list alone, and the window with the guessed start selected (the
# Start time card's warning look). Prints the pictures' paths.
#   bench/file_list_screenshot.sh [OUTPUT_FOLDER]      default: build/screenshots
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

./scripts/install-deps.sh --screenshot
cmake -S . -B build >/dev/null
cmake --build build -j 6 --target file_list_demo >/dev/null

out=${1:-$root/build/screenshots}
case $out in /*) ;; *) out=$PWD/$out ;; esac
mkdir -p "$out"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/clips"
clip() {  # name, seconds, extra ffmpeg arguments
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=320x240:r=25 -t "$2" -c:v libx264 -preset ultrafast \
    -pix_fmt yuv420p "${@:3}" "$work/clips/$1"
}
tag=(-metadata creation_time=2026-06-14T09:30:00Z)
clip "01 beach.mp4" 12 "${tag[@]}"
clip "02 harbour.mp4" 5 "${tag[@]}"
clip "03 market.mp4" 7 "${tag[@]}"
clip "04 <b>party & \"friends\" 50%.mp4" 3 "${tag[@]}"
clip "05 train.mp4" 9 "${tag[@]}"
clip "06 long drive along the coast road.mp4" 20 "${tag[@]}"
clip "07 ferry.mp4" 4 "${tag[@]}"
clip "VID_20260314_101500.mp4" 2  # no tag: the start is guessed from the name
head -c 4096 "$work/clips/01 beach.mp4" > "$work/clips/zz truncated.mp4"  # can't be read

env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb DATEWEAVE_SETTINGS_INI="$work/settings.ini" \
  DATEWEAVE_NO_UPDATE_CHECK=1 DATEWEAVE_NO_ENCODER_DIALOG=1 LOCALAPPDATA="$work/data" \
  xvfb-run -a -s "-screen 0 1600x1440x24" "$root/bench/window_grab.sh" "$out/file_list_window.png" --settle 1 --ready "$work/ready" -- \
  "$root/build/tests/app/file_list_demo" "$work/clips" "$work/ready"
# The row whose start was guessed from its name: the card asks to confirm it.
rm -f "$work/ready"
env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb DATEWEAVE_SETTINGS_INI="$work/settings.ini" \
  DATEWEAVE_NO_UPDATE_CHECK=1 DATEWEAVE_NO_ENCODER_DIALOG=1 LOCALAPPDATA="$work/data" \
  xvfb-run -a -s "-screen 0 1600x1440x24" "$root/bench/window_grab.sh" "$out/start_card_warning.png" --settle 1 --ready "$work/ready" -- \
  "$root/build/tests/app/file_list_demo" "$work/clips" "$work/ready" 7
read -r x y w h < "$work/ready"
convert "$out/file_list_window.png" -crop "${w}x${h}+${x}+${y}" +repage "$out/file_list_rows.png"
echo "$out/file_list_window.png"
echo "$out/file_list_rows.png"
echo "$out/start_card_warning.png"

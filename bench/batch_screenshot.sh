#!/usr/bin/env bash
# Saves a PNG picture of the window in the middle of a batch under Xvfb: four clips in
# the list, two of them being stamped, the overall progress and the time estimate in
# the footer. Prints the picture's path.
#   bench/batch_screenshot.sh [OUTPUT_FOLDER]      default: build/screenshots
# The window gets a settings file and a data folder of its own in a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

./scripts/install-deps.sh --screenshot
cmake -S . -B build >/dev/null
cmake --build build -j6 --target batch_window_demo >/dev/null

out=${1:-$root/build/screenshots}
case $out in /*) ;; *) out=$PWD/$out ;; esac
mkdir -p "$out"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=()
for name in beach harbour market station; do
  f="$work/$name.mp4"
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=s=1280x720:r=30" -t 20 -c:v libx264 -preset ultrafast \
    -pix_fmt yuv420p -metadata creation_time=2024-03-14T09:05:07Z "$f"
  files+=("$f")
done

env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb DATEWEAVE_SETTINGS_INI="$work/settings.ini" \
  DATEWEAVE_NO_UPDATE_CHECK=1 DATEWEAVE_NO_ENCODER_DIALOG=1 LOCALAPPDATA="$work/data" \
  xvfb-run -a -s "-screen 0 1600x1000x24" "$root/bench/window_grab.sh" "$out/batch_running.png" \
  --settle 6 --wait-exit -- "$root/build/tests/app/batch_window_demo" --quit-after 9 "${files[@]}"
leftover=$(find "$work" -name '*.part' | wc -l)
echo "$out/batch_running.png"
echo "part files left after the window closed mid-batch: $leftover"

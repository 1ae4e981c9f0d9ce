#!/usr/bin/env bash
# Adds a folder of generated one-second clips to the real window (offscreen) and
# reports: the time until every row is listed, the time until every probe has
# answered, that time against the same number of single
# "ffprobe -show_format -show_streams" runs of the same clips (goal: at most 2.5),
# and the longest stall of the GUI event loop meanwhile (goal: under 100 ms).
#
#   bench/file_list.sh [COUNT]        (default 1000; BUILD=path of the build folder)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build}"
DRIVER="$BUILD/tests/app/file_list_bench"
COUNT="${1:-1000}"
[[ -x "$DRIVER" ]] || { echo "no driver at $DRIVER (build first, or set BUILD)" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/dw_file_list_bench_XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/clips"

echo "making $COUNT one-second clips in $WORK/clips ..."
# A few different clips, copied round-robin: the probe reads each copy afresh.
for i in 0 1 2 3; do
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=s=320x240:r=$((25 + i))" -t 1 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$WORK/base$i.mp4"
done
for n in $(seq -w 1 "$COUNT"); do cp "$WORK/base$((10#$n % 4)).mp4" "$WORK/clips/clip$n.mp4"; done

echo "adding the folder to the window ..."
env QT_QPA_PLATFORM=offscreen DATEWEAVE_SETTINGS_INI="$WORK/settings.ini" DATEWEAVE_NO_UPDATE_CHECK=1 \
  DATEWEAVE_NO_ENCODER_DIALOG=1 LOCALAPPDATA="$WORK/data" "$DRIVER" "$WORK/clips" "$COUNT" > "$WORK/result.txt"
cat "$WORK/result.txt"
probed_ms=$(awk '/^probed_ms/ {print $2}' "$WORK/result.txt")

echo "running $COUNT single ffprobe runs ..."
t0=$(date +%s%N)
for f in "$WORK"/clips/*.mp4; do
  ffprobe -v error -print_format json -show_format -show_streams "$f" > /dev/null
done
t1=$(date +%s%N)
ffprobe_ms=$(( (t1 - t0) / 1000000 ))
echo "ffprobe_ms $ffprobe_ms"
awk -v a="$probed_ms" -v b="$ffprobe_ms" 'BEGIN { if (b > 0) printf "ratio %.2f (goal: at most 2.5)\n", a / b }'

#!/usr/bin/env bash
# Stamping a 24-megapixel JPEG (6000 x 4000) with the test driver against ImageMagick
# burning the same two lines with the same font, size and outline into a JPEG of the
# same quality (95, no chroma subsampling). Goal: our time / ImageMagick's time <= 1.0,
# and our peak memory under 400 MB.
#
#   bench/photo_stamp.sh              (BUILD=path of the build folder, default build/;
#                                      RUNS=timed runs of each, default 3, median shown)
#
# Our time covers the whole command: the probe, the start from EXIF, decoding, drawing,
# encoding with EXIF and ICC, the full decode of the size check and the rename.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build}"
CLI="$BUILD/tests/dw_engine_cli"
RUNS="${RUNS:-3}"
[[ -x "$CLI" ]] || { echo "no test driver at $CLI (build first, or set BUILD)" >&2; exit 1; }
for tool in convert exiftool /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
FONT="$(fc-match -f '%{file}' 'Liberation Sans:bold')"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/dw_photo_bench_XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

# A photo-like picture: smooth colour fields with fine noise, so the encoders have real
# detail to code. Camera EXIF with the capture time.
convert -size 6000x4000 plasma:fractal -attenuate 0.3 +noise Gaussian -quality 92 "$WORK/photo.jpg"
exiftool -q -q -overwrite_original '-DateTimeOriginal=2024:05:06 14:30:05' -Make=Bench -Model=24MP "$WORK/photo.jpg"
echo "source: $(identify -format '%wx%h, %[size]' "$WORK/photo.jpg")"

# The default stamp: "2:30:05 PM" over "May 6, 2024", Arial Bold (Liberation Sans
# Bold here) at the automatic size, a black outline of size/8, 20 px margins.
SIZE=148       # auto_font_size of the default settings for 6000 x 4000
STROKE=18      # size / 8, rounded half to even
TEXT=$'2:30:05 PM\nMay 6, 2024'

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

ours=() peak=()
for ((i = 0; i < RUNS; i++)); do
  rm -rf "$WORK/out"
  /usr/bin/time -f '%e %M' -o "$WORK/time.txt" "$CLI" stamp "$WORK/photo.jpg" --out "$WORK/out" >/dev/null 2>&1
  read -r secs kb <"$WORK/time.txt"
  ours+=("$secs") peak+=("$kb")
done
[[ -f "$WORK/out/photo_stamped.jpg" ]] || { echo "the test driver made no copy" >&2; exit 1; }

theirs=()
for ((i = 0; i < RUNS; i++)); do
  /usr/bin/time -f '%e %M' -o "$WORK/time.txt" convert "$WORK/photo.jpg" -font "$FONT" -pointsize "$SIZE" \
    -gravity southwest -stroke black -strokewidth "$((2 * STROKE))" -fill white -annotate "+$((20 + STROKE))+$((20 + STROKE))" "$TEXT" \
    -stroke none -fill white -annotate "+$((20 + STROKE))+$((20 + STROKE))" "$TEXT" \
    -quality 95 -sampling-factor 1x1 "$WORK/magick.jpg"
  read -r secs kb <"$WORK/time.txt"
  theirs+=("$secs")
done

o="$(printf '%s\n' "${ours[@]}" | median)"
t="$(printf '%s\n' "${theirs[@]}" | median)"
p="$(printf '%s\n' "${peak[@]}" | sort -n | tail -1)"
echo "dw_engine_cli stamp:     ${o} s (runs: ${ours[*]})"
echo "convert -annotate:       ${t} s (runs: ${theirs[*]})"
awk -v o="$o" -v t="$t" 'BEGIN {printf "ratio (ours / theirs):   %.2f (goal <= 1.0)\n", o / t}'
awk -v k="$p" 'BEGIN {printf "our peak memory:         %.0f MB (goal < 400 MB)\n", k / 1024}'
echo "copy: $(exiftool -s3 -YCbCrSubSampling -DateTimeOriginal -Orientation "$WORK/out/photo_stamped.jpg" | tr '\n' ' ')"

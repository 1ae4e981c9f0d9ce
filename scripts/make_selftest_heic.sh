#!/usr/bin/env bash
# Makes assets/selftest.heic, the HEIC sample of the photo self-test: a uniform
# 640 x 480 picture in the colour (90, 140, 200), so that a stamp in its corner shows
# as contrast, whose EXIF says it was taken at 2026:10:16 14:30:05 with the offset
# -04:00 (the instant 2026-10-16 18:30:05 UTC). FFmpeg draws a JPEG, exiftool writes
# the capture time into it, and libheif's heif-enc encodes it as HEVC and carries
# the EXIF over. The committed file is this script's output.
#   scripts/make_selftest_heic.sh [OUTPUT_FILE]      default: assets/selftest.heic
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-assets/selftest.heic}
for tool in ffmpeg exiftool heif-enc; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done
mkdir -p "$(dirname "$out")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "color=c=0x5a8cc8:s=640x480:d=1" \
  -frames:v 1 -q:v 2 "$work/sample.jpg"
exiftool -q -overwrite_original "-DateTimeOriginal=2026:10:16 14:30:05" "-OffsetTimeOriginal=-04:00" \
  "$work/sample.jpg"
heif-enc -q 50 -o "$work/selftest.heic" "$work/sample.jpg" >/dev/null

# The sample is only right when its EXIF says what the self-test expects.
tags=$(exiftool -s3 -DateTimeOriginal -OffsetTimeOriginal -ImageSize "$work/selftest.heic")
expected=$'2026:10:16 14:30:05\n-04:00\n640x480'
if [ "$tags" != "$expected" ]; then
  echo "the HEIC sample came out wrong: $tags" >&2
  exit 1
fi
mv "$work/selftest.heic" "$out"
ls -l "$out"

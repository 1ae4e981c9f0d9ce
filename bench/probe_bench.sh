#!/usr/bin/env bash
# Times the media probe on a one-hour 1080p MP4 against a single ffprobe run of the
# same file. The probe of an ordinary MP4 should cost little more than that one run
# (its main pass plus the 60-packet presentation-time check).
#
#   bench/probe_bench.sh [RUNS]        (default 5 runs each; BUILD=path of the build folder)
#
# The clip is made once per run of this script: ten seconds of 1080p30 H.264, then
# 360 copies joined without re-encoding, so it takes seconds, not an hour.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build}"
CLI="$BUILD/tests/dw_engine_cli"
RUNS="${1:-5}"
[[ -x "$CLI" ]] || { echo "no test driver at $CLI (build first, or set BUILD)" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/dw_probe_bench_XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

echo "making a one-hour 1080p MP4 in $WORK ..."
ffmpeg -nostdin -v error -y -f lavfi -i color=c=gray:s=1920x1080:r=30 -t 10 \
  -c:v libx264 -preset ultrafast -tune stillimage -pix_fmt yuv420p "$WORK/part.mp4"
for _ in $(seq 360); do echo "file 'part.mp4'"; done > "$WORK/list.txt"
ffmpeg -nostdin -v error -y -f concat -safe 0 -i "$WORK/list.txt" -c copy "$WORK/hour.mp4"
CLIP="$WORK/hour.mp4"
echo "clip: $(du -h "$CLIP" | cut -f1), $(ffprobe -v error -show_entries format=duration -of csv=p=0 "$CLIP") s"

# Median wall time in milliseconds of RUNS runs of a command.
median_ms() {
  local times=()
  for _ in $(seq "$RUNS"); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" > /dev/null
    t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

"$CLI" probe "$CLIP" > "$WORK/probe.json"
grep -q '"duration_source":"container"' "$WORK/probe.json" || { echo "unexpected probe result:" >&2; cat "$WORK/probe.json" >&2; exit 1; }

ffprobe_ms=$(median_ms ffprobe -v error -print_format json -show_format -show_streams "$CLIP")
probe_ms=$(median_ms "$CLI" probe "$CLIP")
# Each driver process searches for FFmpeg once (ffmpeg -version); the program does
# that once per session, so it is shown apart.
search_ms=$(median_ms ffmpeg -version)
echo "ffprobe main pass alone:      ${ffprobe_ms} ms (median of $RUNS)"
echo "dw_engine_cli probe:          ${probe_ms} ms (median of $RUNS)"
echo "  of which the FFmpeg search: ~${search_ms} ms (once per process)"
awk -v a="$probe_ms" -v s="$search_ms" -v b="$ffprobe_ms" \
  'BEGIN { if (b > 0) printf "ratio to one ffprobe run: %.2f (without the search: %.2f)\n", a / b, (a - s) / b }'

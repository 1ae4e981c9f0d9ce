#!/usr/bin/env bash
# The window's batch (two files at a time) against the same files stamped one after
# another with dw_engine_cli stamp: four 1080p clips of 20 s. Prints both times, their
# ratio (goal: at most 1.0) and whether the batch's progress ever went backwards.
#   bench/batch.sh [CLIPS] [SECONDS]      defaults: 4 clips of 20 s
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-4}
secs=${2:-20}

cmake -S . -B build >/dev/null
cmake --build build -j6 --target dw_engine_cli batch_bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/one_by_one" "$work/batch"
export LOCALAPPDATA="$work/data"

files=()
for i in $(seq 1 "$n"); do
  f="$work/src/clip$i.mp4"
  # Moving content with sound, as a camera gives it; a recorded start, so nothing asks.
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=s=1920x1080:r=30" -f lavfi -i "sine=f=$((300 + i * 50)):r=48000" \
    -t "$secs" -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p -c:a aac -shortest \
    -metadata creation_time=2024-03-14T09:05:07Z "$f"
  files+=("$f")
done

start=$(date +%s.%N)
for f in "${files[@]}"; do
  build/tests/dw_engine_cli stamp "$f" --out "$work/one_by_one" >/dev/null 2>&1
done
seq_s=$(echo "$(date +%s.%N) - $start" | bc -l)

batch_json=$(build/tests/app/batch_bench --out "$work/batch" "${files[@]}" 2>/dev/null)

batch_s=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["seconds"])' "$batch_json")
echo "clips: $n x ${secs}s 1920x1080 30 fps, $(nproc) processors"
printf 'one after another (dw_engine_cli stamp): %.2f s\n' "$seq_s"
printf 'batch, two at a time (EncodeWorker):     %.2f s\n' "$batch_s"
printf 'ratio batch / one after another:         %.3f\n' "$(echo "$batch_s / $seq_s" | bc -l)"
echo "batch: $batch_json"
echo "copies: $(ls "$work/one_by_one" | grep -c _stamped.mp4) one by one, $(ls "$work/batch" | grep -c _stamped.mp4) batch"

#!/usr/bin/env bash
# Stamps a generated 1080p30 clip of 60 s through run_job (dw_engine_cli stamp) and
# times it against the bare FFmpeg command a user would write by hand for the same
# output: the same drawtext text file and chain, libx264 with the same preset and CRF,
# the same audio handling. Runs alternate. Run by hand: bench/stamp_overhead.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
cmake -S . -B build >/dev/null && cmake --build build -j "$(nproc)" --target dw_engine_cli >/dev/null
cli=$PWD/build/tests/dw_engine_cli
work=$(mktemp -d "${TMPDIR:-/tmp}/dw_bench_XXXXXX")
trap 'rm -rf "$work"' EXIT
export LOCALAPPDATA=$work/appdata

src=$work/clip.mp4
ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=1920x1080:r=30:d=60 -f lavfi -i sine=d=60 \
  -c:v libx264 -preset veryfast -crf 23 -c:a aac "$src"

start=2026-06-14T09:15:58
# The chain run_job uses, with its text files, written into a folder of their own.
mkdir -p "$work/bare"
"$cli" chain "$src" "$start" '{}' --zone UTC > "$work/chain.json"
python3 - "$work/chain.json" "$work/bare" <<'PY'
import json, sys, os
j = json.load(open(sys.argv[1]))
for name, text in j["files"].items():
    open(os.path.join(sys.argv[2], name), "w").write(text)
open(os.path.join(sys.argv[2], "vf.txt"), "w").write(j["chain"])
PY
vf=$(cat "$work/bare/vf.txt")

now() { date +%s.%N; }
bare() {
  (cd "$work/bare" && ffmpeg -hide_banner -nostdin -y -loglevel error -i "$src" -map 0:0 -vf "$vf" \
     -c:v libx264 -preset medium -crf 18 -profile:v high -pix_fmt yuv420p -fps_mode passthrough \
     -map 0:1 -c:a:0 copy -movflags +faststart -f mp4 "$work/bare/out.mp4")
}
job() {
  rm -f "$work"/clip_stamped*.mp4
  "$cli" stamp "$src" --start "$start" --zone UTC 2>/dev/null >/dev/null
}

t_probe0=$(now); "$cli" probe "$src" >/dev/null; t_probe1=$(now)
echo "probe: $(python3 -c "print(f'{$t_probe1-$t_probe0:.3f}')") s"
if "$cli" start "$src" >/dev/null 2>&1; then
  t0=$(now); "$cli" start "$src" >/dev/null; t1=$(now)
  echo "probe + start detection: $(python3 -c "print(f'{$t1-$t0:.3f}')") s"
fi

for i in $(seq "$runs"); do
  t0=$(now); bare; t1=$(now); job; t2=$(now)
  python3 -c "b=$t1-$t0; j=$t2-$t1; print(f'run $i: bare {b:.2f} s, run_job {j:.2f} s, ratio {j/b:.3f}')"
done

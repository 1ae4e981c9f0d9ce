#!/usr/bin/env bash
# Probing and dating a folder of 24-megapixel JPEG photos never decodes their pixels:
# it reads each photo's header and EXIF only. Prints the time per photo and the
# bytes read from each photo file, against the file's size.
#
#   bench/photo_probe.sh [COUNT]       (default 200 photos; BUILD=path of the build folder)
#
# The photos are 6000 x 4000 JPEGs (noise, so they compress like real photos) with a
# capture time, an offset and an orientation written by exiftool. Each probe and
# each start runs in its own test-driver process, as a probe worker would see one
# file; the driver's start-up cost is measured apart (a driver run that reads no
# photo) so the photo's own share shows. Bytes are counted with strace from the reads
# of the photo's own file descriptors (a memory-mapped photo would be reported).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build}"
CLI="$BUILD/tests/dw_engine_cli"
COUNT="${1:-200}"
[[ -x "$CLI" ]] || { echo "no test driver at $CLI (build first, or set BUILD)" >&2; exit 1; }
for tool in convert exiftool; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

WORK="$(mktemp -d "${TMPDIR:-/tmp}/dw_photo_bench_XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

echo "making $COUNT photos of 6000 x 4000 ..."
convert -size 6000x4000 xc:gray +noise Gaussian -quality 90 "$WORK/master.jpg"
exiftool -q -q -overwrite_original '-DateTimeOriginal=2026:10:16 14:30:05' '-OffsetTimeOriginal=-04:00' \
  '-Orientation#=6' "$WORK/master.jpg"
mkdir "$WORK/photos"
for i in $(seq -w 1 "$COUNT"); do cp "$WORK/master.jpg" "$WORK/photos/IMG_$i.jpg"; done
size=$(stat -c %s "$WORK/master.jpg")

now() { date +%s.%N; }
per_ms() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.1f", (b - a) * 1000 / n }'; }

# The driver's own start-up and exit, reading no photo.
t0=$(now)
for f in "$WORK"/photos/*.jpg; do "$CLI" fps-text 25 >/dev/null; done
t1=$(now)
for f in "$WORK"/photos/*.jpg; do "$CLI" probe "$f" >/dev/null; done
t2=$(now)
for f in "$WORK"/photos/*.jpg; do "$CLI" start "$f" >/dev/null; done
t3=$(now)

"$CLI" start "$WORK/photos/IMG_$(seq -w 1 "$COUNT" | head -1).jpg" | sed 's/^/start of the first photo: /'

base=$(per_ms "$t0" "$t1" "$COUNT")
probe=$(per_ms "$t1" "$t2" "$COUNT")
start=$(per_ms "$t2" "$t3" "$COUNT")
echo "photos: $COUNT, each $size bytes (6000 x 4000 JPEG)"
echo "driver start-up alone:         $base ms per run"
echo "probe per photo:               $probe ms (process included)"
echo "probe + start per photo:       $start ms (process included)"

if command -v strace >/dev/null; then
  total=0 max=0 mapped=0
  for f in "$WORK"/photos/*.jpg; do
    strace -qq -f -y -e trace=read,pread64,readv,preadv,mmap -o "$WORK/trace" "$CLI" start "$f" >/dev/null
    n=$(grep -F "<$f>" "$WORK/trace" | grep -E '^[0-9]* *(read|pread64|readv|preadv)\(' |
        sed -n 's/.*= \([0-9][0-9]*\)$/\1/p' | awk '{ s += $1 } END { print s + 0 }')
    grep -F "<$f>" "$WORK/trace" | grep -q 'mmap(' && mapped=$((mapped + 1))
    total=$((total + n))
    [ "$n" -gt "$max" ] && max=$n
  done
  echo "bytes read per photo (probe + start): mean $((total / COUNT)), max $max of $size ($(awk -v m="$max" -v s="$size" 'BEGIN { printf "%.2f", m * 100 / s }')% of the file)"
  echo "photos memory-mapped: $mapped"
else
  echo "strace is not installed: bytes read not counted"
fi

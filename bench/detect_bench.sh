#!/usr/bin/env bash
# Start detection on 4 GB recordings reads only their heads: at most 6 MiB for the
# camcorder date block of an H.264 stream and 1 MiB for a Dahua header, however large
# the file, and nothing at all on a second detection of the same record.
#
#   bench/detect_bench.sh              (BUILD=path of the build folder, default build/)
#
# The files are sparse: a short real recording (an M2TS with the date block, a DHAV
# file written frame by frame) followed by zeros up to 4 GiB, so they cost no disk
# space. Bytes are counted by the test driver from /proc/self/io around each
# detection (child processes are not counted; these sources start none).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build}"
CLI="$BUILD/tests/dw_engine_cli"
[[ -x "$CLI" ]] || { echo "no test driver at $CLI (build first, or set BUILD)" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/dw_detect_bench_XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

# An M2TS (192-byte packets) whose H.264 stream carries the date block 2026-10-16 14:30:05.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=320x240:r=25 -t 2 -c:v libx264 -preset ultrafast \
  -pix_fmt yuv420p -bsf:v "h264_metadata=sei_user_data=17ee8c60-f84d-11d9-8cd6-0800200c9a66+MDPM"$'\x02\x18\x8a\x20\x26\x10\x19\x16\x14\x30\x05' \
  -f mpegts -mpegts_m2ts_mode 1 "$WORK/cam.mts"

# A Dahua recording: one DHAV frame per picture of a raw H.264 stream.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=320x240:r=25 -t 2 -c:v libx264 -preset ultrafast \
  -pix_fmt yuv420p -x264-params aud=1 -f h264 "$WORK/rec.h264"
python3 - "$WORK/rec.h264" "$WORK/rec.dav" <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
aud = b'\x00\x00\x00\x01\x09'
cuts = [i for i in range(len(d)) if d.startswith(aud, i)] + [len(d)]
out = b''
for k in range(len(cuts) - 1):
    au = d[cuts[k]:cuts[k + 1]]
    ext = bytes([0x81, 0, 2, 25, 0x80, 0, 320 // 8, 240 // 8])
    length = 24 + len(ext) + len(au) + 8
    word = 26 << 26 | 10 << 22 | 16 << 17 | 14 << 12 | 30 << 6 | (5 + k // 25)
    out += b'DHAV' + bytes([0xFD if b'\x00\x00\x01\x65' in au else 0xFC, 0, 0, 0])
    out += struct.pack('<IIIH', k, length, word, (k * 40) & 0xFFFF) + bytes([len(ext), 0]) + ext + au
    out += b'dhav' + struct.pack('<I', length)
open(sys.argv[2], 'wb').write(out)
PY

for f in cam.mts rec.dav; do
  cp "$WORK/$f" "$WORK/big_$f"
  truncate -s 4G "$WORK/big_$f"
done

show() {
  python3 -c '
import json, sys
d = json.load(sys.stdin)
print("  %-10s start %s  file %.2f GiB  first detection: %d bytes in %.1f ms  second: %d bytes in %.2f ms" % (
    d["key"], d["start"], d["file_bytes"] / 2**30, d["first_detection_bytes"], d["first_detection_ms"],
    d["second_detection_bytes"], d["second_detection_ms"]))'
}

export DATEWEAVE_TZ="${DATEWEAVE_TZ:-Europe/Berlin}"
echo "camcorder M2TS (probe, then detection):"
"$CLI" start-io "$WORK/cam.mts" | show
echo "camcorder M2TS padded to 4 GiB (record as the probe makes it: mpegts, h264):"
"$CLI" start-io "$WORK/big_cam.mts" mpegts h264 | show
echo "Dahua DHAV (probe, then detection):"
"$CLI" start-io "$WORK/rec.dav" | show
echo "Dahua DHAV padded to 4 GiB (record as the probe makes it: dhav, h264):"
"$CLI" start-io "$WORK/big_rec.dav" dhav h264 | show
echo "limits: 6291456 bytes for the camcorder block, 1048576 for the Dahua header"

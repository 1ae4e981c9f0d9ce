#!/bin/sh
# Runs every byte-reader fuzz target in parallel for SECONDS (default 60) on a small
# seed corpus made here with ffmpeg, and prints each target's last lines.
#   fuzz/run.sh [BUILD_DIR] [SECONDS]
set -eu
build=${1:-build-fuzz}
seconds=${2:-60}
work=$(mktemp -d "${TMPDIR:-/tmp}/dw_fuzz_XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

all="mdpm dhav gpmf srt_log heif_boxes exif_block photo_file photo_metadata manifest"
# TARGETS="heif_boxes exif_block" runs only those.
targets=${TARGETS:-$all}
for t in $all; do mkdir -p "$work/corpus_$t"; done

# Camcorder streams: a raw H.264 stream with a user-data SEI holding the date block
# before its first picture, muxed by ffmpeg with 188- and 192-byte packets.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=64x48:r=25 -t 0.2 -c:v libx264 -preset ultrafast \
  -pix_fmt yuv420p -x264-params aud=1 -bsf:v filter_units=remove_types=6 -f h264 "$work/plain.h264"
python3 - "$work" <<'PY'
import struct, sys
w = sys.argv[1]
d = open(w + '/plain.h264', 'rb').read()
block = bytes.fromhex('17ee8c60f84d11d98cd60800200c9a66') + b'MDPM' + bytes([2, 0x18, 0x8a, 0x20, 0x26, 0x10, 0x19, 0x16, 0x14, 0x30, 0x05])
sei = b'\x00\x00\x01\x06\x05' + bytes([len(block)]) + block + b'\x80'
i = d.find(b'\x00\x00\x01\x65')
open(w + '/crafted.h264', 'wb').write(d[:i] + sei + d[i:])
open(w + '/corpus_mdpm/raw_block', 'wb').write(block)
aud = b'\x00\x00\x00\x01\x09'
cuts = [k for k in range(len(d)) if d.startswith(aud, k)] + [len(d)]
out = b''
for n in range(min(2, len(cuts) - 1)):
    au = d[cuts[n]:cuts[n + 1]][:300]
    ext = bytes([0x81, 0, 2, 25, 0x80, 0, 8, 6])
    length = 24 + len(ext) + len(au) + 8
    word = 26 << 26 | 10 << 22 | 16 << 17 | 14 << 12 | 30 << 6 | 5
    out += b'DHAV' + bytes([0xFD if n == 0 else 0xFC, 0, 0, 0]) + struct.pack('<III', n, length, word)
    out += struct.pack('<H', n * 40) + bytes([len(ext), 0]) + ext + au + b'dhav' + struct.pack('<I', length)
open(w + '/corpus_dhav/two_frames', 'wb').write(out)
def klv(key, typ, size, rep, data):
    return key + bytes([typ, size]) + struct.pack('>H', rep) + data + b'\0' * (-len(data) % 4)
inner = klv(b'GPSF', ord('L'), 4, 1, struct.pack('>I', 3)) + klv(b'GPSU', ord('U'), 16, 1, b'260616083000.250')
strm = klv(b'STRM', 0, 1, len(inner), inner)
open(w + '/corpus_gpmf/devc', 'wb').write(klv(b'DEVC', 0, 1, len(strm), strm))
open(w + '/corpus_gpmf/pts', 'wb').write(b'1.001000,\n')
srt = ('1\r\n00:00:00,000 --> 00:00:00,033\r\n<font size="28">FrameCnt: 1, DiffTime: 33ms\r\n'
       '2026-10-16 14:30:05.123\r\n[iso : 100] [latitude: 52.5] [altitude: 40.0]</font>\r\n\r\n'
       '2\n00:00:01,5 --> 00:00:01,533\n2026/10/16 14:30:06,5\n\n')
open(w + '/corpus_srt_log/dji', 'wb').write(b'\xef\xbb\xbf' + srt.encode())
# Update manifests: a dated one with every field, an undated one, and an address pair.
open(w + '/corpus_manifest/dated', 'wb').write(b'\xef\xbb\xbf{"version": "1.3.0", "url": "http://127.0.0.1/dateweave/a.exe", '
    b'"sha256": "' + b'Ab' * 32 + b'", "size": 2147483648, "notes": "caf\\u00e9 \xc3\xa9", "sig": "' + b'0f' * 64 +
    b'", "released": "2024-02-29", "sig2": "' + b'1e' * 64 + b'"}')
open(w + '/corpus_manifest/plain', 'wb').write(b'{"version":"1.2","url":"https://[::1]:8443/x","sha256":"' + b'a' * 64 +
    b'","size":1,"sig":"' + b'0' * 128 + b'"}')
open(w + '/corpus_manifest/hosts', 'wb').write(b'http://user@127.0.0.1:80/x\nHTTP://127.0.0.1/u.json')
PY
for mode in 0 1; do
  ffmpeg -nostdin -v error -y -f h264 -i "$work/crafted.h264" -c copy -f mpegts -mpegts_m2ts_mode $mode "$work/cam$mode.ts"
  head -c 3000 "$work/cam$mode.ts" > "$work/corpus_mdpm/cam$mode"
done

# Photos: every format with a capture time, an offset and an orientation written by
# exiftool (HEIC through heif-enc); the EXIF block alone seeds the EXIF target.
if command -v convert >/dev/null && command -v exiftool >/dev/null; then
  for ext in jpg png tif webp bmp; do
    convert -size 16x12 gradient:red-blue "$work/seed.$ext"
    # exiftool cannot write BMP, which has no EXIF anyway.
    [ "$ext" = bmp ] || exiftool -q -q -overwrite_original '-DateTimeOriginal=2026:10:16 14:30:05' \
      '-OffsetTimeOriginal=-04:00' '-ModifyDate=2026:10:16 14:30:06' '-Orientation#=6' "$work/seed.$ext"
    cp "$work/seed.$ext" "$work/corpus_photo_file/"
    cp "$work/seed.$ext" "$work/corpus_photo_metadata/"
  done
  exiftool -b -EXIF "$work/seed.jpg" > "$work/corpus_exif_block/jpeg_exif"
  exiftool -b -EXIF "$work/seed.tif" > "$work/corpus_exif_block/tiff_exif"
  if command -v heif-enc >/dev/null; then
    convert -size 16x12 gradient:red-blue "$work/h.png"
    heif-enc -q 50 -o "$work/seed.heic" "$work/h.png" >/dev/null
    exiftool -q -q -overwrite_original '-DateTimeOriginal=2026:10:16 14:30:05' '-OffsetTimeOriginal=-04:00' \
      '-Orientation#=6' "$work/seed.heic"
    cp "$work/seed.heic" "$work/corpus_heif_boxes/"
    exiftool -b -EXIF "$work/seed.heic" > "$work/corpus_exif_block/heic_exif"
  fi
else
  echo "convert or exiftool missing: the photo targets start from an empty corpus" >&2
fi

# Undefined behaviour stops a run like a crash does (the fuzz build lets it recover).
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
pids=
for t in $targets; do
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 "$work/corpus_$t" > "$work/log_$t" 2>&1 &
  pids="$pids $!"
done
status=0
for pid in $pids; do wait "$pid" || status=1; done
for t in $targets; do
  echo "== fuzz_$t"
  grep -E 'Done [0-9]+ runs|stat::number_of_executed_units|stat::peak_rss_mb|ERROR|SUMMARY|runtime error' "$work/log_$t" || tail -5 "$work/log_$t"
done
exit $status

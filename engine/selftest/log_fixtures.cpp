/*
 * Writes test files that imitate two kinds of camera: a GoPro-style MP4 made by ffmpeg, with an
 * optional GPS data track, and a drone subtitle log put together as text. The GPS payload is built
 * from the inside out, since each outer item has to state the size of what it holds. It then goes
 * through a temporary file that ffmpeg reads as a third input and copies into the MP4. The small
 * digit and byte helpers are shared by both writers.
 */
#include "engine/selftest/log_fixtures.h"

#include <cmath>
#include <filesystem>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/numtext.h"
#include "engine/ffmpeg/tools.h"
#include "engine/platform/file_access.h"
#include "engine/selftest/fixtures.h"
#include "engine/stamp/filter_text.h"

namespace dw {

namespace {

// High byte first, as GPMF stores its numbers; bits above the low 16 are dropped, so v must lie
// within 0 to 65535.
std::string be16(int v) { return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)}; }

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16 & 0xFF), static_cast<char>(v >> 8 & 0xFF),
            static_cast<char>(v & 0xFF)};
}

// One GPMF item: key, type, structure size, repeat count (big-endian), payload padded to 4.
std::string klv(const std::string& key, int type, int size, int repeat, const std::string& payload) {
    // The header takes 8 bytes with a four-letter key. It records the length without padding, as
    // size times repeat, so a reader has to round up to 4 to find the next item.
    std::string item = key + static_cast<char>(type) + static_cast<char>(size) + be16(repeat) + payload;
    // The outer remainder turns a padding of 4 into 0: a 5-byte payload gets 3 zero bytes, a
    // 16-byte one gets none.
    item.append((4 - payload.size() % 4) % 4, '\0');
    return item;
}

// v in decimal with leading zeros to `width` digits (v >= 0).
std::string padded(std::int64_t v, std::size_t width) {
    std::string t = std::to_string(v);
    return t.size() < width ? std::string(width - t.size(), '0') + t : t;
}
std::string two(std::int64_t v) { return padded(v, 2); }
std::string three(std::int64_t v) { return padded(v, 3); }

std::string date_text(const WallTime& t) {
    return std::to_string(t.year()) + "-" + two(t.month()) + "-" + two(t.day()) + " " + two(t.hour()) + ":" +
           two(t.minute()) + ":" + two(t.second());
}

// A cue time HH:MM:SS,mmm of `seconds`, the milliseconds rounded half to even.
std::string ts(double seconds) {
    // Rounding to whole milliseconds comes before the split, so a carry reaches all fields:
    // 59.9996 s becomes 60000 ms and prints 00:01:00,000 instead of a four-digit millisecond part.
    const auto ms = static_cast<std::int64_t>(std::nearbyint(seconds * 1000));
    return two(ms / 3600000) + ":" + two(ms / 60000 % 60) + ":" + two(ms / 1000 % 60) + "," + three(ms % 1000);
}

}  // namespace

std::string gpmf_with_gps(const WallTime& utc, std::int64_t fix) {
    // Without this check the cast to 32 bits below would wrap, and 4294967296 would be stored as
    // 0.
    if (fix < 0 || fix > 4294967295LL) throw ValueError("a GPS fix must be a whole number from 0 to 4294967295");
    // Exactly 16 characters, matching the size 16 given to GPSU: 2026-10-16 18:30:05.678999
    // becomes "261016183005.678".
    const std::string gpsu = two(utc.year() % 100) + two(utc.month()) + two(utc.day()) + two(utc.hour()) +
                             two(utc.minute()) + two(utc.second()) + "." + three(utc.microsecond() / 1000);
    // The sizes add up as GPSF 8 + 4 = 12 and GPSU 8 + 16 = 24, so inner is 36 bytes.
    const std::string inner =
        klv("GPSF", 'L', 4, 1, be32(static_cast<std::uint32_t>(fix))) + klv("GPSU", 'U', 16, 1, gpsu);
    // Type 0 marks an item that holds other items, and its repeat count is then the byte length of
    // the content: 36 here and 44 for DEVC, which makes 52 bytes in all.
    const std::string strm = klv("STRM", 0, 1, static_cast<int>(inner.size()), inner);
    return klv("DEVC", 0, 1, static_cast<int>(strm.size()), strm);
}

std::string make_gopro_mp4(const std::string& out, const WallTime& creation_local,
                           const std::optional<WallTime>& gps_utc, double seconds, std::int64_t fix) {
    const std::string ff = fixture_ffmpeg();
    // The payload lies beside the output, so the folder of out must be writable and two runs must
    // not share the same out.
    const std::string data = out + ".gpmf.tmp";
    if (gps_utc) write_file(data, gpmf_with_gps(*gps_utc, fix));
    const std::string d = _num(seconds);
    std::vector<std::string> cmd{ff,
                                 "-hide_banner",
                                 "-loglevel",
                                 "error",
                                 "-y",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "testsrc2=s=1920x1080:r=30000/1001:d=" + d,
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "sine=f=440:d=" + d};
    // Must stay the third input: the map "2:d" below counts on picture 0 and tone 1 coming before
    // it.
    if (gps_utc) cmd.insert(cmd.end(), {"-f", "data", "-i", data});
    cmd.insert(cmd.end(), {"-map", "0:v", "-map", "1:a"});
    if (gps_utc)
        cmd.insert(cmd.end(),
                   {"-map", "2:d", "-c:d", "copy", "-tag:d", "gpmd", "-metadata:s:d", "handler_name=GoPro MET"});
    const auto enc = h264_args(ff);
    cmd.insert(cmd.end(), enc.begin(), enc.end());
    const WallTime& c = creation_local;
    // The output path has to stay last, because ffmpeg applies these options to the file that
    // follows them.
    cmd.insert(cmd.end(), {"-pix_fmt", "yuv420p", "-c:a", "aac", "-metadata",
                           "creation_time=" + std::to_string(c.year()) + "-" + two(c.month()) + "-" + two(c.day()) +
                               "T" + two(c.hour()) + ":" + two(c.minute()) + ":" + two(c.second()) + ".000000Z",
                           "-metadata", "firmware=HD9.01.01.72.00", "-metadata:s:v", "handler_name=GoPro AVC",
                           "-metadata:s:a", "handler_name=GoPro AAC", "-f", "mov", out});
    Result r;
    try {
        // The payload file must outlive this call, as ffmpeg reads it while running. It is removed
        // on both ways out, and before the exit code is tested, so a failed run leaves none
        // behind. The error_code form keeps a file that was not written from raising an error of
        // its own.
        r = _run(cmd, 300);
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(data, ec);
        throw;
    }
    std::error_code ec;
    std::filesystem::remove(data, ec);
    if (r.returncode != 0) throw RuntimeError("could not make the GoPro file: " + last_chars(r.stderr, 300));
    return out;
}

// Needs fps above 0, as it divides by it. If seconds times fps is below 1 there are no cues and
// the file is written empty.
std::string write_dji_srt(const std::string& path, const WallTime& start, double seconds, double fps) {
    // Cuts to whole frames: 3 s at 30 gives 90 cues, 3 s at 29.97 gives 89.
    const auto cues = static_cast<std::int64_t>(std::floor(seconds * fps));
    const std::string diff = "DiffTime: " + std::to_string(static_cast<std::int64_t>(1000 / fps)) + "ms";
    std::vector<std::string> lines;
    for (std::int64_t i = 0; i < cues; ++i) {
        // Times come from the frame number and not from adding up a step, so rounding does not
        // build up along the log. The end of a cue is computed like the start of the next one, and
        // the two meet exactly.
        const double a = static_cast<double>(i) / fps;
        const double b = static_cast<double>(i + 1) / fps;
        const WallTime at = start.plus_micros(static_cast<std::int64_t>(std::nearbyint(a * 1e6)));
        lines.push_back(std::to_string(i + 1));
        lines.push_back(ts(a) + " --> " + ts(b));
        lines.push_back("<font size=\"28\">FrameCnt: " + std::to_string(i + 1) + ", " + diff);
        // Milliseconds are cut here but rounded in ts. With a start on a full second at 30 fps,
        // the third cue begins at 00:00:00,067 while its clock line ends in .066.
        lines.push_back(date_text(at) + "." + three(at.microsecond() / 1000));
        lines.push_back(
            "[iso: 100] [shutter: 1/640.0] [fnum: 2.8] [ev: 0] [latitude: 35.20] [longitude: -40.55] "
            "[rel_alt: 30.0 abs_alt: 52.1]</font>");
        // The empty line that separates cues in SRT.
        lines.push_back("");
    }
    std::string text;
    for (std::size_t k = 0; k < lines.size(); ++k) text += lines[k] + (k + 1 < lines.size() ? "\n" : "");
    // The last cue's empty line is dropped by the join: the file ends with its data line.
    if (!text.empty()) {
        while (!text.empty() && text.back() == '\n') text.pop_back();
        text += "\n";
    }
    write_file(path, text);
    return path;
}

}  // namespace dw

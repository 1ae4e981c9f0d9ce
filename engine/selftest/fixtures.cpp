/*
 * Builds sample clips by having ffmpeg encode a test picture to a raw H.264 file next to the
 * output and then reworking its bytes. One path cuts that stream at its access unit delimiters and
 * wraps each frame in a DHAV chunk; the other inserts a date block before the first IDR picture
 * and lets ffmpeg mux the result with a tone. Both take their encoder arguments from one helper,
 * which depends on whether the chosen ffmpeg lists libx264, an answer kept per path behind a
 * mutex. The temporary name derives from the output path, so two calls for the same output must
 * not overlap.
 */
#include "engine/selftest/fixtures.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>

#include "engine/base/errors.h"
#include "engine/base/numtext.h"
#include "engine/ffmpeg/encoder_detail.h"
#include "engine/ffmpeg/tools.h"
#include "engine/platform/file_access.h"
#include "engine/platform/folders.h"
#include "engine/selftest/fixtures_detail.h"
#include "engine/stamp/filter_text.h"

namespace dw {

namespace {

// ffmpeg path -> lists libx264. Filled on the first question about a path, never
// cleared; locked, although only the single-threaded self-test runs ask.
std::mutex X264_LOCK;
std::map<std::string, bool> X264;

constexpr double ENCODE_TIMEOUT = 300;
// The lengths are given because both texts hold zero bytes, at which a plain C string would end.
const std::string AUD("\0\0\0\1\x09", 5);
// The start code here has three bytes, so a search also hits the four-byte form, one byte in.
const std::string IDR("\0\0\1\x65", 4);
// The camcorder date block's identifier (user data unregistered UUID) and its name.
constexpr unsigned char MDPM_ID[] = {0x17, 0xEE, 0x8C, 0x60, 0xF8, 0x4D, 0x11, 0xD9,
                                     0x8C, 0xD6, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

// Appends the lowest byte first: 0x01020304 is written as 04 03 02 01.
void put_le32(std::string& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(v >> (8 * k) & 0xFF));
}

std::string read_bytes(const std::string& path) {
    auto data = read_all(path);
    if (!data) throw OSError(0, "Cannot read " + path);
    return *data;
}

void remove_quietly(const std::string& path) {
    // The error_code overload keeps a failed removal from throwing and hiding the error being
    // reported.
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

std::string tail_of(const Result& r, std::size_t n) { return last_chars(r.stderr, n); }

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

std::string fixture_ffmpeg() {
    const std::string hook = dev_env("DATEWEAVE_FIXTURE_FFMPEG");
    // A hook that does not name a regular file is ignored without an error.
    if (!hook.empty() && file_status(hook).kind == FileKind::regular) return hook;
    return find_tools().ffmpeg;
}

bool has_x264(const std::string& ff) {
    {
        // The lock is released before the encoder listing runs, so a slow process does not hold up
        // questions about other paths. If two threads ask about the same path at once, emplace
        // keeps the first answer and both return it.
        std::lock_guard lock(X264_LOCK);
        if (const auto it = X264.find(ff); it != X264.end()) return it->second;
    }
    // The spaces on both sides keep "libx264rgb" from counting as libx264.
    const bool listed = _listed_encoders(ff).find(" libx264 ") != std::string::npos;
    std::lock_guard lock(X264_LOCK);
    return X264.emplace(ff, listed).first->second;
}

std::vector<std::string> h264_args(const std::string& ff, bool aud, int gop, const std::string& x264_extra) {
    const bool x264 = has_x264(ff);
    std::vector<std::string> args;
    if (x264)
        args = {"-c:v", "libx264", "-preset", "veryfast", "-bf", "0"};
    else
        args = {"-c:v", "libopenh264"};
    if (gop != 0) args.insert(args.end(), {"-g", int_text(gop)});
    if (x264) {
        // All libx264 parameters must go into one option, joined by colons: `aud` with "tff=1"
        // gives "aud=1:tff=1".
        std::string params = aud ? "aud=1" : "";
        if (!x264_extra.empty()) params += (params.empty() ? "" : ":") + x264_extra;
        if (!params.empty()) args.insert(args.end(), {"-x264-params", params});
    } else {
        if (!x264_extra.empty()) throw RuntimeError("this fixture needs libx264 (" + x264_extra + ")");
        // Here the delimiters come from a bitstream filter behind the encoder, so
        // annexb_access_units can cut this stream as well.
        if (aud) args.insert(args.end(), {"-bsf:v", "h264_metadata=aud=insert"});
    }
    return args;
}

std::vector<std::string> annexb_access_units(const std::string& data) {
    std::vector<std::string> units;
    std::size_t from = 0;
    while (from <= data.size()) {
        std::size_t at = data.find(AUD, from);
        if (at == std::string::npos) at = data.size();
        // The delimiter is skipped in the search and put back in front of each piece. A stream
        // that starts with one gives at == from == 0 and no empty frame; one that ends with a
        // delimiter adds none either. After the last piece `from` passes the size and the loop
        // ends.
        if (at > from) units.push_back(AUD + data.substr(from, at - from));
        from = at + AUD.size();
    }
    return units;
}

// One decimal digit per half byte, for values 0 to 99: 59 becomes 0x59.
int _bcd(int v) { return (v / 10) << 4 | v % 10; }

std::uint32_t _dav_clock(const WallTime& t) {
    // Packs the clock into 32 bits: six for the year since 2000, four for the month, five each for
    // day and hour, six each for minute and second. 2001-01-01 00:00:00 gives 0x04420000. A year
    // outside 2000 to 2063 would not fit, which make_dav checks beforehand.
    return static_cast<std::uint32_t>(t.year() - 2000) << 26 | static_cast<std::uint32_t>(t.month()) << 22 |
           static_cast<std::uint32_t>(t.day()) << 17 | static_cast<std::uint32_t>(t.hour()) << 12 |
           static_cast<std::uint32_t>(t.minute()) << 6 | static_cast<std::uint32_t>(t.second());
}

std::string make_dav(const std::string& out, const WallTime& start, double seconds, double fps,
                     std::pair<int, int> size) {
    const auto [width, height] = size;
    // Written as a negation so that NaN is refused too. The rate is later stored in a single byte,
    // hence 255.
    if (!(fps >= 1 && fps <= 255 && std::floor(fps) == fps))
        throw ValueError("a DHAV frame rate must be a whole number from 1 to 255, not " + _num(fps));
    // The key-frame extension stores width and height divided by 8 in one byte each: 2047 / 8 is
    // 255, while 2048 / 8 would need a ninth bit.
    if (width <= 0 || height <= 0 || width >= 2048 || height >= 2048)
        throw ValueError("a DHAV picture must be smaller than 2048 x 2048 pixels");
    const int rate = static_cast<int>(fps);
    // The clock of the last frame must fit the six bits of the year too.
    const auto frames = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(seconds * fps)));
    // 4 seconds at 25 give 100 frames, the last one 3.96 s after the start. The check comes before
    // any encoding, so a refused clock leaves no file.
    const WallTime last = start.plus_micros((frames - 1) * 1000000 / rate);
    if (start.year() < 2000 || last.year() > 2063)
        throw ValueError("a DHAV recorder clock must lie in the years 2000 to 2063");

    const std::string ff = fixture_ffmpeg();
    const std::string tmp = out + ".h264.tmp";
    // The delimiters requested here are what the stream is cut at below. A key-frame interval
    // equal to the rate asks for a key frame once per second.
    const auto cmd = concat(
        {ff, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc2=s=" + int_text(width) + "x" + int_text(height) + ":r=" + int_text(rate) + ":d=" + _num(seconds)},
        concat(h264_args(ff, true, rate), {"-pix_fmt", "yuv420p", "-f", "h264", tmp}));
    const Result r = _run(cmd, ENCODE_TIMEOUT);
    if (r.returncode != 0) throw RuntimeError("could not make the H.264 stream: " + tail_of(r, 300));
    const std::string stream = read_bytes(tmp);
    remove_quietly(tmp);

    std::string file;
    const auto units = annexb_access_units(stream);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::string& unit = units[i];
        // Computed from the frame index each time, so the rounding down does not add up: at 30
        // frames per second, frame 1 lies at 33333 and frame 3 at exactly 100000 microseconds.
        const WallTime clock = start.plus_micros(static_cast<std::int64_t>(i) * 1000000 / rate);
        const bool key = unit.find(IDR) != std::string::npos;
        std::string ext;
        // Only key frames carry these 8 bytes; for others `ext` stays empty and the header gives
        // its length as 0. A 704 x 576 picture is stored as 88 and 72.
        if (key)
            ext = {'\x80', '\0',   static_cast<char>(width / 8), static_cast<char>(height / 8), '\x81',
                   '\0',   '\x02', static_cast<char>(rate)};
        // The length covers the whole chunk: 24 header bytes, the extension, the frame, and 8 for
        // the closing "dhav" and the repeated length. A key frame of 1000 bytes gives 1040. A
        // change to the header fields below must change the 24.
        const auto n = static_cast<std::uint32_t>(24 + ext.size() + unit.size() + 8);
        // The millisecond counter has two bytes and wraps: frame 1650 at 25 frames per second lies
        // at 66000 ms and is stored as 464.
        const auto ms = static_cast<std::int64_t>(std::nearbyint(static_cast<double>(i) / fps * 1000)) % 65536;
        file += "DHAV";
        file += key ? '\xFD' : '\xFC';
        file.append(3, '\0');
        put_le32(file, static_cast<std::uint32_t>(i));
        put_le32(file, n);
        put_le32(file, _dav_clock(clock));
        file.push_back(static_cast<char>(ms & 0xFF));
        file.push_back(static_cast<char>(ms >> 8 & 0xFF));
        file.push_back(static_cast<char>(ext.size()));
        file.push_back('\0');
        file += ext + unit + "dhav";
        put_le32(file, n);
    }
    write_file(out, file);
    return out;
}

std::string mdpm_sei(const WallTime& when) {
    std::string body(reinterpret_cast<const char*>(MDPM_ID), sizeof MDPM_ID);
    body += "MDPM";
    const int year = when.year();
    // After 0x18 and after 0x19 come four bytes each, and the date is split between them:
    // 2024-03-05 puts 20 24 03 in the first group and 05 in the second, followed by hour, minute
    // and second, all in BCD.
    for (int v : {2, 0x18, 0x8A, _bcd(year / 100), _bcd(year % 100), _bcd(when.month()), 0x19, _bcd(when.day()),
                  _bcd(when.hour()), _bcd(when.minute()), _bcd(when.second())})
        body.push_back(static_cast<char>(v));
    // Payload type 5 is unregistered user data. The body always has 16 + 4 + 11 = 31 bytes, so its
    // size fits the single size byte. The closing 0x80 is the stop bit that ends the unit.
    const std::string raw = std::string{'\x05', static_cast<char>(body.size())} + body + '\x80';
    // Emulation prevention: no 00 00 followed by 00..03 inside a NAL unit.
    std::string unit("\0\0\0\1\x06", 5);
    int zeros = 0;
    for (char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        // At midnight the clock bytes 00 00 00 become 00 00 03 00, since a decoder could otherwise
        // take them for a start code. The count restarts after the inserted byte, and the unit's
        // own start code is not passed through this loop.
        if (zeros >= 2 && b <= 3) {
            unit.push_back('\x03');
            zeros = 0;
        }
        unit.push_back(c);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return unit;
}

std::string make_avchd_mts(const std::string& out, const WallTime& when, double seconds, bool interlaced) {
    const std::string ff = fixture_ffmpeg();
    const std::string tmp = out + ".h264.tmp";
    std::string rate = "30000/1001";
    std::vector<std::string> enc;
    if (interlaced) {
        // The source runs at twice the rate because tinterlace weaves two pictures into the two
        // fields of one frame, which brings the stream back to 30000/1001. The "tff=1" parameter
        // makes h264_args throw when libx264 is not there.
        rate = "60000/1001";
        enc = concat({"-vf", "tinterlace=mode=interleave_top,fieldorder=tff", "-flags", "+ildct+ilme"},
                     h264_args(ff, true, 0, "tff=1"));
    } else {
        enc = h264_args(ff, true);
    }
    const auto cmd = concat({ff, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc2=s=1920x1080:r=" + rate + ":d=" + _num(seconds)},
                            concat(enc, {"-pix_fmt", "yuv420p", "-f", "h264", tmp}));
    const Result r = _run(cmd, ENCODE_TIMEOUT);
    if (r.returncode != 0) throw RuntimeError("could not make the H.264 stream: " + tail_of(r, 300));

    const std::string stream = read_bytes(tmp);
    std::size_t k = stream.find(IDR);
    if (k == std::string::npos) {
        // Without an IDR picture there is no place for the date block, so the temporary file is
        // removed before the error is thrown.
        remove_quietly(tmp);
        throw RuntimeError("could not make the H.264 stream: it holds no IDR picture for the date block");
    }
    // The match begins at a three-byte start code. A zero byte before it belongs to the four-byte
    // form, so the cut moves back one byte and does not split the start code.
    if (k > 0 && stream[k - 1] == '\0') --k;
    write_file(tmp, stream.substr(0, k) + mdpm_sei(when) + stream.substr(k));

    // The raw demuxer is told the frame rate, so packet N lands at N x 1001/30000 s
    // (FFmpeg 5.1's setts filter on a copied raw stream gets the time base wrong).
    const std::vector<std::string> mux_cmd{ff,
                                           "-hide_banner",
                                           "-loglevel",
                                           "error",
                                           "-y",
                                           "-f",
                                           "h264",
                                           "-framerate",
                                           "30000/1001",
                                           "-i",
                                           tmp,
                                           "-f",
                                           "lavfi",
                                           "-i",
                                           "sine=f=440:d=" + _num(seconds) + ":sample_rate=48000",
                                           "-map",
                                           "0:v",
                                           "-map",
                                           "1:a",
                                           "-c:v",
                                           "copy",
                                           "-c:a",
                                           "ac3",
                                           "-shortest",
                                           "-f",
                                           "mpegts",
                                           "-mpegts_m2ts_mode",
                                           "1",
                                           out};
    Result mux;
    // The temporary stream is the input of this run, so it can go only afterwards: here when the
    // run throws, below when it returns, in both cases before a failed exit code is reported.
    try {
        mux = _run(mux_cmd, ENCODE_TIMEOUT);
    } catch (...) {
        remove_quietly(tmp);
        throw;
    }
    remove_quietly(tmp);
    if (mux.returncode != 0) throw RuntimeError("could not mux the .MTS: " + tail_of(mux, 300));
    return out;
}

}  // namespace dw

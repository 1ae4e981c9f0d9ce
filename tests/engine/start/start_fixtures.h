// Recordings for the start-time tests, made in the test: byte builders for the camera
// clocks (camcorder date block, Dahua frames, GPMF items) and real clips muxed by
// ffmpeg around them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/constants.h"
#include "engine/start/readers/dhav.h"
#include "tests/engine/test_util.h"

namespace dwfix {

inline std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

inline void write_file(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string le32(std::uint32_t v) {
    return bytes({static_cast<int>(v & 0xFF), static_cast<int>(v >> 8 & 0xFF), static_cast<int>(v >> 16 & 0xFF),
                  static_cast<int>(v >> 24)});
}
inline std::string be32(std::uint32_t v) {
    return bytes({static_cast<int>(v >> 24), static_cast<int>(v >> 16 & 0xFF), static_cast<int>(v >> 8 & 0xFF),
                  static_cast<int>(v & 0xFF)});
}

// ---- camcorder date block -----------------------------------------------------------

inline std::string mdpm_signature() {
    std::string s;
    for (auto b : dw::MDPM_UUID) s.push_back(static_cast<char>(b));
    return s + "MDPM";
}

// The block with date entry 0x18 (zone, century, year, month) and time entry 0x19
// (day, hour, minute, second) as given, e.g. {0x8A, 0x20, 0x26, 0x10}, {0x16, 0x14, 0x30, 0x05}.
inline std::string mdpm_block(std::initializer_list<int> date, std::initializer_list<int> time) {
    std::string e = std::string(1, '\x18') + bytes(date) + std::string(1, '\x19') + bytes(time);
    return mdpm_signature() + std::string(1, '\x02') + e;
}

// A user-data SEI NAL unit carrying `payload` (shorter than 255 bytes).
inline std::string sei_nal(const std::string& payload) {
    return bytes({0, 0, 1, 6, 5, static_cast<int>(payload.size())}) + payload + std::string(1, '\x80');
}

const std::string LAVFI_CLIP =
    "-f lavfi -i testsrc=s=64x48:r=25 -t 0.2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p";

// An MPEG-TS (188-byte packets) or M2TS (192) clip whose H.264 stream carries the
// 2026-10-16 14:30:05 block, written by ffmpeg's h264_metadata filter.
inline std::string mdpm_stream(bool m2ts) {
    const std::string block = "17ee8c60-f84d-11d9-8cd6-0800200c9a66+MDPM" +
                              bytes({0x02, 0x18, 0x8a, 0x20, 0x26, 0x10, 0x19, 0x16, 0x14, 0x30, 0x05});
    return dwtest::media_fixture(m2ts ? "bsf.m2ts" : "bsf.mts",
                                 LAVFI_CLIP + " -bsf:v " + dwtest::shell_quote("h264_metadata=sei_user_data=" + block) +
                                     " -f mpegts -mpegts_m2ts_mode " + (m2ts ? "1" : "0"));
}

// A raw H.264 stream with an access unit delimiter before every picture and no SEI.
inline std::string plain_h264() {
    return dwtest::media_fixture("plain.h264",
                                 LAVFI_CLIP + " -x264-params aud=1 -bsf:v filter_units=remove_types=6 -f h264");
}

// Runs ffmpeg on the fixture folder; "" when it failed.
inline std::string ffmpeg_into(const std::string& name, const std::string& args) {
    const std::string out = std::filesystem::path(plain_h264()).parent_path().string() + "/" + name;
    int status = 0;
    dwtest::shell_output("ffmpeg -nostdin -hide_banner -v error -y " + args + " " + dwtest::shell_quote(out) + " 1>&2",
                         &status);
    return status == 0 ? out : std::string();
}

// A transport stream muxed by ffmpeg from plain_h264 with `sei` put before its first
// picture: the block is then the first user data of the stream, where other readers
// (exiftool) look for it.
inline std::string sei_stream(const std::string& name, const std::string& sei, bool m2ts) {
    const std::string h264 = read_file(plain_h264());
    const auto at = h264.find(std::string("\0\0\1\x65", 4));
    if (at == std::string::npos) return {};
    const std::string raw = std::filesystem::path(plain_h264()).parent_path().string() + "/" + name + ".h264";
    write_file(raw, h264.substr(0, at) + sei + h264.substr(at));
    return ffmpeg_into(
        name, "-f h264 -i " + dwtest::shell_quote(raw) + " -c copy -f mpegts -mpegts_m2ts_mode " + (m2ts ? "1" : "0"));
}

// ---- Dahua frames ---------------------------------------------------------------------

// One frame: the 24-byte header (magic, type, sub type, channel, sub number, frame
// number, frame length, date word, time stamp in ms, extension length, checksum), an
// extension naming H.264 at 25 fps and the picture size, the payload and the trailer.
inline std::string dhav_frame(int type, std::uint32_t number, std::uint32_t date, std::uint16_t ms,
                              const std::string& payload, int width = 64, int height = 48) {
    const std::string ext = bytes({0x81, 0, 2, 25, 0x80, 0, width / 8, height / 8});
    const std::uint32_t length = static_cast<std::uint32_t>(24 + ext.size() + payload.size() + 8);
    return "DHAV" + bytes({type, 0, 0, 0}) + le32(number) + le32(length) + le32(date) +
           bytes({ms & 0xFF, ms >> 8, static_cast<int>(ext.size()), 0}) + ext + payload + "dhav" + le32(length);
}

// A raw H.264 stream of 1.2 s with an access unit delimiter before every picture.
inline std::string recorder_h264() {
    return dwtest::media_fixture("recorder.h264",
                                 "-f lavfi -i testsrc=s=64x48:r=25 -t 1.2 -c:v libx264 -preset ultrafast "
                                 "-pix_fmt yuv420p -x264-params aud=1 -f h264");
}

// A recorder file of recorder_h264's pictures at 25 fps, one frame each (0xFD before
// the key picture, 0xFC before the others), the clock starting at 2026-10-16 14:30:05
// and going on by whole seconds; `first_word`, when set, replaces the first frame's
// date word. `prefix` goes before the first frame; `frames`, when set, keeps only the
// first that many pictures.
inline std::string dhav_recording(const std::string& name, std::optional<std::uint32_t> first_word = std::nullopt,
                                  const std::string& prefix = {}, std::optional<std::size_t> frames = std::nullopt) {
    const std::string h264 = read_file(recorder_h264());
    const std::string aud("\0\0\0\1\x09", 5);
    std::vector<std::size_t> cuts;
    for (auto at = h264.find(aud); at != std::string::npos; at = h264.find(aud, at + 1)) cuts.push_back(at);
    cuts.push_back(h264.size());
    if (frames && *frames + 1 < cuts.size()) cuts.resize(*frames + 1);
    std::string out = prefix;
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        const std::string au = h264.substr(cuts[k], cuts[k + 1] - cuts[k]);
        const bool key = au.find(std::string("\0\0\1\x65", 4)) != std::string::npos;
        std::uint32_t word = dw::dhav_date_word(2026, 10, 16, 14, 30, 5 + static_cast<int>(k / 25));
        if (k == 0 && first_word) word = *first_word;
        out +=
            dhav_frame(key ? 0xFD : 0xFC, static_cast<std::uint32_t>(k), word, static_cast<std::uint16_t>(k * 40), au);
    }
    const std::string path = std::filesystem::path(recorder_h264()).parent_path().string() + "/" + name;
    write_file(path, out);
    return path;
}

// ---- GPMF -------------------------------------------------------------------------------

// One KLV item: key, type, structure size, repeat count, data padded to 4 bytes.
inline std::string klv(const std::string& key, int type, int size, int repeat, const std::string& data) {
    std::string item = key + bytes({type, size, repeat >> 8, repeat & 0xFF}) + data;
    item.append((4 - data.size() % 4) % 4, '\0');
    return item;
}

// A DEVC container with a STRM holding a GPS fix item (when fix >= 0) and a GPSU item.
inline std::string gpmf_packet(int fix, const std::string& gpsu) {
    std::string inner = klv("STNM", 'c', 1, 3, "GPS");
    if (fix >= 0) inner += klv("GPSF", 'L', 4, 1, be32(static_cast<std::uint32_t>(fix)));
    inner += klv("GPSU", 'U', 16, 1, gpsu);
    const std::string strm = klv("STRM", 0, 1, static_cast<int>(inner.size()), inner);
    return klv("DEVC", 0, 1, static_cast<int>(strm.size()), strm);
}

// A GoPro-style MOV: the clip's video and a data track (codec tag "gpmd", handler
// "GoPro MET") whose one packet is `packet`; `extra` adds ffmpeg output options
// (e.g. "-metadata creation_time=...").
inline std::string gopro_mov(const std::string& name, const std::string& packet, const std::string& extra = {}) {
    const std::string clip = dwtest::media_fixture("gopro_base.mp4", LAVFI_CLIP);
    const std::string bin = std::filesystem::path(plain_h264()).parent_path().string() + "/" + name + ".gpmf";
    write_file(bin, packet);
    return ffmpeg_into(name, "-i " + dwtest::shell_quote(clip) + " -f data -i " + dwtest::shell_quote(bin) +
                                 " -map 0:v -map 1 -c copy -tag:d gpmd -metadata:s:d handler_name='GoPro MET' " +
                                 extra + " -f mov");
}

}  // namespace dwfix

/*
 * Recognises GoPro recordings from their probed tags and hints, and works out the UTC instant at
 * which one started. gopro_gps_start has ffmpeg copy one packet of the metadata track into a work
 * folder and ffprobe print that packet's time; the bytes then go through _gpmf_gps_time, the
 * printed text through _parse_packet_time, and _gps_start_at joins the two results. These three
 * steps work on values already in memory, so they need neither tools nor files. A stage that finds
 * nothing usable ends the chain with none.
 */
#include "engine/start/readers/gpmf.h"
#include "engine/start/readers/gpmf_detail.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "engine/base/errors.h"
#include "engine/base/numtext.h"
#include "engine/ffmpeg/stream_values.h"
#include "engine/ffmpeg/tools.h"
#include "engine/platform/file_access.h"
#include "engine/platform/folders.h"

namespace dw {

namespace {

// Complete item headers: key, type, structure size, repeat count 1.
constexpr std::string_view GPSF_HEADER{"GPSFL\x04\x00\x01", 8};
// The length 8 is given because the header contains a zero byte, at which a view made from the
// bare literal would end.
constexpr std::string_view GPSU_HEADER{"GPSUU\x10\x00\x01", 8};
constexpr std::size_t GPSU_LENGTH = 16;  // yymmddhhmmss.sss

// The first place where `header` is followed by at least `data` bytes.
std::optional<std::size_t> item_data(std::string_view packet, std::string_view header, std::size_t data) {
    // Only the first header can qualify: every later one lies even closer to the end.
    const std::size_t at = packet.find(header);
    if (at == std::string_view::npos || at + header.size() + data > packet.size()) return std::nullopt;
    return at + header.size();
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// The first GPSU header whose 16 data bytes have the shape of a GPS time, like the
// search "GPSUU\x10\x00\x01(\d{12}\.\d{3})" (the first match in the packet).
std::optional<std::string_view> first_gps_text(std::string_view packet) {
    // A header with malformed data does not end the search, which goes on one byte further, so a
    // later well-formed item still counts.
    for (std::size_t at = packet.find(GPSU_HEADER); at != std::string_view::npos;
         at = packet.find(GPSU_HEADER, at + 1)) {
        const std::size_t from = at + GPSU_HEADER.size();
        if (from + GPSU_LENGTH > packet.size()) return std::nullopt;
        const std::string_view s = packet.substr(from, GPSU_LENGTH);
        bool ok = s[12] == '.';
        for (std::size_t i = 0; i < GPSU_LENGTH && ok; ++i) ok = i == 12 || digit(s[i]);
        if (ok) return s;
    }
    return std::nullopt;
}

int two_digits(std::string_view s, std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return s;
}

std::string tag_of(const MediaInfo& info, const char* name) {
    const auto it = info.tags.find(name);
    return it == info.tags.end() ? std::string() : it->second;
}

}  // namespace

bool is_gopro(const MediaInfo& info) {
    // The names are joined with a space so that the end of one and the beginning of the next
    // cannot form the word between them.
    std::string joined;
    if (const auto it = info.hints.find("handlers"); it != info.hints.end())
        if (const auto* names = std::get_if<std::vector<std::string>>(&it->second))
            for (std::size_t i = 0; i < names->size(); ++i) joined += (i ? " " : "") + (*names)[i];
    if (lower(joined).find("gopro") != std::string::npos) return true;
    if (lower(tag_of(info, "encoder")).find("gopro") != std::string::npos) return true;
    const std::string firmware = upper(tag_of(info, "firmware"));
    for (const char* prefix : {"HD", "H1", "H2"})
        if (firmware.starts_with(prefix)) return true;
    return info.hints.contains("gpmd");
}

std::optional<WallTime> _gpmf_gps_time(std::string_view packet) {
    // A packet whose GPSF item lies too close to its end has no readable fix: the
    // search for the header with its four data bytes finds nothing then.
    if (const auto fix = item_data(packet, GPSF_HEADER, 4)) {
        // Four zero bytes mean no lock. A packet without a GPSF item is not refused here; its time
        // is still tried.
        if (packet.substr(*fix, 4) == std::string_view("\0\0\0\0", 4)) return std::nullopt;
    }
    const auto s = first_gps_text(packet);
    if (!s) return std::nullopt;
    // "230714153012.250" gives 14 July 2023, 15:30:12 and 250 ms, passed on as 250000
    // microseconds. The shape check has already made sure of the digits.
    const int ms = ((*s)[13] - '0') * 100 + ((*s)[14] - '0') * 10 + ((*s)[15] - '0');
    return WallTime::from_fields(2000 + two_digits(*s, 0), two_digits(*s, 2), two_digits(*s, 4), two_digits(*s, 6),
                                 two_digits(*s, 8), two_digits(*s, 10), ms * 1000);
}

double _parse_packet_time(std::string_view out) {
    out = strip(out);
    std::string_view token = "0";
    if (!out.empty()) {
        // With a single token `end` is npos and substr takes everything; "12.512000," then loses
        // its comma and gives 12.512.
        const auto end = out.find_first_of(" \t\n\r\v\f");
        token = out.substr(0, end);
    }
    token = strip(token);
    while (!token.empty() && token.back() == ',') token.remove_suffix(1);
    return _f(Json(std::string(token)), 0.0);
}

std::optional<AwareTime> _gps_start_at(const WallTime& gps, double pts, double f_start) {
    // A packet at 1.5 s in a file that starts at 1.0 s moves the time back by 0.5 s; one before
    // the container start leaves it unmoved.
    const double back = std::max(0.0, pts - f_start);
    // No time is representable 30000 years back; the bound also keeps the
    // microseconds below within 64 bits.
    if (!std::isfinite(back) || back > 1e12) return std::nullopt;
    try {
        const auto us = static_cast<std::int64_t>(std::nearbyint(back * 1e6));
        return AwareTime{gps.plus_micros(-us), Zone::utc(), 0};
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

std::optional<AwareTime> gopro_gps_start(const MediaInfo& info) {
    const auto gi = info.hints.find("gpmd");
    if (gi == info.hints.end()) return std::nullopt;
    const auto* index = std::get_if<std::int64_t>(&gi->second);
    if (!index) return std::nullopt;
    const std::string track = int_text(*index);
    // The tools are looked up before the folder is made, so an error there leaves no folder
    // behind.
    const ToolPair tools = find_tools();
    const std::string dir = make_work_dir("dateweave_gpmf_");
    std::optional<std::string> packet;
    std::string probe_out;
    try {
        const std::string bin = dir + "/gpmf.bin";
        const Result copy = _run({tools.ffmpeg, "-hide_banner", "-nostdin", "-v", "error", "-y", "-i", info.path,
                                  "-map", "0:" + track, "-c", "copy", "-frames:d", "1", "-f", "data", bin},
                                 GPMF_RUN_TIMEOUT);
        std::error_code ec;
        if (copy.returncode == 0 && std::filesystem::exists(bin, ec)) {
            packet = read_all(bin);
            // The packet's time is asked for only once its bytes are in hand; "%+#1" limits the
            // reading to one packet, to match the one copied.
            if (packet)
                probe_out = _run({tools.ffprobe, "-v", "error", "-select_streams", track, "-read_intervals", "%+#1",
                                  "-show_entries", "packet=pts_time", "-of", "csv=p=0", info.path},
                                 GPMF_RUN_TIMEOUT)
                                .stdout;
        }
    } catch (const OSError&) {
        packet.reset();
    } catch (const TimeoutExpired&) {
        // This can come from the second run, after the copy worked: the packet is dropped all the
        // same, as its place in the clip is unknown.
        packet.reset();
    } catch (...) {
        // Other errors travel on to the caller and skip the removal below, so the folder has to go
        // here.
        remove_tree(dir);
        throw;
    }
    remove_tree(dir);
    if (!packet) return std::nullopt;
    const auto gps = _gpmf_gps_time(*packet);
    if (!gps) return std::nullopt;
    return _gps_start_at(*gps, _parse_packet_time(probe_out), info.f_start);
}

}  // namespace dw

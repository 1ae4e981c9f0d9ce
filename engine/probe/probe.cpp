#include "engine/probe/probe.h"
#include "engine/platform/file_access.h"
#include "engine/probe/probe_detail.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <QRegularExpression>
#include <QString>

#include "engine/base/constants.h"
#include "engine/base/errors.h"
#include "engine/base/numtext.h"
#include "engine/base/os_text.h"
#include "engine/ffmpeg/tools.h"
#include "engine/probe/photo_route.h"

namespace dw {

namespace {

const Json& null_json() {
    static const Json null_value;
    return null_value;
}
const Json& empty_object() {
    static const Json value = Json::object();
    return value;
}
const Json& empty_array() {
    static const Json value = Json::array();
    return value;
}

// obj[key] when obj is an object holding key, else null.
const Json& member(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return null_json();
    const auto it = obj.find(std::string(key));
    return it == obj.end() ? null_json() : *it;
}

// A JSON value as ffprobe printed it: a text as it is, a number or a flag in its JSON
// form, "" for null or a missing member.
std::string text_of(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string text_member(const Json& obj, std::string_view key) { return text_of(member(obj, key)); }

// The integer part of a finite number, kept inside the 64-bit range; 0 for NaN and
// the infinities (which no field of a record can hold).
std::int64_t int_part(double v) {
    if (!std::isfinite(v)) return 0;
    constexpr double lim = 9.2e18;
    return static_cast<std::int64_t>(std::trunc(std::clamp(v, -lim, lim)));
}

// An integer member: a JSON integer as it is, a number or numeric text cut toward
// zero; `dflt` when missing or unreadable.
std::int64_t int_member(const Json& obj, std::string_view key, std::int64_t dflt = 0) {
    const Json& v = member(obj, key);
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_unsigned())
        return static_cast<std::int64_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), INT64_MAX));
    const auto f = _f(v, std::optional<double>());
    return f && std::isfinite(*f) ? int_part(*f) : dflt;
}

bool flag_set(const Json& obj, std::string_view key) { return int_member(obj, key, 0) != 0; }

bool attached_pic(const Json& stream) { return flag_set(member(stream, "disposition"), "attached_pic"); }

template <std::size_t N>
bool in_list(const std::array<std::string_view, N>& list, std::string_view v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

std::string_view raw_format_for(std::string_view fmt_name) {
    for (const auto& [name, forced] : RAW_FORMATS)
        if (name == fmt_name) return forced;
    return {};
}

bool is_image_format(const std::string& fmt_name) {
    const QRegularExpression re(
        QString::fromUtf8(IMAGE_FORMAT_RE.data(), static_cast<qsizetype>(IMAGE_FORMAT_RE.size())));
    return re.match(QString::fromUtf8(fmt_name)).hasMatch();
}

// A printf-style number ("%d", "%04d") anywhere in the path, as image2 reads one.
bool has_number_pattern(std::string_view path) {
    for (std::size_t i = path.find('%'); i != std::string_view::npos; i = path.find('%', i + 1)) {
        std::size_t j = i + 1;
        while (j < path.size() && path[j] >= '0' && path[j] <= '9') ++j;
        if (j < path.size() && path[j] == 'd') return true;
    }
    return false;
}

// White space as Unicode text tools know it (tab to CR, the four ASCII information
// separators, space, NEL, no-break spaces and the Unicode space separators).
bool is_unicode_space(char16_t c) {
    return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string trimmed(const std::string& text) {
    const QString s = QString::fromUtf8(text);
    qsizetype b = 0, e = s.size();
    while (b < e && is_unicode_space(s[b].unicode())) ++b;
    while (e > b && is_unicode_space(s[e - 1].unicode())) --e;
    return s.mid(b, e - b).toUtf8().toStdString();
}

std::string lower_key(const std::string& key) {
    bool ascii = true;
    for (unsigned char c : key) ascii = ascii && c < 0x80;
    if (!ascii) return QString::fromUtf8(key).toLower().toUtf8().toStdString();
    std::string out = key;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// Degrees into 0..359.
std::int64_t mod360(double degrees) {
    if (!std::isfinite(degrees)) return 0;
    double m = std::fmod(degrees, 360.0);
    if (m < 0) m += 360.0;
    return static_cast<std::int64_t>(m) % 360;
}

// The display-matrix rotation wins; a legacy "rotate" tag of r counts as -r.
std::int64_t rotation_of(const Json& v) {
    std::int64_t rotation = 0;
    const Json& side = member(v, "side_data_list");
    if (side.is_array()) {
        for (const Json& entry : side) {
            if (!entry.is_object() || !entry.contains("rotation")) continue;
            rotation = mod360(std::nearbyint(_f(entry["rotation"])));
        }
    }
    const Json& tags = member(v, "tags");
    if (rotation == 0 && tags.is_object() && tags.contains("rotate"))
        rotation = mod360(-std::trunc(_f(tags["rotate"])));
    return rotation;
}

// Container tags first, then the stream's, keys lower-cased, first one wins.
void merge_tags(std::map<std::string, std::string>& into, const Json& tags) {
    if (!tags.is_object()) return;
    for (const auto& [key, value] : tags.items()) into.try_emplace(lower_key(key), text_of(value));
}

// The main stream: greatest (default disposition, width x height), first on ties.
std::size_t main_stream_of(const std::vector<const Json*>& videos) {
    std::size_t best = 0;
    std::pair<std::int64_t, std::int64_t> best_key{INT64_MIN, INT64_MIN};
    for (std::size_t i = 0; i < videos.size(); ++i) {
        const Json& s = *videos[i];
        const std::int64_t w = std::clamp<std::int64_t>(int_member(s, "width"), -(1LL << 31), 1LL << 31);
        const std::int64_t h = std::clamp<std::int64_t>(int_member(s, "height"), -(1LL << 31), 1LL << 31);
        const std::pair<std::int64_t, std::int64_t> key{int_member(member(s, "disposition"), "default"), w * h};
        if (key > best_key) {
            best_key = key;
            best = i;
        }
    }
    return best;
}

std::string several_streams_note(std::size_t count, std::int64_t v_index, const Json& v) {
    const auto printed = [&](const char* key) {
        const Json& m = member(v, key);
        return m.is_null() ? std::string("?") : text_of(m);
    };
    return int_text(static_cast<std::int64_t>(count)) + " video streams: stamping the main one (#" + int_text(v_index) +
           ", " + printed("width") + "x" + printed("height") + "); the other(s) are not copied.";
}

std::string pts_note(double pts_offset) {
    std::string note =
        "This file's frames carry no presentation times (common in AVI with B-frames, and in damaged files): "
        "frame times are taken from the decoding order";
    if (pts_offset != 0.0)
        note += ", and FFmpeg's " + fixed_text(pts_offset * 1000.0, 0) + " ms decoder delay is taken off the clock.";
    else
        note += ".";
    return note;
}

constexpr const char* ASSUMED_RATE_NOTE =
    "Raw video stream with no frame rate recorded in it: 25 fps assumed. Set the camera's real frame rate, "
    "otherwise the clock runs too fast or too slow.";

std::string interlaced_note(const std::string& order) {
    const std::string words = order == "tt" ? "top field first" : order == "bb" ? "bottom field first" : order;
    return "Interlaced video (" + words +
           "): deinterlaced automatically (Deinterlace: Automatic) so moving edges "
           "don't show combing.";
}

// The average rate unless it is missing, absurd, or well above the base rate.
void choose_rate(MediaInfo& info, const Json& v) {
    const Json& avg_member = member(v, "avg_frame_rate");
    const Json& r_member = member(v, "r_frame_rate");
    const double avg = _rate(avg_member.is_null() ? std::string("0/0") : text_of(avg_member));
    const double r = _rate(r_member.is_null() ? std::string("0/0") : text_of(r_member));
    if (avg > 0 && avg <= 1000 && !(r > 0 && avg > 1.5 * r)) {
        info.fps = avg;
        info.fps_str = text_of(avg_member);
    } else {
        info.fps = r;
        info.fps_str = r_member.is_null() ? std::string("0/1") : text_of(r_member);
    }
    if (info.fps_str.empty()) info.fps_str = "0/1";
}

// Frame rate, frame count, starts and length of a raw elementary stream.
void read_raw_stream(MediaInfo& info, const Json& v, const FpsSetting& fps, const ProbeRuns& runs) {
    const std::string from_headers = runs.raw_bitstream_fps(info.path, info.raw, v);
    const std::string from_user = fps.rate_text();
    if (!from_user.empty()) {
        info.fps_str = from_user;
        info.fps_source = "user";
    } else if (!from_headers.empty()) {
        info.fps_str = from_headers;
        info.fps_source = "stream";
    } else {
        info.fps_str = "25/1";
        info.fps_source = "assumed";
    }
    info.fps = _rate(info.fps_str);
    const std::int64_t count = runs.count_packets(info.path, info.v_index, {"-f", info.raw});
    if (count <= 0) throw ValueError("Can't read any frames from this raw video stream.");
    info.nb_frames = count;
    info.f_start = info.v_start = 0.0;
    info.duration = info.fps > 0 ? static_cast<double>(count) / info.fps : 0.0;
    info.duration_source =
        int_text(count) + " frames at " + info.fps_str + " fps (raw stream - no timestamps in the file)";
    info.header_duration = 0.0;
    info.v_duration = 0.0;
    if (info.fps_source == "assumed") info.probe_notes.emplace_back(ASSUMED_RATE_NOTE);
}

// The earliest of the packet times, 0.0 when none is a number. A container that states
// no start begins there: a Dahua recording whose frames all carry the same second has
// no start of its own, and its packets count seconds since 1970.
double earliest_time(const std::vector<std::string>& times) {
    std::optional<double> first;
    for (const std::string& t : times) {
        const auto v = _f(Json(t), std::optional<double>());
        if (v && std::isfinite(*v)) first = first ? std::min(*first, *v) : *v;
    }
    return first.value_or(0.0);
}

// Rate, count, starts, presentation times and length of a source in a container.
void read_ordinary_stream(MediaInfo& info, const Json& fmt, const Json& v, double header_duration,
                          const ProbeRuns& runs) {
    choose_rate(info, v);
    info.nb_frames = int_part(_f(member(v, "nb_frames")));
    const std::vector<std::string> times = runs.first_packets(info.path, info.v_index, {}, 60);
    info.f_start = _f(member(fmt, "start_time"), std::optional<double>()).value_or(earliest_time(times));
    info.v_start = _f(member(v, "start_time"), info.f_start);

    // Packets without presentation times: frame times then come from decoding order,
    // less the decoder's reorder delay.
    if (!times.empty() && std::find(times.begin(), times.end(), "N/A") != times.end()) {
        info.pts_missing = true;
        info.pts_offset = runs.decode_delay(info.path, info.v_index);
        info.probe_notes.push_back(pts_note(info.pts_offset));
    }

    const bool dvr = info.fmt_name == "dhav";
    info.duration = header_duration;
    info.duration_source = "container";
    info.header_duration = header_duration;
    info.v_duration = dvr ? 0.0 : _f(member(v, "duration"));
    if (dvr || header_duration <= 0) {
        const double frame_dur = info.fps != 0 ? 1.0 / info.fps : 0.0;
        info.duration = runs.scan_duration(info.path, info.v_index, info.f_start, {}, frame_dur);
        info.duration_source = dvr ? "packet scan (DVR file headers give whole seconds only)"
                                   : "packet scan (no duration in the file header)";
    }
}

// Handler names, the GoPro metadata stream, kept audio and dropped streams.
void read_other_streams(MediaInfo& info, const Json& streams, const Json* main) {
    std::vector<std::string> handlers;
    for (const Json& s : streams) {
        if (!s.is_object()) continue;
        const Json& handler = member(member(s, "tags"), "handler_name");
        if (!handler.is_null()) {
            std::string h = trimmed(text_of(handler));
            if (!h.empty()) handlers.push_back(std::move(h));
        }
        if (text_member(s, "codec_tag_string") == "gpmd" && !info.hints.contains("gpmd"))
            info.hints["gpmd"] = int_member(s, "index");
        if (&s == main) continue;

        const std::string type = text_member(s, "codec_type");
        if (type == "audio") {
            const std::string codec = text_member(s, "codec_name");
            if (codec.empty() || codec == "none" || codec == "unknown") {
                info.dropped.push_back(_describe_stream(s) + " - audio format FFmpeg can't decode");
            } else {
                std::int64_t channels = int_member(s, "channels");
                if (channels == 0) channels = 2;
                info.audio.push_back(AudioStream{int_member(s, "index"), codec, channels,
                                                 int_part(_f(member(s, "sample_rate"), 48000.0))});
            }
        } else if (type == "video" && attached_pic(s)) {
            info.dropped.push_back(_describe_stream(s) + " - cover picture");
        } else {
            info.dropped.push_back(_describe_stream(s));
        }
    }
    info.hints["handlers"] = std::move(handlers);
}

}  // namespace

// ---- the frame rate a user set ---------------------------------------------------------

std::string FpsSetting::rate_text() const {
    if (number_) return *number_ == 0 ? std::string() : fps_text(*number_);
    if (text_) return text_->empty() ? std::string() : fps_text(std::string_view(*text_));
    return {};
}

// ---- derived facts of a record ------------------------------------------------------------

bool MediaInfo::interlaced() const { return in_list(INTERLACED_ORDERS, field_order); }

std::vector<std::string> MediaInfo::probe_args() const {
    if (raw.empty()) return {};
    return {"-f", raw};
}

std::vector<std::string> MediaInfo::in_args() const {
    std::vector<std::string> args = probe_args();
    if (!raw.empty()) {
        args.emplace_back("-r");
        args.push_back(fps_str);
    }
    return args;
}

std::string MediaInfo::hdr() const {
    if (color_transfer == "smpte2084") return "PQ";
    if (color_transfer == "arib-std-b67") return "HLG";
    return {};
}

double MediaInfo::first_frame_offset() const { return v_start - f_start; }

// ---- files and paths -----------------------------------------------------------------------

FileFacts _source_facts(const std::string& abs_path) {
    const FileStatus st = file_status(abs_path);
    if (st.kind == FileKind::missing) {
        if (st.error == ENOENT) throw FileNotFound(os_error(st.error, "Cannot read", abs_path).what(), abs_path);
        throw os_error(st.error, "Cannot read", abs_path);
    }
    // Only a regular file is handed to a reader: ffprobe would wait forever on a pipe
    // nobody writes to, and a device or a folder holds no video file.
    if (st.kind == FileKind::folder) throw NotAVideo("This is a folder, not a video.");
    if (st.kind != FileKind::regular) throw NotAVideo("This is a pipe, a socket or a device, not a video file.");
    FileFacts facts;
    facts.path = abs_path;
    facts.size = st.size;
    facts.mtime = st.mtime;
    return facts;
}

bool _looks_like_mp4_head(std::string_view head) {
    if (head.size() < 8) return false;
    const std::string_view box = head.substr(4, 4);
    for (const std::string_view name : {"ftyp", "mdat", "wide", "free", "skip", "moov"})
        if (box == name) return true;
    return false;
}

bool _looks_like_mp4(const std::string& path) {
    // Non-blocking, so a file swapped for a pipe since it was examined cannot hang us.
    const auto head = read_head(path, 12, /*nonblocking=*/true);
    return head && _looks_like_mp4_head(*head);
}

void _raise_probe_failure(std::string_view err, bool is_mp4) {
    std::string lower(err);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    const bool no_index = lower.find("moov atom not found") != std::string::npos;
    if (no_index && is_mp4) throw ValueError(_explain_probe_error(err));
    if (no_index || lower.find("invalid data found when processing input") != std::string::npos)
        throw NotAVideo("Not a video FFmpeg can read (an unknown format, not a video, or badly damaged).");
    throw ValueError(_explain_probe_error(err));
}

// ---- the probe ---------------------------------------------------------------------------

MediaInfo _media_info_from(std::string_view json_text, const FileFacts& file, const FpsSetting& fps,
                           const ProbeRuns& runs) {
    Json doc = strip(json_text).empty() ? Json::object() : Json::parse(json_text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded())
        throw ValueError("ffprobe's description of this file could not be read (its output is damaged or cut short).");
    if (!doc.is_object()) doc = Json::object();
    const Json& fmt_member = member(doc, "format");
    const Json& fmt = fmt_member.is_object() ? fmt_member : empty_object();
    const Json& streams_member = member(doc, "streams");
    const Json& streams = streams_member.is_array() ? streams_member : empty_array();

    MediaInfo info;
    info.path = file.path;
    info.mtime = file.mtime;
    info.size = file.size;
    info.fmt_name = text_member(fmt, "format_name");
    if (info.fmt_name == "tty") throw NotAVideo("This is a text file, not a video.");

    // Cover pictures are no video.
    std::vector<const Json*> videos;
    bool any_audio = false;
    for (const Json& s : streams) {
        if (!s.is_object()) continue;
        const std::string type = text_member(s, "codec_type");
        if (type == "audio") any_audio = true;
        if (type == "video" && !attached_pic(s)) videos.push_back(&s);
    }
    if (videos.empty())
        throw NotAVideo(any_audio ? "This file has no video stream (it is audio only)."
                                  : "This file has no video stream.");
    const Json& v = *videos[main_stream_of(videos)];
    std::int64_t position = 0;
    for (const Json& s : streams) {
        if (&s == &v) break;
        ++position;
    }
    info.v_index = int_member(v, "index", position);

    // A single picture in an image container is no video. The image2 reader
    // takes a name holding a number pattern ("%d", "%03d") for a numbered series of
    // other files; the file itself is one picture, whatever the series holds.
    if (is_image_format(info.fmt_name) && ((info.fmt_name == "image2" && has_number_pattern(info.path)) ||
                                           runs.first_packets(info.path, info.v_index, {}, 3).size() < 2))
        throw NotAVideo("This is a still picture, not a video.");

    // Raw elementary streams are read with their format forced.
    info.raw = std::string(raw_format_for(info.fmt_name));
    if (videos.size() > 1) info.probe_notes.push_back(several_streams_note(videos.size(), info.v_index, v));

    // Rotation, and the displayed size: exchanged for a picture turned sideways.
    info.rotation = rotation_of(v);
    info.coded_width = int_member(v, "width");
    info.coded_height = int_member(v, "height");
    const bool sideways = info.rotation == 90 || info.rotation == 270;
    info.width = sideways ? info.coded_height : info.coded_width;
    info.height = sideways ? info.coded_width : info.coded_height;

    // The header's duration: the container's, else the stream's.
    double header_duration = _f(member(fmt, "duration"));
    if (header_duration == 0) header_duration = _f(member(v, "duration"));

    if (info.raw.empty())
        read_ordinary_stream(info, fmt, v, header_duration, runs);
    else
        read_raw_stream(info, v, fps, runs);

    merge_tags(info.tags, member(fmt, "tags"));
    merge_tags(info.tags, member(v, "tags"));

    read_other_streams(info, streams, &v);
    info.hints["fmt_name"] = info.fmt_name;

    // Streams of some codecs leave the field order to their first frame.
    info.field_order = text_member(v, "field_order");
    const std::string vcodec = text_member(v, "codec_name");
    if (!info.interlaced() && info.field_order != "progressive" && in_list(INTERLACE_CODECS, vcodec)) {
        std::string from_frame = runs.first_frame_field_order(info.path, info.v_index, info.probe_args());
        if (!from_frame.empty()) info.field_order = std::move(from_frame);
    }
    if (info.interlaced()) info.probe_notes.push_back(interlaced_note(info.field_order));

    // The rest of the record.
    info.vcodec = vcodec.empty() ? std::string("?") : vcodec;
    info.pix_fmt = text_member(v, "pix_fmt");
    info.bit_depth = _bits(info.pix_fmt, member(v, "bits_per_raw_sample"));
    info.color_transfer = text_member(v, "color_transfer");
    info.color_primaries = text_member(v, "color_primaries");
    info.color_space = text_member(v, "color_space");
    info.color_range = text_member(v, "color_range");
    info.fmt_long = text_member(fmt, "format_long_name");
    return info;
}

MediaInfo probe(const std::string& path, const FpsSetting& fps) {
    const std::string abs = absolute_path(path);
    if (is_photo_ext(lower_ext(abs))) return probe_photo(abs);

    const ToolPair tools = find_tools();
    const FileFacts facts = _source_facts(abs);
    if (facts.size == 0) throw NotAVideo("The file is empty (0 bytes).");

    // An absolute path never starts with "-" and never reads as a protocol URL (its
    // scheme part would hold a "/"), so it is passed as it is.
    const Result main = _run(
        {tools.ffprobe, "-v", "error", "-print_format", "json", "-show_format", "-show_streams", abs}, PROBE_TIMEOUT);
    if (main.returncode != 0) _raise_probe_failure(main.stderr, _looks_like_mp4(abs));
    return _media_info_from(main.stdout, facts, fps);
}

}  // namespace dw

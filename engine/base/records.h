// The plain value records the engine hands from step to step and to the window,
// the photo engine and the self-test. Every record is copyable, compares by value
// and carries no lock; list and map members are per record.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace dw {

// One audio stream of a source that FFmpeg can decode and the copy carries.
struct AudioStream {
    std::int64_t index = 0;
    std::string codec = "?";
    std::int64_t channels = 2;
    std::int64_t sample_rate = 48000;

    bool operator==(const AudioStream&) const = default;
};

// A value kept in MediaInfo::hints. std::monostate stands for a stored "none"
// (a start reader that ran and found nothing), which differs from an absent key.
using HintValue = std::variant<std::monostate, bool, std::int64_t, double, std::string, std::vector<std::string>>;
using Hints = std::map<std::string, HintValue>;

// Everything the system knows about one source file. The first fourteen members are
// the ones a probe always fills; the rest have their documented defaults.
struct MediaInfo {
    std::string path;
    double duration = 0.0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t coded_width = 0;
    std::int64_t coded_height = 0;
    std::int64_t rotation = 0;
    double fps = 0.0;
    std::string fps_str;
    std::string vcodec;
    std::int64_t v_index = 0;
    double v_start = 0.0;
    double f_start = 0.0;
    std::int64_t nb_frames = 0;

    std::vector<AudioStream> audio;
    std::map<std::string, std::string> tags;
    double mtime = 0.0;
    std::int64_t size = 0;
    std::string pix_fmt;
    std::int64_t bit_depth = 8;
    std::string color_transfer;
    std::string color_primaries;
    std::string color_space;
    std::string color_range;
    double v_duration = 0.0;
    std::string duration_source = "container";
    std::vector<std::string> dropped;
    std::string fmt_name;
    std::string fmt_long;
    std::string raw;
    std::string fps_source;
    bool pts_missing = false;
    double pts_offset = 0.0;
    std::string field_order;
    double header_duration = 0.0;
    std::vector<std::string> probe_notes;
    Hints hints;

    // Derived facts, worked out on every read and never stored.
    // The field order is one of INTERLACED_ORDERS.
    bool interlaced() const;
    // Input options before the input of every ffprobe run: "-f", raw for a raw stream.
    std::vector<std::string> probe_args() const;
    // Input options before "-i" of every ffmpeg run: probe_args, then for a raw stream
    // "-r", fps_str ("-r" also overrides timing written in the bitstream). A new list.
    std::vector<std::string> in_args() const;
    // "PQ" for transfer smpte2084, "HLG" for arib-std-b67, else "".
    std::string hdr() const;
    // How far the video stream starts after the container, in seconds.
    double first_frame_offset() const;

    bool operator==(const MediaInfo&) const = default;
};

// The 22 settings of the burned stamp; a default-built record is the default stamp.
// Values outside the documented sets are kept; their readers say how they count.
struct StampSettings {
    std::string date_fmt = "short";
    std::string time_fmt = "hms12";
    std::string font_family = "Arial";
    std::string font_style = "Bold";
    std::int64_t font_size = 0;
    std::string color = "#FFFFFF";
    bool box = false;
    std::string box_color = "#000000";
    std::int64_t box_opacity = 55;
    bool outline = true;
    std::string outline_color = "#000000";
    bool shadow = false;
    std::string position = "bl";
    std::int64_t margin_x = 20;
    std::int64_t margin_y = 20;
    std::string motion = "fixed";
    double interval = 5.0;
    std::string quality = "high";
    std::string encoder = "auto";
    std::string deinterlace = "auto";
    std::string out_dir;
    bool report = false;

    bool operator==(const StampSettings&) const = default;

    // One-line JSON object, members in field order, printable ASCII only.
    std::string to_json() const;
    // Starts from the defaults and takes every member of the right kind; never throws.
    static StampSettings from_json(const std::string& text = {});
};

// The outcome of one finished stamping job (video or photo).
struct JobResult {
    bool ok = false;
    std::string output;
    std::string report;
    std::string message;
    std::string encoder;
    double seconds = 0.0;
    std::string src_sha256;
    std::string out_sha256;
    std::vector<std::string> warnings;
    std::string ffmpeg_log;
    std::int64_t src_frames = 0;
    std::int64_t out_frames = 0;
    double src_video_seconds = 0.0;
    double out_video_seconds = 0.0;
    double timing_drift = 0.0;
    std::vector<std::string> notes;
    std::string track_note;

    bool operator==(const JobResult&) const = default;
};

}  // namespace dw

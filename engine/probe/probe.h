// The media probe: one MediaInfo record for any source file, or a refusal.
//
// probe() makes one ffprobe pass that prints the container and every stream as JSON,
// and a few narrow runs where that pass cannot tell enough: still pictures in image
// containers, raw elementary streams (no container, no timestamps), packets without
// presentation times, DVR files and files without a duration in their header, and
// streams that do not say whether they are interlaced.
//
// The narrow runs judge a run only by what it printed, never by its exit code, and
// turn output they cannot use into a neutral answer (none, 0, 0.0, an empty list or
// the empty text). Their parsers are separate functions, so they can be checked on
// canned output without a child process.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/cancel.h"
#include "engine/base/records.h"
#include "engine/ffmpeg/stream_values.h"

namespace dw {

// ---- tables --------------------------------------------------------------------------

// Field orders that mean interlaced.
inline constexpr std::array<std::string_view, 4> INTERLACED_ORDERS{"tt", "bb", "tb", "bt"};

// Searched in the format name: a container that may hold a single still picture.
inline constexpr std::string_view IMAGE_FORMAT_RE = "(^image2$|_pipe$|^gif$|^apng$|^webp$)";

// Codecs whose first frame is decoded to learn the field order when the stream does
// not state it.
inline constexpr std::array<std::string_view, 7> INTERLACE_CODECS{"vc1",  "dvvideo", "mpeg1video", "mpeg2video",
                                                                  "h264", "hevc",    "mpeg4"};

// ffprobe's format name of a raw elementary stream -> the input format forced with
// "-f" on every later run on that source.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 15> RAW_FORMATS{{
    {"h264", "h264"},
    {"hevc", "hevc"},
    {"mjpeg", "mjpeg"},
    {"jpeg_pipe", "mjpeg"},
    {"mpegvideo", "mpegvideo"},
    {"m4v", "m4v"},
    {"vc1", "vc1"},
    {"cavsvideo", "cavsvideo"},
    {"avs2", "avs2"},
    {"vvc", "vvc"},
    {"evc", "evc"},
    {"h261", "h261"},
    {"h263", "h263"},
    {"mjpeg_2000", "mjpeg_2000"},
    {"obu", "obu"},
}};

// Time-outs of the runs, in seconds.
inline constexpr double PROBE_TIMEOUT = 120;     // main pass and first packets
inline constexpr double COUNT_TIMEOUT = 3600;    // packet count of a raw stream
inline constexpr double SCAN_TIMEOUT = 1800;     // packet scan for a duration
inline constexpr double SHORT_RUN_TIMEOUT = 60;  // field order, decoder delay, bitstream rate

// ---- the probe -----------------------------------------------------------------------

// The frame rate a user set for a raw stream: a number (29.97), a text ("29.97",
// "30000/1001"), or nothing. Nothing, 0 and the empty text all mean "not set".
class FpsSetting {
public:
    FpsSetting() = default;
    FpsSetting(std::nullopt_t) {}
    FpsSetting(double v) : number_(v) {}
    FpsSetting(int v) : number_(v) {}
    FpsSetting(const char* text) : text_(text ? std::optional<std::string>(text) : std::nullopt) {}
    FpsSetting(std::string text) : text_(std::move(text)) {}
    FpsSetting(std::string_view text) : text_(std::string(text)) {}

    // The canonical rate text of the setting, or "" when none is set or it is unusable
    // (outside 0.5 ... 1000 frames per second, or not a rate at all).
    std::string rate_text() const;

private:
    std::optional<double> number_;
    std::optional<std::string> text_;
};

// The MediaInfo of one source file. Photos (by extension) go to probe_photo; every
// other file is judged by its content. Throws:
//   NotAVideo       the file holds no moving picture (empty, text, audio only, a still
//                   picture, a folder, a pipe or a device, a format FFmpeg cannot read);
//   ValueError      a video that cannot be read, with a sentence for the user;
//   FileNotFound    no usable FFmpeg (find_tools), or the file does not exist;
//   OSError         the file cannot be examined;
//   TimeoutExpired  the main pass or a long narrow run exceeded its time-out;
//   nlohmann::json::exception  the main pass printed something that is not JSON.
MediaInfo probe(const std::string& path, const FpsSetting& fps = {});

// ---- narrow runs (each calls find_tools first) -----------------------------------------

// Presentation times of the first `n` packets of stream `v_index`: one entry per
// printed packet, "N/A" where a packet has none. Time-out 120 s, not caught.
std::vector<std::string> _first_packets(const std::string& path, std::int64_t v_index,
                                        const std::vector<std::string>& pre, int n);

// The exact packet count of one stream (the frame count of a raw stream); 0 when the
// output is unusable. Time-out 3600 s; a set cancel event ends it with Cancelled.
std::int64_t _count_packets(const std::string& path, std::int64_t v_index, const std::vector<std::string>& pre,
                            const CancelEvent* cancel = nullptr);

// Seconds from `f_start` to the end of the last video packet (each packet lasting at
// least `frame_dur`), never negative. Time-out 1800 s, not caught.
double scan_duration(const std::string& path, std::int64_t v_index, double f_start,
                     const std::vector<std::string>& pre = {}, double frame_dur = 0.0);

// "tt", "bb" or "progressive" from the first decoded frame, "" when it does not tell
// (its time-out and unusable output included).
std::string _first_frame_field_order(const std::string& path, std::int64_t v_index,
                                     const std::vector<std::string>& pre);

// How far the first decoded frame's time lies behind the first packet's decode time
// (the reorder delay of B-frames), in seconds rounded to microseconds; 0.0 when there
// is none or it cannot be measured.
double _decode_delay(const std::string& path, std::int64_t v_index);

// The frame rate written in a raw H.264 or HEVC stream's own headers (for a raw MPEG
// video stream, the rate ffprobe found, from `v`), or "" when the stream states none.
// Other formats give "" without a run.
std::string _raw_bitstream_fps(const std::string& path, std::string_view raw, const Json& v);

// ---- parsers of the narrow runs' output ---------------------------------------------------

std::vector<std::string> _parse_first_packets(std::string_view out);
std::int64_t _parse_packet_count(std::string_view out);
double _parse_scan_duration(std::string_view out, double f_start, double frame_dur);
std::string _parse_frame_field_order(std::string_view out);
// The first value of a csv=p=0 listing as a number, or none.
std::optional<double> _parse_first_time(std::string_view out);
// max(0, be - dts) rounded to microseconds; 0.0 when either is unset.
double _delay_between(std::optional<double> be, std::optional<double> dts);
// The rate of a trace_headers log of `raw` ("h264" or "hevc"), or "".
std::string _parse_trace_fps(std::string_view trace, std::string_view raw);

// ---- the probe on the main pass's JSON ---------------------------------------------------

// The narrow runs the probe may ask for; tests replace them with canned answers.
struct ProbeRuns {
    std::function<std::vector<std::string>(const std::string& path, std::int64_t v_index,
                                           const std::vector<std::string>& pre, int n)>
        first_packets = _first_packets;
    std::function<std::int64_t(const std::string& path, std::int64_t v_index, const std::vector<std::string>& pre)>
        count_packets = [](const std::string& p, std::int64_t v, const std::vector<std::string>& pre) {
            return _count_packets(p, v, pre);
        };
    std::function<double(const std::string& path, std::int64_t v_index, double f_start,
                         const std::vector<std::string>& pre, double frame_dur)>
        scan_duration = dw::scan_duration;
    std::function<std::string(const std::string& path, std::int64_t v_index, const std::vector<std::string>& pre)>
        first_frame_field_order = _first_frame_field_order;
    std::function<double(const std::string& path, std::int64_t v_index)> decode_delay = _decode_delay;
    std::function<std::string(const std::string& path, std::string_view raw, const Json& v)> raw_bitstream_fps =
        _raw_bitstream_fps;
};

// What the probe knows of the file itself before ffprobe looks at it.
struct FileFacts {
    std::string path;  // absolute
    double mtime = 0.0;
    std::int64_t size = 0;
};

// The probe's work after the main pass: the record from ffprobe's JSON text (an empty
// text counts as an empty object), asking `runs` where the JSON alone does not tell enough.
MediaInfo _media_info_from(std::string_view json_text, const FileFacts& file, const FpsSetting& fps,
                           const ProbeRuns& runs = {});

// The refusal for a failed main pass, from ffprobe's standard error and whether the
// file starts like an MP4/MOV file. Always throws (NotAVideo or ValueError).
[[noreturn]] void _raise_probe_failure(std::string_view err, bool is_mp4);

// True when bytes 4 to 7 of the file name an MP4 box ("ftyp", "mdat", "wide", "free",
// "skip", "moov"); false when it cannot be read.
bool _looks_like_mp4(const std::string& path);
bool _looks_like_mp4_head(std::string_view head);

// ---- path and file helpers ---------------------------------------------------------------

// The absolute, lexically normalised form of a path (no symbolic link is resolved).
std::string _abspath(std::string_view path);
// The file's status for a probe: the size and modification time of a regular file
// (symbolic links followed). Throws the operating system's error when it cannot be
// examined, and NotAVideo for a folder, a pipe, a socket or a device (which would
// block or mislead a reader).
FileFacts _source_facts(const std::string& abs_path);

}  // namespace dw

// Internals of probe, reachable by its tests; not part of the engine's interface.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/probe/probe.h"

namespace dw {

// Presentation times of the first `n` packets of stream `v_index`: one entry per
// printed packet, "N/A" where a packet has none. Time-out 120 s, not caught.
std::vector<std::string> _first_packets(const std::string& path, std::int64_t v_index,
                                        const std::vector<std::string>& pre, int n);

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

// ---- path and file helpers ---------------------------------------------------------------

// The file's status for a probe: the size and modification time of a regular file
// (symbolic links followed). Throws the operating system's error when it cannot be
// examined, and NotAVideo for a folder, a pipe, a socket or a device (which would
// block or mislead a reader).
FileFacts _source_facts(const std::string& abs_path);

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

}  // namespace dw

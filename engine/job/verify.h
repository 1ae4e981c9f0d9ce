// Checks a stamped copy against its source by packet lists (nothing is decoded): one
// output frame per input frame, each at the same time, and the same video length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/cancel.h"
#include "engine/base/records.h"

namespace dw {

inline constexpr double TIMING_TOL = 0.002;

// Sorted frame times of one stream from ffprobe's packet list ("v:0", or an absolute
// index as text). dts: read decode times; frame_dur > 0 (and not dts): a packet with
// only a decode time still counts, at least one frame after the latest time seen.
// fields (with frame_dur > 0): the packets' lengths are listed too, and two packets of
// less than three quarters of a frame each (the two fields of a field-coded interlaced
// frame) count as one frame at the earlier time, so the list stays one entry per frame.
std::vector<double> packet_times(const std::string& path, const std::string& stream = "v:0",
                                 const CancelEvent* cancel = nullptr, const std::vector<std::string>& pre = {},
                                 bool dts = false, double frame_dur = 0.0, bool fields = false);

// The frame times of the source's main video stream (i / fps for a raw stream; field
// pictures of an interlaced source paired into frames).
std::vector<double> source_frame_times(const MediaInfo& info, const CancelEvent* cancel = nullptr);

struct VerifyStats {
    std::int64_t src_frames = 0;
    std::int64_t out_frames = 0;
    double timing_drift = 0.0;
    double src_video_seconds = 0.0;
    double out_video_seconds = 0.0;
    bool operator==(const VerifyStats&) const = default;
};

// Probes the copy and compares it with the source: (warnings, statistics).
std::pair<std::vector<std::string>, VerifyStats> verify_output(const MediaInfo& info, const std::string& out_file,
                                                               const CancelEvent* cancel = nullptr);
// The same with the source's frame times (source_frame_times) already at hand: they do
// not depend on the copy, so a job lists them while it encodes.
std::pair<std::vector<std::string>, VerifyStats> verify_output(const MediaInfo& info, const std::string& out_file,
                                                               const std::vector<double>& src_times,
                                                               const CancelEvent* cancel = nullptr);

}  // namespace dw

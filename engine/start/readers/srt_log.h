// Per-frame subtitle logs: drones and some cameras write NAME.SRT beside NAME.MP4, one
// cue per video frame, each holding that frame's date and time on the device's clock.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/time/localtime.h"

namespace dw {

// Only the beginning of a log is searched, however long the clip is.
inline constexpr std::size_t SRT_READ_LIMIT = 262144;

// The path of the log beside the video: its path with the last extension replaced by
// ".SRT", else by ".srt", when that names an existing regular file; else "".
// Never throws.
std::string sidecar_srt(std::string_view path);

// The recording start on the device's clock: the first cue with both a start time
// and a real date and time (years 1990 to 2100), minus that cue's start in the clip.
// None when the log cannot be read or holds no such cue, and when the subtraction
// leaves the representable dates. Never throws.
std::optional<WallTime> srt_start_time(const std::string& srt_path);

}  // namespace dw

// Sample writers for two more camera clocks: a GoPro-style MP4 (camera clock written
// as UTC, GoPro's handler names, optionally a GPMF data track with a GPS time and fix)
// and the per-frame date and time subtitle log that drones write beside a video.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/time/localtime.h"

namespace dw {

// The 52-byte GPMF payload DEVC { STRM { GPSF fix, GPSU "yymmddhhmmss.sss" } } for the
// UTC time `utc` (milliseconds cut, not rounded). A fix outside 0..4294967295 is refused.
std::string gpmf_with_gps(const WallTime& utc, std::int64_t fix = 3);

// A GoPro-style MOV/MP4 of `seconds` of 1920x1080 test picture at 30000/1001 with a
// 440 Hz tone, creation_time = `creation_local` labelled as UTC, and, when `gps_utc` is
// given, a "GoPro MET" data track (tag gpmd) holding gpmf_with_gps of it. Returns `out`.
std::string make_gopro_mp4(const std::string& out, const WallTime& creation_local,
                           const std::optional<WallTime>& gps_utc = std::nullopt, double seconds = 3,
                           std::int64_t fix = 3);

// A drone subtitle log: one cue per frame for the whole part of seconds x fps frames,
// each with the drone's local date and time to the millisecond. Replaces any file at
// `path`; returns it.
std::string write_dji_srt(const std::string& path, const WallTime& start, double seconds = 3, double fps = 30);

}  // namespace dw

// GoPro recordings: recognising them from the probed facts, and the GPS instant at
// which one started, from the GPS time (UTC) in the first packet of its GPMF
// metadata track (codec tag "gpmd"). The camera clock in the container's creation
// time is the camera's local time although the file labels it UTC; the start
// decision uses the GPS instant alone or to work out that clock's zone.
#pragma once

#include <optional>
#include <string_view>

#include "engine/base/records.h"
#include "engine/time/localtime.h"

namespace dw {

// Time-out of each of the two extraction runs, in seconds.
inline constexpr double GPMF_RUN_TIMEOUT = 60;

// True when a handler name or the "encoder" tag mentions GoPro, the "firmware" tag
// begins with "HD", "H1" or "H2" (any letter case), or the file has a GPMF track.
// Reads only the probed facts; never throws.
bool is_gopro(const MediaInfo& info);

// The recording start as a UTC instant (milliseconds), from the first GPMF packet:
// its GPS time moved back by the packet's distance from the container start. None
// without a GPMF track (nothing is started then), without a GPS lock, with no usable
// GPS time, or when a run fails or takes longer than GPMF_RUN_TIMEOUT. Throws
// find_tools' error and the error of creating the work folder.
std::optional<AwareTime> gopro_gps_start(const MediaInfo& info);

}  // namespace dw

// Internals of gpmf, reachable by its tests; not part of the engine's interface.
#pragma once

#include <optional>
#include <string_view>

#include "engine/start/readers/gpmf.h"

namespace dw {

// The GPS time (UTC) of a GPMF packet: none when its first GPSF item says there is no
// lock, or its first GPSU item is missing, malformed or no real date and time.
std::optional<WallTime> _gpmf_gps_time(std::string_view packet);

// The packet time printed by ffprobe (the first token, trailing commas dropped), in
// seconds; 0.0 for no number.
double _parse_packet_time(std::string_view out);

// `gps` moved back by max(0, pts - f_start) seconds; none when that leaves the
// representable times (a packet time that is not finite or absurdly large).
std::optional<AwareTime> _gps_start_at(const WallTime& gps, double pts, double f_start);

}  // namespace dw

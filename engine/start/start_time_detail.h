// Internals of start time, reachable by its tests; not part of the engine's interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/start/start_time.h"

namespace dw {

// "utc" (ends in "Z"), "offset" (ends in a +hhmm or +hh:mm offset after a time of
// day) or "naive".
std::string _meta_zone_kind(std::string_view s);

// The local zone when it has the same UTC offset as `aware` at that instant; else the
// zone of `aware` (the recording was made elsewhere).
Zone _zone_for_offset(const AwareTime& aware);

// A camera's wall clock read in the local zone: the first of a repeated hour, and a
// reading inside a skipped hour taken with the offset before the jump.
AwareTime _local_wall(const WallTime& naive);

}  // namespace dw

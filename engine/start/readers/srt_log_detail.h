// Internals of srt log, reachable by its tests; not part of the engine's interface.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/start/readers/srt_log.h"

namespace dw {

// The same on the log's bytes (only the first SRT_READ_LIMIT of them are looked at).
// The patterns are matched on ASCII digits and ASCII white space only, so the bytes
// need no decoding: a byte-order mark, other text and bytes that are not UTF-8 never
// take part in a match.
std::optional<WallTime> _srt_start_in(std::string_view bytes);

}  // namespace dw

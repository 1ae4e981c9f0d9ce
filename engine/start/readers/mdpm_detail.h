// Internals of mdpm, reachable by its tests; not part of the engine's interface.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/start/readers/mdpm.h"

namespace dw {

// The video elementary stream assembled from the transport packets at the start of
// `buf` (the payloads of the first PID whose PES stream id is 0xE0 to 0xEF, without
// their PES headers); empty when `buf` is not a transport stream of either layout.
// Never throws (beyond running out of memory).
std::string _ts_video_es(std::string_view buf);

// `buf` with every 00 00 03 turned into 00 00, in one left-to-right pass.
std::string _drop_emulation_prevention(std::string_view buf);

// The same on bytes already read (only the first MDPM_READ_LIMIT are looked at).
std::optional<WallTime> _avchd_time_in(std::string_view head);

}  // namespace dw

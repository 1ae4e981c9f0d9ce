// Internals of dhav, reachable by its tests; not part of the engine's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/start/readers/dhav.h"

namespace dw {

// The same on bytes already read (only the first DHAV_READ_LIMIT are looked at).
std::optional<WallTime> _dhav_time_in(std::string_view head);

}  // namespace dw

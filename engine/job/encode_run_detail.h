// Internals of encode run, reachable by its tests; not part of the engine's interface.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/job/encode_run.h"

namespace dw {

// The progress call one "out_time_us" value makes, or none for a value that is not a
// whole number (or without a duration): (fraction, seconds left).
std::optional<std::pair<double, double>> _progress_of(std::string_view value, double duration, double elapsed);

}  // namespace dw

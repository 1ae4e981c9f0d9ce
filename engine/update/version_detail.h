// Internals of the version order, reachable by its tests.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace dw {

// `v` split at every dot, each group read as a decimal integer; a group that does not
// read as one in full (empty, letters, "3-beta", too large) counts as 0.
std::vector<std::int64_t> _version_tuple(std::string_view v);

}  // namespace dw

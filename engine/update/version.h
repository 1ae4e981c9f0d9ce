// Plain versions and their order: the only way the updater compares versions.
#pragma once

#include <string_view>

namespace dw {

// True when `v` is one to four groups of one to six ASCII digits joined by single
// dots (1.2, 0.9.10.2, 007.1); nothing else, no sign, blank, letter or line end.
bool strict_version(std::string_view v);

// True when version `a` is strictly newer than `b`; missing groups count as 0, so
// 1.2 and 1.2.0 are the same version and 1.10 is newer than 1.9.
bool _version_gt(std::string_view a, std::string_view b);

}  // namespace dw

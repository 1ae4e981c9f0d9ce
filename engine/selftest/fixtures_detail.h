// Internals of the sample writers, reachable by their tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/time/localtime.h"

namespace dw {

// ffmpeg path -> lists libx264. Filled on the first question about a path, never
// cleared. Only the single-threaded self-test and compatibility runs use it.
extern std::map<std::string, bool> X264;

// One BCD byte: tens in the high four bits, units in the low four (v from 0 to 99).
int _bcd(int v);

// The packed DHAV recorder clock: year - 2000, month, day, hour, minute, second in
// 6/4/5/5/6/6 bits from the top.
std::uint32_t _dav_clock(const WallTime& t);

}  // namespace dw

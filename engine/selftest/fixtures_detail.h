// Internals of the sample writers, reachable by their tests.
#pragma once

#include <cstdint>
#include <string>

#include "engine/time/localtime.h"

namespace dw {

// One BCD byte: tens in the high four bits, units in the low four (v from 0 to 99).
int _bcd(int v);

// The packed DHAV recorder clock: year - 2000, month, day, hour, minute, second in
// 6/4/5/5/6/6 bits from the top.
std::uint32_t _dav_clock(const WallTime& t);

}  // namespace dw

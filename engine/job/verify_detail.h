// Internals of verify, reachable by its tests; not part of the engine's interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/job/verify.h"

namespace dw {

// The warnings (timing, count, length) of comparing the frame lists and lengths.
std::vector<std::string> _compare_frames(const std::vector<double>& s, const std::vector<double>& t, double fps,
                                         double sdur, double odur, VerifyStats& stats);

// The parsing of that listing (csv=p=0 output; with fields, each record ends in the length).
std::vector<double> _parse_packet_times(std::string_view listing, bool fill, double frame_dur, bool fields = false);

}  // namespace dw

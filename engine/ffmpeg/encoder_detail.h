// Internals of encoder, reachable by its tests; not part of the engine's interface.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ffmpeg/encoder.h"

namespace dw {

// One short real encode of FFmpeg's test picture: (ok, last 300 characters of its
// error output, or "TIMED OUT after N s"). Never throws.
std::pair<bool, std::string> _test_encode(const std::string& ffmpeg, std::string_view name, double timeout = 30);
// FFmpeg's encoder list ("" when the run fails). Never throws.
std::string _listed_encoders(const std::string& ffmpeg);
// Whether the listing names the encoder as a word of its own.
bool _is_listed(std::string_view listing, std::string_view name);

}  // namespace dw

// Internals of the codec manager, reachable by its tests.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/ffmpeg/openh264.h"

namespace dw {

// The download of `machine` from the built-in table (none when the build knows no
// digest for it), or the development run's test download in its place.
std::optional<OpenH264Download> _openh264_row(std::string_view machine);

// A digest the table may hold: 64 hexadecimal characters, returned lower-cased; "" otherwise.
std::string _digest_or_empty(std::string_view text);

// The whole bzip2 data (one or more streams) unpacked, at most `cap` bytes. Throws
// ValueError when it is not bzip2, is cut short, has bytes after its end, or would
// unpack to more than `cap`.
std::string _bunzip2(std::string_view data, std::size_t cap);

// Forgets the last verified library, so the next state check hashes it again.
void _forget_verified_openh264();

}  // namespace dw

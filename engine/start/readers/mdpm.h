// The camcorder date block of AVCHD (and some XAVC) recordings: an "MDPM" block in a
// user-data SEI message of the H.264 stream, holding the camera clock's date and
// time. Found in MPEG transport streams (188-byte packets, or 192-byte BDAV/M2TS
// packets) by reassembling the video stream, and in any other file by a search of its
// raw bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/time/localtime.h"

namespace dw {

// Only the first 6 MiB of a file are read: the date sits in the first pictures.
inline constexpr std::size_t MDPM_READ_LIMIT = 6291456;

// The camcorder's recording date and time, whole seconds, from the first 6 MiB of the
// file; none when the file cannot be read, holds no block with both date entries, or
// the date is not real or outside the years 1990 to 2100.
std::optional<WallTime> avchd_time(const std::string& path);

}  // namespace dw

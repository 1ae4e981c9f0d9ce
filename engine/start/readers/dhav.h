// The recorder clock of Dahua DVR/NVR exports (".dav"): every frame opens with a
// "DHAV" header whose packed 32-bit word holds the recorder's wall-clock time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/time/localtime.h"

namespace dw {

// Only the first 1 MiB is read: the first frame header lies at or near the start.
inline constexpr std::size_t DHAV_READ_LIMIT = 1048576;
// Bytes a header needs from its magic on.
inline constexpr std::size_t DHAV_HEADER_SIZE = 24;

// The packed word of a wall-clock time: (year - 2000) << 26 | month << 22 | day << 17
// | hour << 12 | minute << 6 | second (years 2000 to 2063).
std::uint32_t dhav_date_word(int year, int month, int day, int hour, int minute, int second);

// The recorder clock of the first header with frame type 0xFD, 0xFC or 0xF0 in the
// first 1 MiB of the file, whole seconds; none when the file cannot be read, has no
// such complete header, or that header's date is not real (a later header is not
// tried then).
std::optional<WallTime> dhav_header_time(const std::string& path);

}  // namespace dw

// Internals of the photo probe, reachable by its tests and fuzz targets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/photo/exif.h"
#include "engine/time/localtime.h"

namespace dw {

// The capture time the EXIF gives, in reading order: DateTimeOriginal with
// OffsetTimeOriginal, DateTimeDigitized with OffsetTimeDigitized, IFD0's DateTime with
// OffsetTime. Each time is paired only with its own offset, always from the Exif
// sub-directory. No accepted time gives none and two empty texts.
struct ExifTime {
    std::optional<WallTime> when;
    std::string offset;
    std::string tag;
};
ExifTime _exif_time(const ExifTags& exif);

// A capture time from an EXIF value ("2024:05:06 07:08:09" and three other forms,
// years 1990 to 2100), or none.
std::optional<WallTime> _parse_exif_dt(const ExifValue& value);
std::optional<WallTime> _parse_exif_dt_text(std::string_view text);

// The offset of "+hh:mm" / "-hh:mm" (blanks around it allowed) in seconds east of
// UTC; none for any other text, minutes of 60 or more, or more than 14 hours.
std::optional<std::int64_t> _parse_offset(std::string_view text);

// The orientation of IFD0 (1 when absent or 0). Throws PhotoReadError when the value
// is not an integer.
std::int64_t _orientation(const ExifTags& exif);

}  // namespace dw

// Dates and times written into file names by dashcams, DVR/NVR exports, phones and
// screen recorders ("20261016_143005", "2026-10-16 14-30-05",
// "Screen Recording 2026-10-16 at 2.30.05 PM"). Only the path text is looked at.
#pragma once

#include <optional>
#include <string_view>

#include "engine/time/start_info.h"

namespace dw {

// The 12-hour form: year, month, day, hour, minute, second, the AM/PM marker.
inline constexpr std::string_view FN_12H =
    R"((?<!\d)((?:19|20)\d\d)-(\d\d)-(\d\d) at (\d{1,2})[.:](\d\d)[.:](\d\d)\s*([AaPp][Mm]))";
// The 24-hour form: year, month, day, hour, minute, second, with an optional
// three-digit tail (milliseconds) that is matched but not used.
inline constexpr std::string_view FN_24H =
    R"((?<!\d)((?:19|20)\d\d)[-_. ]?(\d\d)[-_. ]?(\d\d)[-_. T]{0,3}(\d\d)[-_.:h ]?(\d\d)[-_.:m ]?(\d\d)(?:\d{3})?(?!\d))";

// The first real date and time (years 1990 to 2100) in the file name of `path`,
// without its folders and its extension; none when there is none. Never throws.
// `utc` is set for names beginning "PXL_" in any letter case (Google Pixel).
// Digits are ASCII digits only.
std::optional<NameTime> filename_time(std::string_view path);

}  // namespace dw

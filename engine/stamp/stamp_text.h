// What a stamp reads: the exact lines one frame shows, computed here so that the
// window, the report, the photo engine and the self-test agree with what FFmpeg burns.
//
// Month and day names and AM/PM are English whatever the process locale is, and the
// "no leading zero" flags follow glibc, as in FFmpeg's own expansion of the template.
// Everything here is pure and may be called from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/base/records.h"
#include "engine/time/localtime.h"
#include "engine/time/start_info.h"

namespace dw {

// Added to every time before it is cut to whole seconds, in the stamp text and in the
// expressions FFmpeg evaluates alike, so both agree on every frame.
inline constexpr double EPS = 0.0001;

// Said in the report of a start that is only a guess (from a file name or file date).
inline constexpr std::string_view LOW_CONFIDENCE_NOTE =
    "This is a guess, not a recorded time - check it against the camera's clock (or a known event in the "
    "video) and pick Custom to correct it.";

// The date and time patterns the settings choose; empty for "none" and for keys the
// tables do not have. The time pattern may be one of the elapsed markers.
std::string date_pattern(const StampSettings& st);
std::string time_pattern(const StampSettings& st);

// The time line, then the date line, each only when chosen. `wall` is the reading to
// show, already in the stamp's zone (only its calendar fields count, not its fraction).
// `elapsed` is seconds since the recording start (may be negative); elapsed lines add
// EPS before cutting.
std::vector<std::string> stamp_lines(const WallTime& wall, double elapsed, const StampSettings& st);

// The lines of stamp_lines joined by one line feed; empty when no line is chosen.
std::string format_stamp(const WallTime& wall, double elapsed, const StampSettings& st);

// Whether the settings ask for a date, a time or an elapsed line at all.
bool has_stamp(const StampSettings& st);

// "l", "c" or "r": the side the stamp's lines align to; an unknown position counts as "bl".
std::string column_of(std::string_view position);

// The stamp of the frame `elapsed` seconds after the recording start: the start's
// instant plus elapsed plus EPS, shown in the start's zone with the UTC offset in force
// at that instant (so a daylight-saving change inside the clip moves the clock), the
// fraction of the second cut off. Throws std::out_of_range for an instant outside the
// years 1 to 9999.
std::string expected_text(const StartInfo& start, double elapsed, const StampSettings& st);

// `pattern` (strftime, as the format tables hold it) applied to `wall` in the C locale.
std::string format_wall(const WallTime& wall, const std::string& pattern);

}  // namespace dw

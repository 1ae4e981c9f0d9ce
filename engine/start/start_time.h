// Times read from metadata, the zone a recorded time is shown in, the whole-hour
// correction of a camera clock, starts typed by the user, and the stretches of a clip
// between changes of the recording zone's UTC offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/time/localtime.h"
#include "engine/time/start_info.h"

namespace dw {

// The least span after a start that offset_segments examines (48 hours).
inline constexpr std::int64_t DST_COVER_SECONDS = 172800;
// A clip duration above this (a year) is no clip length but a broken value; such a
// duration, like one that is not finite, counts as no duration at all.
inline constexpr double MAX_SEGMENT_DURATION = 366.0 * 86400.0;

// A metadata time ("2026-10-15T14:03:22.000000Z", "2026:10:15 14:03:22+0200",
// "2026-10-15 14:03:22" ...) as an aware time in its own offset: UTC for "Z", a
// fixed-offset zone ("UTC+02:00") for an offset, UTC for a text without zone while
// `assume_utc` holds, else the local zone. None for any text that is no valid time
// between the years 1990 and 2100. Never throws.
std::optional<AwareTime> parse_meta_time(std::string_view s, bool assume_utc = true);

// `start` moved by whole hours of real time (a camera clock set to the wrong hour),
// shown in its zone, with the correction added to the source sentence. 0 hours gives
// the record unchanged.
StartInfo shift_start(const StartInfo& start, int hours);
// A start the user typed. An aware value keeps its instant and is shown in `tz` (else
// its own zone). A wall-clock value is read in `tz` (else the local zone): a skipped
// time raises NonexistentTime, a repeated one AmbiguousTime unless `fold` is 0 (the
// first occurrence) or 1 (the second).
StartInfo custom_start(const AwareTime& value, std::optional<int> fold = std::nullopt,
                       const std::optional<Zone>& tz = std::nullopt);
StartInfo custom_start(const WallTime& value, std::optional<int> fold = std::nullopt,
                       const std::optional<Zone>& tz = std::nullopt);

// elapsed_from <= t < elapsed_to (seconds after the clip's start instant) has the UTC
// offset utc_offset_seconds; the last segment's elapsed_to is +infinity.
struct OffsetSegment {
    double elapsed_from = 0.0;
    double elapsed_to = 0.0;
    std::int64_t utc_offset_seconds = 0;

    friend bool operator==(const OffsetSegment&, const OffsetSegment&) = default;
};

// The clip starting at `start_ts` (seconds since 1970) cut wherever the UTC offset of
// `tz` (the local zone when none) changes, looking at least DST_COVER_SECONDS ahead so
// that a short or missing duration cannot hide a change. Never empty. A negative,
// non-finite or absurd (above MAX_SEGMENT_DURATION) duration counts as 0. Throws
// std::out_of_range only for a start that is not finite or outside years 1 to 9999.
// Boundaries are the exact instants of the changes: a consumer that adds a margin
// before cutting a frame time to seconds adds it to the frame time it compares too.
std::vector<OffsetSegment> offset_segments(double start_ts, double duration,
                                           const std::optional<Zone>& tz = std::nullopt);

}  // namespace dw

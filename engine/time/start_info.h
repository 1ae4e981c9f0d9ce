// The start of one recording and a time read from a file name.
#pragma once

#include <optional>
#include <string>

#include "engine/time/localtime.h"

namespace dw {

// A recording start: the wall-clock time with its zone at the container's start, the
// sentence saying where it came from, the source kind, the recording zone (none: this
// computer's zone at the time of use) and how sure it is ("high", "normal", "low").
// Replaced, never edited: corrections make a new record.
struct StartInfo {
    AwareTime start;
    std::string source;
    std::string key;
    std::optional<Zone> tz;
    std::string confidence = "normal";

    // The zone the start is shown, stamped and reported in: `tz`, else the local zone
    // at the moment of asking.
    Zone zone() const;
    // True exactly when the start is a guess (confidence "low") that the user confirms.
    bool needs_check() const { return confidence == "low"; }

    friend bool operator==(const StartInfo&, const StartInfo&) = default;
};

// A date and time found in a file name: the zone-less time, the matched text, and
// whether the name marks it as UTC (names that begin "PXL_").
struct NameTime {
    WallTime when;
    std::string text;
    bool utc = false;

    friend bool operator==(const NameTime&, const NameTime&) = default;
};

}  // namespace dw

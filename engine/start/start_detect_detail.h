// Internals of start detect, reachable by its tests; not part of the engine's interface.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/start/start_detect.h"

namespace dw {

// The entry "_" + `key` of `info.hints`; when it is absent, `fn` runs first and its
// result is stored, or none (std::monostate) when the reader fails: an engine error,
// a failed system call or unreadable tool output (std::runtime_error and the JSON
// library's errors). A stored none counts as present, so `fn` runs at most once per
// record and key. Cancelled and programming errors (std::logic_error, bad variant or
// optional access, anything else) pass through unstored.
HintValue _cached(MediaInfo& info, std::string_view key, const std::function<HintValue()>& fn);

// (tag name, usable value) of the first of "creation_time", "date_recorded", "date",
// "datetimeoriginal" that holds a usable time; two empty texts when none does.
std::pair<std::string, std::string> _creation_tag(const MediaInfo& info);

// The first ";"-separated part of `v`, stripped of blanks, that parse_meta_time reads;
// "" when none does.
std::string _first_time_value(std::string_view v);

}  // namespace dw

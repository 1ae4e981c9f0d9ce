// When did a probed recording start, by which camera clock, and how sure is that.
//
// detect_start tries the clocks in a fixed order of trust and the first that yields a
// time wins; the file's modified time is the last resort, so every video gets a
// start. Reading a subtitle log, the GPS track, the camcorder date block or a Dahua
// header costs file reads or FFmpeg runs, so each is done at most once per MediaInfo
// and its outcome kept in the record's `hints` ("_srt", "_gps", "_mdpm", "_dhav"):
// the start can then be derived again at once after this computer's zone changes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/base/records.h"
#include "engine/time/start_info.h"

namespace dw {

// The start of the recording described by `info` (a new record on every call).
// A photo goes to the photo engine and its answer is returned unchanged.
//
// The local zone is fetched afresh on every call: it reads the camera clocks,
// receives converted UTC times, and is the `tz` of every start that is not stored at
// a recorded offset. A second call for the same record reads no file contents and
// starts no child process.
//
// Writes only `info.hints`, and only the reader caches, on the calling thread. A
// MediaInfo is therefore used by one thread at a time: hand it over whole after the
// detection (as the probe worker does), or give each thread its own copy (a copy
// takes the caches filled so far with it; what it fills later stays in the copy).
// Errors of the photo engine reach the caller; a failing camera-clock reader only
// makes its source give nothing.
StartInfo detect_start(MediaInfo& info);

// The words naming a creation tag in the sentences ("creation time", "recording
// date", "original date"); any other tag is named by its own name.
std::string tag_words(std::string_view tag);

}  // namespace dw

// Where photos leave the video road: the media probe hands a file with a photo
// extension to probe_photo, and start detection hands a photo's record to
// detect_photo_start; both return what they are given unchanged. Both are defined by
// the photo engine (engine/photo/photo_probe.cpp), which sits above this folder.
#pragma once

#include <string>

#include "engine/base/records.h"
#include "engine/time/start_info.h"

namespace dw {

// The MediaInfo of a photo (fmt_name "photo"): a one-frame video of length zero at its
// displayed size (after the EXIF orientation), with the EXIF capture time in its tags
// ("exif_time", "exif_offset", "exif_tag"). Throws NotAVideo "The file is empty (0 bytes)."
// for an empty file and NotAVideo "Not a photo Date Weave can read (<why>)." (the
// reader's error nested in it) when it cannot be read as a picture; the operating
// system's error when the file cannot be examined. The pixels are never decoded.
MediaInfo probe_photo(const std::string& path);

// The StartInfo of a photo's MediaInfo, from its tags, path and mtime only: the EXIF
// time (with its offset "high", without "normal"), else a date in the file name, else
// the modification time (both "low"). No file is opened; never throws for a record
// probe_photo made.
StartInfo detect_photo_start(const MediaInfo& info);

}  // namespace dw

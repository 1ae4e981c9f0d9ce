// Where photos leave the video road: the media probe hands a file with a photo
// extension to probe_photo, and start detection hands a photo's record to
// detect_photo_start; both return what they are given unchanged.
#pragma once

#include <string>

#include "engine/base/records.h"
#include "engine/time/start_info.h"

namespace dw {

// The MediaInfo of a photo (fmt_name "photo"), for the absolute path of a file whose
// lower-cased extension is in PHOTO_EXTS. Throws NotAVideo "The file is empty (0 bytes)."
// for an empty file and NotAVideo "Not a photo Date Weave can read (<why>)." when the
// picture cannot be opened or decoded; the operating system's error when the file
// cannot be examined. Until the photo engine is linked in, every readable photo gets
// the second refusal with "photo support is not built yet".
MediaInfo probe_photo(const std::string& path);

// The StartInfo of a photo's MediaInfo (fmt_name "photo"), from its tags, path and
// mtime only; no file is opened. Until the photo engine is linked in it raises NotAVideo
// "Not a photo Date Weave can read (photo support is not built yet)."
StartInfo detect_photo_start(const MediaInfo& info);

}  // namespace dw

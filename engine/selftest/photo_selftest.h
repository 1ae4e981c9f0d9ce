// The photo half of the self-test: a generated JPEG and the HEIC sample the program
// ships ("assets/selftest.heic") are probed, their EXIF capture time with its UTC
// offset read, each stamped by the photo job the batch uses, and each copy checked for
// the original's displayed size and a visible stamp in the default corner.
#pragma once

#include "engine/selftest/video_selftest.h"

namespace dw::photo_engine {

// True when the HEIC sample was there and every sample passed; one line per sample
// through `log`. Its work folder ("dateweave_photo_selftest_*") is removed however it
// ends; an error while making or copying the samples passes to the caller after that.
bool selftest(const SelftestLog& log);

}  // namespace dw::photo_engine

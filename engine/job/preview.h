// One frame of a source, a given time into the clip, with exactly the encode's stamp
// chain (in its preview form), written as a PNG no wider than a maximum width.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/cancel.h"
#include "engine/base/records.h"
#include "engine/time/start_info.h"

namespace dw {

// The stamped photo (defined by the photo engine, engine/photo/photo_load.cpp), scaled
// to at most max_width wide, written as a PNG at png_path (its folder created, an old
// file replaced); returns png_path unchanged. Throws the loader's and drawing's errors.
std::string render_photo_preview(const MediaInfo& info, const StartInfo& start, const StampSettings& st,
                                 const std::string& png_path, std::int64_t max_width);

// Returns the absolute path of the written picture. Throws RuntimeError "Preview failed:"
// with FFmpeg's last words, Cancelled, TimeoutExpired, and the chain's refusals.
std::string render_preview(const MediaInfo& info, const StartInfo& start, const StampSettings& st, double at,
                           const std::string& png_path, std::int64_t max_width = 1280, double timeout = 60,
                           const CancelEvent* cancel = nullptr);

}  // namespace dw

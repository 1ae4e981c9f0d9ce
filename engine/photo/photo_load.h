// Every photo that is previewed or stamped is loaded here: opened by its content
// (HEIC and HEIF through libheif), turned upright by its EXIF orientation, given 8-bit
// RGB or RGBA pixels, and handed on with its EXIF (orientation 1) and its ICC profile.
// render_photo_preview, declared with the engine's preview (engine/job/preview.h), is
// defined here. Nothing is cached; any thread may call these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QImage>

#include "engine/base/records.h"
#include "engine/time/start_info.h"

namespace dw {

// The most memory one decoded picture may take; a larger one is refused by the
// image reader with its own error.
inline constexpr int PHOTO_ALLOCATION_LIMIT_MB = 2048;

// An upright picture (Format_RGB888 or Format_RGBA8888, straight alpha), its EXIF
// block ("Exif" 0x00 0x00 and the TIFF structure, orientation 1; empty for none) and
// the source's ICC profile bytes unchanged when it is an RGB profile (empty for none,
// and for a CMYK or grey profile, which no longer describes the RGB pixels).
struct LoadedPhoto {
    QImage picture;
    std::string exif;
    std::string icc;
};

// Loads the photo at `path` upright. Throws PhotoReadError (or ValueError for HEIC)
// with the reader's error, OSError when it cannot be read.
LoadedPhoto _load_upright(const std::string& path);

// The loaded photo of info.path with the stamp drawn into it.
LoadedPhoto render_photo(const MediaInfo& info, const StartInfo& start, const StampSettings& st);

}  // namespace dw

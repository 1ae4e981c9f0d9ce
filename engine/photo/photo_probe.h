// The photo probe: a photo's MediaInfo (a one-frame video of length zero at its
// displayed size, with its EXIF capture time in the tags) and its StartInfo (EXIF time,
// else the file name, else the modification time). probe_photo and detect_photo_start
// are declared where the media probe and start detection hand photos over
// (engine/probe/photo_route.h) and defined here.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "engine/base/records.h"
#include "engine/probe/photo_route.h"

namespace dw {

// Extensions whose files are read by the HEIF container reader, not the image reader.
inline constexpr std::array<std::string_view, 2> HEIF_EXTS{".heic", ".heif"};

// The lower-cased extension of the path is a photo extension (PHOTO_EXTS).
bool is_photo_path(std::string_view path);
// The record is a photo's (fmt_name "photo").
bool is_photo(const MediaInfo& info);

}  // namespace dw

// Pieces of the photo self-test that its tests reach directly.
#pragma once

#include <string>
#include <vector>

#include "engine/selftest/video_selftest.h"

namespace dw::photo_engine {

// Capture instant of both samples, in UTC.
inline constexpr const char* PHOTO_EXPECTED = "2026-10-16T18:30:05+00:00";

// The places the HEIC sample is looked for, in order: the "assets" folder beside the
// program's executable, then the one of the program folder (app_dir).
std::vector<std::string> _heic_candidates();

// The EXIF block ("Exif" 0 0 and a little-endian TIFF structure) with only the Exif
// sub-directory's DateTimeOriginal and OffsetTimeOriginal.
std::string _exif_block(const std::string& date_time_original, const std::string& offset_time_original);

// The JPEG bytes with the EXIF block as an APP1 segment right after the start marker.
std::string _with_exif(const std::string& jpeg, const std::string& exif_block);

// The run, with the HEIC sample looked for at `heic_candidates`.
bool _selftest(const SelftestLog& log, const std::vector<std::string>& heic_candidates);

}  // namespace dw::photo_engine

// The text FFmpeg's drawtext expands on every frame, and the size the stamp is drawn at.
//
// The template burns exactly what format_stamp computes for the same frame: clock
// lines are a pts/gmtime expansion whose offset already holds the zone's UTC offset,
// elapsed lines are eif expansions of the frame time. Both add EPS before seconds are
// cut, as the stamp text does.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/records.h"

namespace dw {

// The gap between two stamp lines as a fraction of the font size.
inline constexpr double LINE_SPACING = 0.2;

// The template text of one drawtext text file (no byte-order mark, line feeds only,
// none at the end). wall_offset: the wall-clock reading at elapsed 0 written as seconds
// since 1970 as if it were UTC (instant + the segment's UTC offset). t_origin: the
// frame time at which elapsed time is 0. Empty when the settings choose no line.
std::string drawtext_template(const StampSettings& st, double wall_offset, double t_origin);

// The longest plausible stamp of these settings: 28 December 2026, 12:58:58, and ten
// hours elapsed.
std::string sample_text(const StampSettings& st);

// Pixels between two stamp lines: size x LINE_SPACING rounded half to even, at least 1.
std::int64_t line_spacing_px(std::int64_t size);

// The font size in pixels: the settings' own size when above 0, else the largest size
// at which the sample stamp fits a w x h picture (height, width and the block of lines
// with its margins), never below 14.
std::int64_t auto_font_size(const StampSettings& st, std::int64_t w, std::int64_t h);

}  // namespace dw

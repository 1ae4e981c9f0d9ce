// Internals of the read-back, reachable by its tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dw {

// ffprobe's packet-time listing as sorted numbers: tokens split at whitespace, "N/A"
// and empty ones dropped, trailing commas stripped. Throws ValueError for a token that
// is not a number.
std::vector<double> _parse_frame_times(std::string_view listing);

// The advance widths (pixels) of each line and the font's ascent + descent at `size`
// pixels, measured in `font_path` as FFmpeg's drawtext lays the text out (hinted
// advances plus kerning).
struct TextMetrics {
    std::vector<double> line_widths;
    double ascent_descent = 0;
};
TextMetrics _measure(const std::string& font_path, int size, const std::vector<std::string>& lines);

}  // namespace dw

#include "engine/stamp/drawtext.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "engine/base/constants.h"
#include "engine/stamp/filter_text.h"
#include "engine/stamp/stamp_text.h"

namespace dw {

namespace {

// Written into expressions as text; equals EPS.
constexpr std::string_view EPS_TEXT = "0.0001";

// Sizing constants of the automatic font size.
constexpr double HEIGHT_DIVISOR = 27;     // at most the picture height / 27
constexpr double WIDTH_SHARE = 0.92;      // share of the width the longest line may fill
constexpr double MEAN_CHAR_WIDTH = 0.56;  // mean character width / font size
constexpr std::size_t MIN_CHARS = 8;      // fewest characters a line is counted with
constexpr double HEIGHT_SHARE = 0.9;      // share of the height for lines and margins
constexpr double LINE_HEIGHT = 1.2;       // line height / font size
constexpr std::int64_t MIN_FONT_SIZE = 14;

// The sample moment: a long month name, a two-digit day and hour, ten hours elapsed.
WallTime sample_wall() { return *WallTime::from_fields(2026, 12, 28, 12, 58, 58); }
constexpr double SAMPLE_ELAPSED = 36000;

std::string clock_line(const std::string& off, const std::string& pattern) {
    return "%{pts:gmtime:" + off + ":" + _esc_fn_arg(pattern) + "}";
}

std::size_t utf8_length(std::string_view s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string drawtext_template(const StampSettings& st, double wall_offset, double t_origin) {
    const std::string date_pat = date_pattern(st);
    const std::string time_pat = time_pattern(st);
    const std::string e = "max(0,t-(" + _num(t_origin) + ")+" + std::string(EPS_TEXT) + ")";
    // _num writes six decimals from the exact value, i.e. the offset to the microsecond,
    // which is also the precision drawtext reads it with.
    const std::string off = _num(wall_offset - t_origin + EPS);

    std::vector<std::string> lines;
    if (time_pat == ELAPSED_MS) {
        lines.push_back("%{eif:floor(" + e + "/60):d:2}:%{eif:mod(floor(" + e + "),60):d:2}");
    } else if (time_pat == ELAPSED_HMS) {
        lines.push_back("%{eif:floor(" + e + "/3600):d:2}:%{eif:mod(floor(" + e + "/60),60):d:2}:%{eif:mod(floor(" + e +
                        "),60):d:2}");
    } else if (!time_pat.empty()) {
        lines.push_back(clock_line(off, time_pat));
    }
    if (!date_pat.empty()) lines.push_back(clock_line(off, date_pat));

    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string sample_text(const StampSettings& st) { return format_stamp(sample_wall(), SAMPLE_ELAPSED, st); }

std::int64_t line_spacing_px(std::int64_t size) {
    const double px = std::nearbyint(static_cast<double>(size) * LINE_SPACING);
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(px));
}

std::int64_t auto_font_size(const StampSettings& st, std::int64_t w, std::int64_t h) {
    if (st.font_size > 0) return st.font_size;

    const std::string sample = sample_text(st);
    std::size_t k = 1;
    std::size_t longest = 0;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i <= sample.size(); ++i) {
        if (i < sample.size() && sample[i] != '\n') continue;
        longest = std::max(longest, utf8_length(std::string_view(sample).substr(line_start, i - line_start)));
        if (i < sample.size()) ++k;
        line_start = i + 1;
    }
    const double n = static_cast<double>(std::max(longest, MIN_CHARS));
    const double lines = static_cast<double>(k);
    const double wd = static_cast<double>(w);
    const double hd = static_cast<double>(h);
    const double margin = static_cast<double>(std::max<std::int64_t>(0, st.margin_y));

    const double by_h = hd / HEIGHT_DIVISOR;
    const double by_w = (wd * WIDTH_SHARE) / (MEAN_CHAR_WIDTH * n);
    const double by_block = (hd * HEIGHT_SHARE - 2 * margin) / (LINE_HEIGHT * lines + (lines - 1) * LINE_SPACING);
    const double best = std::nearbyint(std::min({by_h, by_w, by_block}));
    // Compared as a double first, so a nonsensical picture size cannot overflow the cast.
    if (!(best > static_cast<double>(MIN_FONT_SIZE))) return MIN_FONT_SIZE;
    return static_cast<std::int64_t>(std::min(best, 1e9));
}

}  // namespace dw

/*
 * Turns tool output and font measurements into the numbers and the picture that a stamp check
 * compares. The command-line steps go through _run with a time limit, then either parse the
 * printed text or confirm that the picture file exists. The box prediction is separate: it takes
 * the font size from auto_font_size, measures the text with FreeType and places it by margins and
 * padding. Its formulas have to stay equal to those that draw the stamp, otherwise the predicted
 * box drifts off the text.
 */
#include "engine/selftest/readback.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <memory>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "engine/base/constants.h"
#include "engine/base/errors.h"
#include "engine/base/numtext.h"
#include "engine/ffmpeg/tools.h"
#include "engine/job/verify.h"
#include "engine/platform/file_access.h"
#include "engine/platform/folders.h"
#include "engine/platform/process.h"
#include "engine/selftest/readback_detail.h"
#include "engine/stamp/drawtext.h"
#include "engine/stamp/fonts.h"

namespace dw {

namespace {

std::int64_t rounded(double v) { return static_cast<std::int64_t>(std::nearbyint(v)); }

// The code points of a UTF-8 text; a bad sequence gives U+FFFD, as drawtext does.
std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The high bits of the lead byte give the length, and 0 marks a byte that cannot start a
        // sequence. C3 A9 has length 2 and yields (3 << 6) | 0x29 = 0xE9.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        bool ok = len > 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) ok = false;
            cp = cp << 6 | (d & 0x3F);
        }
        out.push_back(ok ? cp : U'\uFFFD');
        // A bad sequence skips one byte only, so a valid character right behind it is still
        // decoded.
        i += ok ? len : 1;
    }
    return out;
}

// Releases FreeType on each way out of _measure, including its throws. The face must go first,
// because closing the library also frees its faces.
struct Library {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    ~Library() {
        if (face) FT_Done_Face(face);
        if (lib) FT_Done_FreeType(lib);
    }
};

}  // namespace

std::vector<double> _parse_frame_times(std::string_view listing) {
    std::vector<double> times;
    std::size_t i = 0;
    while (i < listing.size()) {
        while (i < listing.size() && std::isspace(static_cast<unsigned char>(listing[i]))) ++i;
        std::size_t j = i;
        while (j < listing.size() && !std::isspace(static_cast<unsigned char>(listing[j]))) ++j;
        std::string_view tok = listing.substr(i, j - i);
        i = j;
        if (tok.empty() || tok == "N/A") continue;
        while (!tok.empty() && tok.back() == ',') tok.remove_suffix(1);
        // Tested again because a token such as "N/A," is recognised only once its comma is gone.
        if (tok.empty() || tok == "N/A") continue;
        double v = 0;
        const auto [end, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
        // A number followed by other characters, such as "1.5x", is refused and not cut to 1.5.
        if (ec != std::errc() || end != tok.data() + tok.size())
            throw ValueError("not a frame time: " + std::string(tok));
        times.push_back(v);
    }
    // Packets arrive in decoding order, which differs from display order when a stream has
    // B-frames; sorting makes index n the n-th frame shown.
    std::sort(times.begin(), times.end());
    return times;
}

TextMetrics _measure(const std::string& font_path, int size, const std::vector<std::string>& lines) {
    Library ft;
    if (FT_Init_FreeType(&ft.lib) != 0) throw RuntimeError("FreeType could not be started");
    if (FT_New_Face(ft.lib, font_path.c_str(), 0, &ft.face) != 0)
        throw RuntimeError("Cannot load the font " + font_path);
    if (FT_Set_Pixel_Sizes(ft.face, 0, static_cast<FT_UInt>(size)) != 0)
        throw RuntimeError("Cannot size the font " + font_path);
    TextMetrics m;
    const bool kerning = FT_HAS_KERNING(ft.face);
    for (const auto& line : lines) {
        // Whole-pixel hinted advances and kerning, the way drawtext places its glyphs.
        long x = 0;
        // Zero means there is no left neighbour to kern with; it is reset for each line. A
        // character missing from the font also has index 0, so it takes part in no kerning, yet
        // the advance of its substitute glyph still counts.
        FT_UInt prev = 0;
        for (char32_t cp : code_points(line)) {
            const FT_UInt index = FT_Get_Char_Index(ft.face, cp);
            if (FT_Load_Glyph(ft.face, index, FT_LOAD_DEFAULT) != 0) continue;
            if (kerning && prev && index) {
                FT_Vector delta{};
                FT_Get_Kerning(ft.face, prev, index, FT_KERNING_DEFAULT, &delta);
                x += delta.x >> 6;
            }
            // FreeType gives advances in 1/64 pixel, so 640 >> 6 is 10 pixels.
            x += ft.face->glyph->advance.x >> 6;
            prev = index;
        }
        m.line_widths.push_back(static_cast<double>(x));
    }
    const FT_Size_Metrics& sm = ft.face->size->metrics;
    // The descender is negative below the baseline, so subtracting adds it: (1216 - -320) / 64 =
    // 24 pixels.
    m.ascent_descent = static_cast<double>(sm.ascender - sm.descender) / 64.0;
    return m;
}

std::string box_text(const StampBox& box) {
    return "(" + int_text(box.l) + ", " + int_text(box.t) + ", " + int_text(box.r) + ", " + int_text(box.b) + ")";
}

std::optional<std::string> tesseract_path() {
    if (dev_env("DATEWEAVE_NO_OCR") == "1") return std::nullopt;
    return which("tesseract");
}

std::vector<double> frame_times(const std::string& video, const std::string& stream) {
    const std::string ffprobe = find_tools().ffprobe;
    // Packet times come from the container without decoding a picture, and "p=0" leaves out the
    // section name so that only the times are printed.
    const Result r = _run({ffprobe, "-v", "error", "-select_streams", stream, "-show_entries", "packet=pts_time", "-of",
                           "csv=p=0", video},
                          FRAME_TIMES_TIMEOUT);
    return _parse_frame_times(r.stdout);
}

std::string extract_frame(const std::string& video, std::int64_t n, const std::string& png) {
    const std::string ffmpeg = find_tools().ffmpeg;
    // The comma in the select expression is escaped because a bare one would end the filter.
    // Passthrough keeps FFmpeg from repeating or dropping frames to hold a rate, and "-update 1"
    // writes to one plain file name instead of a numbered series.
    const Result r =
        _run({ffmpeg, "-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-i", video, "-vf",
              "select=eq(n\\," + int_text(n) + ")", "-frames:v", "1", "-fps_mode", "passthrough", "-update", "1", png},
             EXTRACT_TIMEOUT);
    // The file is checked too, since FFmpeg can exit with 0 although the filter selected no frame.
    if (r.returncode == 0 && file_status(png).kind == FileKind::regular) return png;
    throw RuntimeError("frame extract failed: " + last_chars(r.stderr, 500));
}

StampBox stamp_box(const StampSettings& st, int width, int height, const std::string& text) {
    const std::int64_t size = auto_font_size(st, width, height);
    const std::vector<std::string> lines = split_lines(text);
    const TextMetrics m = _measure(font_file(st.font_family, st.font_style), static_cast<int>(size), lines);
    // The widest line sets the width of the whole block.
    const double tw = *std::max_element(m.line_widths.begin(), m.line_widths.end());
    const auto k = static_cast<double>(lines.size());

    std::int64_t pad = 0;
    if (st.box)
        pad = std::max<std::int64_t>(4, rounded(static_cast<double>(size) * 0.28));
    else if (st.outline)
        pad = std::max<std::int64_t>(2, rounded(static_cast<double>(size) / 8));
    const double th = lines.size() == 1 ? 1.25 * static_cast<double>(size)
                                        : k * m.ascent_descent + (k - 1) * static_cast<double>(line_spacing_px(size));

    // An unknown position is drawn at "bl", as the stamp plan does.
    const std::string_view key = has_key(POSITIONS, st.position) ? std::string_view(st.position) : "bl";
    // A two-letter key is row then column, so "bl" gives 'b' and 'l'; the one-letter "c" has no
    // second character and is handled apart.
    const char row = key == "c" ? 'm' : key[0];
    const char col = key == "c" ? 'c' : key[1];
    const double mx = static_cast<double>(st.margin_x);
    const double my = static_cast<double>(st.margin_y);
    const double p = static_cast<double>(pad);
    const double w = width;
    const double h = height;
    const double x = col == 'l' ? mx + p : col == 'c' ? (w - tw) / 2 : w - tw - mx - p;
    const double y = row == 't' ? my + p : row == 'm' ? (h - th) / 2 : h - th - my - p;
    // The box reaches past the text by about 0.6 of the pad, and by at least 2 pixels when there
    // is no pad. Size 40 with a background box gives pad 11 and g = 6.
    const double g = std::max<double>(2, std::trunc(0.6 * p));

    // With that size, "br", margins of 20 and a 400 pixel line on 1920 x 1080, x is 1489 and y is
    // 999, so the result is (1483, 993, 1895, 1055). Text wider than the picture is cut at its
    // edges.
    return {std::max(0, static_cast<int>(std::trunc(x - g))), std::max(0, static_cast<int>(std::trunc(y - g))),
            std::min(width, static_cast<int>(std::trunc(x + tw + g))),
            std::min(height, static_cast<int>(std::trunc(y + th + g)))};
}

std::pair<std::vector<double>, double> source_elapsed(const std::string& src, const FpsSetting& fps) {
    const MediaInfo info = probe(src, fps);
    return {source_frame_times(info), info.f_start};
}

}  // namespace dw

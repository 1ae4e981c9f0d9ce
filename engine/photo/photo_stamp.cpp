/*
 * Draws a capture time into a picture as text with optional outline, shadow and box. The
 * PhotoStampPlan constructor does the costly part for one picture size: it formats the text, lays
 * the glyphs out, renders them once at the origin to measure their ink and again at their final
 * place, and keeps the resulting coverage masks. apply then only blends those masks into a picture
 * of that size, and top and bottom tell which rows it may touch. Glyph positions are in FreeType's
 * 1/64 pixel with y turned downwards; masks and boxes are in whole picture pixels.
 */
#include "engine/photo/photo_stamp.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include "engine/base/constants.h"
#include "engine/base/errors.h"
#include "engine/photo/photo_stamp_detail.h"
#include "engine/stamp/drawtext.h"
#include "engine/stamp/filter_text.h"
#include "engine/stamp/fonts.h"
#include "engine/stamp/stamp_text.h"

namespace dw {

namespace {

// Under the default rounding mode ties go to the even number: 2.5 gives 2 and 3.5 gives 4, where
// lround would give 3 and 4.
std::int64_t half_even(double x) { return static_cast<std::int64_t>(std::nearbyint(x)); }

// ---- FreeType handles ------------------------------------------------------------

struct LibraryFree {
    void operator()(FT_Library l) const { FT_Done_FreeType(l); }
};
struct FaceFree {
    void operator()(FT_Face f) const { FT_Done_Face(f); }
};
struct StrokerFree {
    void operator()(FT_Stroker s) const { FT_Stroker_Done(s); }
};
struct GlyphFree {
    void operator()(FT_Glyph g) const { FT_Done_Glyph(g); }
};
using Library = std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryFree>;
using Face = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceFree>;
using Stroker = std::unique_ptr<std::remove_pointer_t<FT_Stroker>, StrokerFree>;
using Glyph = std::unique_ptr<std::remove_pointer_t<FT_Glyph>, GlyphFree>;

// A font file loaded at `size` pixels (the em size), with its own FreeType library:
// FreeType objects may not be shared between threads.
struct Font {
    // Declared before the face so that it is destroyed after it: FT_Done_FreeType also frees the
    // faces still open, and the face's own deleter would then free it again.
    Library lib;
    Face face;
};

Font _font(const StampSettings& st, std::int64_t size) {
    const std::string file = font_file(st.font_family, st.font_style);
    Font f;
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) throw RuntimeError("The font engine could not be started.");
    // Each handle gets its owner at once, so the throws further down release it.
    f.lib.reset(lib);
    FT_Face face = nullptr;
    if (FT_New_Face(lib, file.c_str(), 0, &face) != 0) throw RuntimeError("The font file " + file + " cannot be read.");
    f.face.reset(face);
    // FreeType's pixel sizes fit in 16 bits and a size below 1 is meaningless. The width of 0 in
    // the next call means "same as the height".
    const auto px = static_cast<FT_UInt>(std::clamp<std::int64_t>(size, 1, 65535));
    if (FT_Set_Pixel_Sizes(face, 0, px) != 0) throw RuntimeError("The font file " + file + " has no usable sizes.");
    return f;
}

// Decodes UTF-8. The lead byte's top bits give the length and its low bits the start of the value:
// C3 A9 has length 2 and gives (3 << 6) | 0x29 = 0xE9. A byte that cannot lead a sequence becomes
// one U+FFFD.
std::vector<char32_t> code_points(const std::string& s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        // A sequence cut off by the end of the text is taken byte by byte, so nothing is read past
        // the end.
        if (i + static_cast<std::size_t>(len) > s.size()) len = 1;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(len == 1 && c >= 0x80 ? U'\uFFFD' : cp);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

// One glyph of the laid-out block: its outline and where its origin lies relative to
// the block's origin, in 1/64 pixel.
struct PlacedGlyph {
    FT_UInt index = 0;
    FT_Pos x = 0;
    FT_Pos y = 0;  // baseline, downwards
};

// The block's lines laid out at the origin: the first line's ascender line at y 0,
// one line pitch (the font's line height + spacing) per further line, lines aligned
// to the widest one.
std::vector<PlacedGlyph> layout(FT_Face face, const std::string& text, std::int64_t spacing, const std::string& align) {
    struct Line {
        std::vector<PlacedGlyph> glyphs;
        FT_Pos width = 0;
    };
    // Starts with one line, so lines.back() is valid even before the first character.
    std::vector<Line> lines(1);
    const bool kerning = FT_HAS_KERNING(face);
    FT_UInt previous = 0;
    for (const char32_t cp : code_points(text)) {
        if (cp == U'\n') {
            lines.emplace_back();
            // Glyph 0 stands for "no left neighbour", so the first glyph of a line is not kerned
            // against the last one of the line above.
            previous = 0;
            continue;
        }
        Line& line = lines.back();
        const FT_UInt index = FT_Get_Char_Index(face, cp);
        if (kerning && previous && index) {
            FT_Vector delta{};
            if (FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &delta) == 0) line.width += delta.x;
        }
        // FT_LOAD_NO_BITMAP asks for outlines even from fonts with embedded bitmaps, since
        // stroking and sub-pixel shifts need them. rasterise loads with the same flags, so the
        // shapes match the advances measured here.
        if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) continue;
        // The running width, kerning included, is the glyph's x; the advance is added only
        // afterwards.
        line.glyphs.push_back(PlacedGlyph{index, line.width, 0});
        line.width += face->glyph->advance.x;
        previous = index;
    }
    FT_Pos widest = 0;
    for (const Line& l : lines) widest = std::max(widest, l.width);
    const FT_Pos ascender = face->size->metrics.ascender;
    // The font metrics are already in 1/64 pixel, the spacing is in pixels. A height of 3072 (48
    // pixels) and a spacing of 10 give 3072 + 640 = 3712, or 58 pixels from baseline to baseline.
    const FT_Pos pitch = face->size->metrics.height + static_cast<FT_Pos>(spacing) * 64;
    std::vector<PlacedGlyph> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // With a widest line of 6400 and this one at 4800, centring shifts by 800 (12.5 pixels)
        // and right alignment by 1600 (25 pixels).
        const FT_Pos shift = align == "center"  ? (widest - lines[i].width) / 2
                             : align == "right" ? widest - lines[i].width
                                                : 0;
        for (PlacedGlyph g : lines[i].glyphs) {
            g.x += shift;
            g.y = ascender + static_cast<FT_Pos>(i) * pitch;
            out.push_back(g);
        }
    }
    return out;
}

// Coverage masks of the block drawn at one origin: the fill and, with an outline,
// the glyphs widened by the stroke; `x0`, `y0` is the picture pixel of their top left.
struct Masks {
    // Both masks are row by row, w * h bytes, and share this origin and size, so one index
    // addresses the same pixel in each. A width of 0 means there is nothing to draw.
    int x0 = 0;
    int y0 = 0;
    int w = 0;
    int h = 0;
    std::vector<std::uint8_t> fill;
    std::vector<std::uint8_t> stroke;  // empty without outline
};

struct Bitmap {
    int left = 0;
    int top = 0;
    Glyph glyph;
};

// Rounds down where plain division would round towards zero, so the remainder stays within 0 to 63
// left of or above the origin too: -70 gives -2, and -70 + 128 = 58.
FT_Pos floor64(FT_Pos v) { return v >= 0 ? v / 64 : -((-v + 63) / 64); }

// Renders every glyph at the origin (`ox`, `oy`) in picture pixels (fractions kept:
// each glyph's outline is moved by its sub-pixel remainder before rendering).
Masks rasterise(FT_Face face, const std::vector<PlacedGlyph>& glyphs, double ox, double oy, FT_Stroker stroker) {
    const auto ox64 = static_cast<FT_Pos>(std::llround(ox * 64));
    const auto oy64 = static_cast<FT_Pos>(std::llround(oy * 64));
    std::vector<Bitmap> fills, strokes;
    // The bounds start inverted and grow with every rendered bitmap, fills and strokes alike, so
    // that one rectangle fits both masks.
    int l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
    auto render = [&](FT_Glyph g, FT_Pos px, FT_Pos py, std::vector<Bitmap>& into) {
        const FT_Pos ix = floor64(px), iy = floor64(py);
        // The whole pixels go into the bitmap's position and only the rest into the outline: 659
        // is pixel 10 and 19/64. The y part changes sign because FreeType's y axis points upwards.
        FT_Vector shift{px - ix * 64, -(py - iy * 64)};
        FT_Glyph raw = g;
        // The last argument 0 leaves the outline glyph with the caller; raw then points to a new
        // bitmap glyph, which bmp owns.
        if (FT_Glyph_To_Bitmap(&raw, FT_RENDER_MODE_NORMAL, &shift, 0) != 0) return;
        Glyph bmp(raw);
        const auto* bg = reinterpret_cast<FT_BitmapGlyph>(raw);
        const int w = static_cast<int>(bg->bitmap.width), h = static_cast<int>(bg->bitmap.rows);
        // A space renders to an empty bitmap; it has already moved its neighbours through its
        // advance and must not stretch the bounds.
        if (w == 0 || h == 0) return;
        const int left = static_cast<int>(ix) + bg->left, top = static_cast<int>(iy) - bg->top;
        l = std::min(l, left);
        t = std::min(t, top);
        r = std::max(r, left + w);
        b = std::max(b, top + h);
        into.push_back(Bitmap{left, top, std::move(bmp)});
    };
    for (const PlacedGlyph& pg : glyphs) {
        // The face has a single glyph slot that each load overwrites, so the glyph is loaded again
        // here and FT_Get_Glyph takes a copy out of it.
        if (FT_Load_Glyph(face, pg.index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) continue;
        FT_Glyph raw = nullptr;
        if (FT_Get_Glyph(face->glyph, &raw) != 0) continue;
        Glyph outline(raw);
        const FT_Pos px = ox64 + pg.x, py = oy64 + pg.y;
        if (stroker) {
            FT_Glyph widened = nullptr;
            if (FT_Glyph_Copy(outline.get(), &widened) == 0) {
                // The stroke is made from a copy, since the plain outline is still needed for the
                // fill. On success the call frees the copy and puts the stroked glyph in its
                // place; on failure the copy remains and is released below.
                if (FT_Glyph_Stroke(&widened, stroker, 1) == 0) {
                    Glyph keep(widened);
                    render(keep.get(), px, py, strokes);
                } else if (widened) {
                    FT_Done_Glyph(widened);
                }
            }
        }
        render(outline.get(), px, py, fills);
    }
    Masks m;
    // No glyph left any pixels, so the bounds are still inverted; the empty Masks tells later
    // steps to draw nothing.
    if (r <= l || b <= t) return m;
    m.x0 = l;
    m.y0 = t;
    m.w = r - l;
    m.h = b - t;
    auto blit = [&](const std::vector<Bitmap>& from, std::vector<std::uint8_t>& to) {
        to.assign(static_cast<std::size_t>(m.w) * static_cast<std::size_t>(m.h), 0);
        for (const Bitmap& bm : from) {
            const auto* bg = reinterpret_cast<FT_BitmapGlyph>(bm.glyph.get());
            const FT_Bitmap& src = bg->bitmap;
            for (unsigned row = 0; row < src.rows; ++row) {
                const std::uint8_t* in = src.buffer + static_cast<std::ptrdiff_t>(row) * src.pitch;
                std::uint8_t* out = to.data() + static_cast<std::size_t>(bm.top - m.y0 + static_cast<int>(row)) * m.w +
                                    (bm.left - m.x0);
                // Neighbouring glyphs can overlap, above all when stroked. Taking the larger
                // coverage keeps one from erasing the other and the sum from overflowing a byte.
                for (unsigned col = 0; col < src.width; ++col) out[col] = std::max(out[col], in[col]);
            }
        }
    };
    blit(fills, m.fill);
    if (stroker) blit(strokes, m.stroke);
    return m;
}

// The ink box of the masks: the pixels any mask covers.
struct InkBox {
    int l = 0, t = 0, r = 0, b = 0;
};
// Scans the coverage itself, because a rendered bitmap may have empty edge rows or columns. Right
// and bottom are one past the last inked pixel, so r - l is the width; without any ink the box is
// all zeros.
InkBox ink_box(const Masks& m) {
    InkBox box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * m.w + x;
            if (m.fill[i] == 0 && (m.stroke.empty() || m.stroke[i] == 0)) continue;
            box.l = std::min(box.l, m.x0 + x);
            box.t = std::min(box.t, m.y0 + y);
            box.r = std::max(box.r, m.x0 + x + 1);
            box.b = std::max(box.b, m.y0 + y + 1);
        }
    if (box.r < box.l) return InkBox{};
    return box;
}

// Blends `colour` (with alpha `alpha` of 255) into the picture through `mask`
// (coverage), placed with its top left at (x0 + dx, y0 + dy); cut at the edges.
// Colour channels are blended straight; on an RGBA picture the alpha is composited
// source-over, so transparency away from the ink stays.
void blend(QImage& pic, const Masks& m, const std::vector<std::uint8_t>& mask, std::array<int, 3> colour, int alpha,
           int dx, int dy) {
    const bool rgba = pic.format() == QImage::Format_RGBA8888;
    const int channels = rgba ? 4 : 3;
    const int W = pic.width(), H = pic.height();
    // The loops run over the overlap of mask and picture, so a mask that hangs over an edge, or
    // lies fully outside, needs no test per pixel.
    const int xs = std::max(0, m.x0 + dx), xe = std::min(W, m.x0 + dx + m.w);
    const int ys = std::max(0, m.y0 + dy), ye = std::min(H, m.y0 + dy + m.h);
    for (int y = ys; y < ye; ++y) {
        std::uint8_t* row = pic.scanLine(y);
        const std::uint8_t* cov = mask.data() + static_cast<std::size_t>(y - m.y0 - dy) * m.w;
        for (int x = xs; x < xe; ++x) {
            const int c = cov[x - m.x0 - dx];
            if (c == 0) continue;
            // Coverage and alpha multiply: 128 and 191 of 255 give about 0.376, which takes a
            // channel of 200 towards black to 125.
            const double a = (c / 255.0) * (alpha / 255.0);
            std::uint8_t* px = row + static_cast<std::ptrdiff_t>(x) * channels;
            if (!rgba) {
                for (int k = 0; k < 3; ++k)
                    px[k] = static_cast<std::uint8_t>(std::lround(px[k] + (colour[k] - px[k]) * a));
                continue;
            }
            const double da = px[3] / 255.0;
            // Straight alpha needs the division by the resulting opacity. On a fully transparent
            // pixel da is 0, so the hidden colour drops out and the ink's colour is stored
            // unmixed.
            const double oa = a + da * (1 - a);
            // Both opacities can be 0 when alpha is 0, and the division below would then be by
            // zero.
            if (oa <= 0) continue;
            for (int k = 0; k < 3; ++k)
                px[k] = static_cast<std::uint8_t>(std::lround((colour[k] * a + px[k] * da * (1 - a)) / oa));
            px[3] = static_cast<std::uint8_t>(std::lround(oa * 255));
        }
    }
}

// Blends `colour` at `alpha` over the rectangle [l, r) x [t, b), cut at the edges.
void fill_rect(QImage& pic, int l, int t, int r, int b, std::array<int, 3> colour, int alpha) {
    // The rectangle becomes a mask of full coverage so that blend handles both pixel formats. It
    // is cut to the picture first, which keeps the mask no larger than the visible part.
    Masks m;
    m.x0 = std::max(0, l);
    m.y0 = std::max(0, t);
    m.w = std::min(pic.width(), r) - m.x0;
    m.h = std::min(pic.height(), b) - m.y0;
    if (m.w <= 0 || m.h <= 0 || alpha <= 0) return;
    m.fill.assign(static_cast<std::size_t>(m.w) * static_cast<std::size_t>(m.h), 255);
    blend(pic, m, m.fill, colour, alpha, 0, 0);
}

// The shadow needs both masks: the stroke only follows the contour, so the middle of a thick
// letter may be covered by the fill alone.
std::vector<std::uint8_t> union_of(const Masks& m) {
    if (m.stroke.empty()) return m.fill;
    std::vector<std::uint8_t> u(m.fill.size());
    for (std::size_t i = 0; i < u.size(); ++i) u[i] = std::max(m.fill[i], m.stroke[i]);
    return u;
}

}  // namespace

// At size 64 this gives a stroke of 8, a pad of 18 (17.92) with a box and a shadow of 4. At size
// 12 the minimums matter: the pad would be 3 and becomes 4. Without a box the pad equals the
// stroke, or 0 without an outline.
PhotoStampMetrics _photo_metrics(std::int64_t size, bool outline, bool box) {
    PhotoStampMetrics m;
    m.size = size;
    m.stroke = outline ? std::max<std::int64_t>(2, half_even(static_cast<double>(size) / 8)) : 0;
    m.pad = box ? std::max<std::int64_t>(4, half_even(static_cast<double>(size) * 0.28)) : m.stroke;
    m.shadow = std::max<std::int64_t>(1, half_even(static_cast<double>(size) / 16));
    m.spacing = line_spacing_px(size);
    return m;
}

// Applying it twice changes nothing more, which matters because the plan passes settings already
// adapted on to stamp_text.
StampSettings photo_settings(const StampSettings& st) {
    StampSettings out = st;
    for (const auto& [key, value] : TIME_FMT)
        if (key == st.time_fmt && value.starts_with("ELAPSED")) out.time_fmt = "hms12";
    out.motion = "fixed";
    return out;
}

std::string stamp_text(const StartInfo& start, const StampSettings& st) {
    const AwareTime shown = start.start.in_zone(start.zone());
    const std::int64_t us = shown.wall.micros();
    // Cuts down to the whole second for negative counts too: -1 has the remainder 999999 and
    // becomes -1000000, where a plain modulo would round it up to 0.
    const std::int64_t whole = us - ((us % 1'000'000) + 1'000'000) % 1'000'000;
    return format_stamp(WallTime::from_micros(whole), 0.0, photo_settings(st));
}

std::array<int, 3> _rgb(std::string_view colour) {
    const std::string hex = _hex(colour);  // "0x" and six hex digits, white for nonsense
    std::array<int, 3> out{};
    // Reads two hex digits per channel after the "0x": "0xFF8000" gives 255, 128 and 0.
    for (int i = 0; i < 3; ++i) out[i] = std::stoi(hex.substr(2 + 2 * i, 2), nullptr, 16);
    return out;
}

struct PhotoStampPlan::Impl {
    StampSettings st;
    Masks at;
    // Has the size and origin of `at` and stays empty without a shadow; the offset `sh` is applied
    // while drawing.
    std::vector<std::uint8_t> shadow_mask;
    int sh = 0;
    bool box = false;
    int box_l = 0, box_t = 0, box_r = 0, box_b = 0, box_alpha = 0;
};

PhotoStampPlan::PhotoStampPlan(int W, int H, const StartInfo& start, const StampSettings& settings)
    : d_(std::make_shared<Impl>()) {
    const StampSettings st = photo_settings(settings);
    // Checked before any font is looked up, so settings without date and time give this error even
    // where no font is installed.
    if (!has_stamp(st)) throw ValueError("Nothing to stamp: choose a date, a time or both.");
    d_->st = st;
    const PhotoStampMetrics m = _photo_metrics(auto_font_size(st, W, H), st.outline, st.box);
    const double mx = static_cast<double>(std::max<std::int64_t>(0, st.margin_x));
    const double my = static_cast<double>(std::max<std::int64_t>(0, st.margin_y));
    const std::string text = stamp_text(start, st);
    // Needed only inside the constructor, as the plan keeps masks and no FreeType handles. It is
    // declared before the stroker, so the stroker is released while its library still exists.
    const Font font = _font(st, m.size);

    const std::string column = column_of(st.position);
    const std::string align = column == "c" ? "center" : column == "r" ? "right" : "left";
    Stroker stroker;
    if (m.stroke > 0) {
        FT_Stroker raw = nullptr;
        if (FT_Stroker_New(font.lib.get(), &raw) != 0) throw RuntimeError("The font engine could not draw an outline.");
        stroker.reset(raw);
        // The radius is in 1/64 pixel and reaches to both sides of the contour; the inner half is
        // later covered by the fill.
        FT_Stroker_Set(raw, static_cast<FT_Fixed>(m.stroke) * 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND,
                       0);
    }
    const std::vector<PlacedGlyph> glyphs = layout(font.face.get(), text, m.spacing, align);

    // The ink box at the origin, outline included.
    const InkBox box = ink_box(rasterise(font.face.get(), glyphs, 0, 0, stroker.get()));
    const double tw = box.r - box.l, th = box.b - box.t;

    // An unknown position falls back to the bottom row. The key's first letter names the row,
    // except for "c", the centre, which is mapped to the middle row.
    const std::string key = has_key(POSITIONS, st.position) ? st.position : std::string("bl");
    const char row = key == "c" ? 'm' : key[0];
    const double pad = static_cast<double>(m.pad);
    // x and y are the top left of the ink. With W 4000, tw 900, a margin of 40 and a pad of 18, x
    // is 58 on the left, 1550 in the centre and 3042 on the right.
    const double x = column == "l" ? mx + pad : column == "c" ? (W - tw) / 2 : W - tw - mx - pad;
    const double y = row == 't' ? my + pad : row == 'm' ? (H - th) / 2 : H - th - my - pad;

    // The ink began at box.l and box.t when the origin was 0, so subtracting them brings it to x
    // and y. It is rendered afresh, not moved, because centring can leave half a pixel.
    d_->at = rasterise(font.face.get(), glyphs, x - box.l, y - box.t, stroker.get());
    d_->sh = static_cast<int>(m.shadow);
    if (st.shadow) d_->shadow_mask = union_of(d_->at);
    d_->box = st.box;
    d_->box_l = static_cast<int>(std::lround(x - pad));
    d_->box_t = static_cast<int>(std::lround(y - pad));
    d_->box_r = static_cast<int>(std::lround(x + tw + pad));
    d_->box_b = static_cast<int>(std::lround(y + th + pad));
    const double opacity = static_cast<double>(std::clamp<std::int64_t>(st.box_opacity, 0, 100)) / 100;
    // From percent to a byte: 50 gives 127.5 and becomes 128.
    d_->box_alpha = static_cast<int>(std::lround(opacity * 255));
}

// The first row apply may change. The shadow falls downwards and so never raises it; a plan
// without ink reports 0 for both top and bottom, an empty range.
int PhotoStampPlan::top() const {
    if (d_->at.w == 0) return 0;
    return std::max(0, d_->box ? std::min(d_->box_t, d_->at.y0) : d_->at.y0);
}

int PhotoStampPlan::bottom() const {
    if (d_->at.w == 0) return 0;
    // One past the last row; the shadow reaches `sh` rows below the ink and can extend beyond the
    // box.
    const int ink = d_->at.y0 + d_->at.h + (d_->st.shadow ? d_->sh : 0);
    return std::max(0, d_->box ? std::max(d_->box_b, ink) : ink);
}

// The order is from back to front: box, shadow, outline, fill. The fill comes last because the
// stroke also runs inside the letters and would otherwise thin them.
void PhotoStampPlan::apply(QImage& picture) const {
    const Impl& p = *d_;
    if (p.at.w == 0) return;
    if (p.box) fill_rect(picture, p.box_l, p.box_t, p.box_r, p.box_b, _rgb(p.st.box_color), p.box_alpha);
    if (p.st.shadow) blend(picture, p.at, p.shadow_mask, {0, 0, 0}, SHADOW_ALPHA, p.sh, p.sh);
    if (!p.at.stroke.empty()) blend(picture, p.at, p.at.stroke, _rgb(p.st.outline_color), 255, 0, 0);
    blend(picture, p.at, p.at.fill, _rgb(p.st.color), 255, 0, 0);
}

// The plan is complete before the picture is touched, so an error in the settings or the font
// leaves it unchanged.
void draw_stamp(QImage& picture, const StartInfo& start, const StampSettings& settings) {
    PhotoStampPlan(picture.width(), picture.height(), start, settings).apply(picture);
}

}  // namespace dw

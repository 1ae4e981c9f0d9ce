/*
 * Compares the text templates, sample text, line spacing and font sizes worked out for drawtext
 * with exact expected values, without starting FFmpeg. A small helper turns a date key and a time
 * key into settings for the text and size functions. A change in escaping, rounding or line order
 * therefore fails here.
 */
#include <gtest/gtest.h>

#include "engine/stamp/drawtext.h"
#include "engine/stamp/stamp_text.h"

namespace {

// Other settings keep their defaults; a case that needs more sets them on the returned copy.
dw::StampSettings formats(const char* date_fmt, const char* time_fmt) {
    dw::StampSettings st;
    st.date_fmt = date_fmt;
    st.time_fmt = time_fmt;
    return st;
}

}  // namespace

// The clock base is wall_offset - t_origin + 0.0001, so 1798462738 with origin 0.033367 gives
// 1798462737.966733. The small addition lets a frame just short of a whole second show that
// second. Elapsed formats subtract the origin from t inside the expression: the brackets keep a
// negative origin such as -0.5 valid, and max(0, ...) holds frames before the origin at zero.
// Unknown keys give empty text, as "none" does.
TEST(Drawtext, TemplateText) {
    struct Case {
        const char* date_fmt;
        const char* time_fmt;
        double wall_offset;
        double t_origin;
        const char* text;
    };
    const Case cases[] = {
        {"ymd_dash", "hms24", 1798462738, 0,
         R"(%{pts:gmtime:1798462738.0001:%H\:%M\:%S})"
         "\n"
         R"(%{pts:gmtime:1798462738.0001:%Y-%m-%d})"},
        {"ymd_dash", "none", 1798462738, 0.033367, R"(%{pts:gmtime:1798462737.966733:%Y-%m-%d})"},
        {"none", "el_ms", 0, 1.5,
         "%{eif:floor(max(0,t-(1.5)+0.0001)/60):d:2}:%{eif:mod(floor(max(0,t-(1.5)+0.0001)),60):d:2}"},
        {"none", "el_ms", 0, 0,
         "%{eif:floor(max(0,t-(0)+0.0001)/60):d:2}:%{eif:mod(floor(max(0,t-(0)+0.0001)),60):d:2}"},
        {"none", "el_hms", 0, -0.5,
         "%{eif:floor(max(0,t-(-0.5)+0.0001)/3600):d:2}:%{eif:mod(floor(max(0,t-(-0.5)+0.0001)/60),60):d:2}:"
         "%{eif:mod(floor(max(0,t-(-0.5)+0.0001)),60):d:2}"},
        // Commas and blanks of a pattern stay as they are; glibc's "no leading zero" flag.
        {"short", "hms12", 100, 0,
         R"(%{pts:gmtime:100.0001:%-I\:%M\:%S %p})"
         "\n"
         "%{pts:gmtime:100.0001:%b %-d, %Y}"},
        {"long", "el_ms", 100, 2,
         "%{eif:floor(max(0,t-(2)+0.0001)/60):d:2}:%{eif:mod(floor(max(0,t-(2)+0.0001)),60):d:2}\n"
         "%{pts:gmtime:98.0001:%B %-d, %Y}"},
        {"none", "none", 100, 0, ""},
        {"zz", "yy", 100, 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dw::drawtext_template(formats(c.date_fmt, c.time_fmt), c.wall_offset, c.t_origin), c.text)
            << c.date_fmt << " / " << c.time_fmt << " t_origin " << c.t_origin;
    }
}

TEST(Drawtext, SampleText) {
    EXPECT_EQ(dw::sample_text(formats("long", "hms12")), "12:58:58 PM\nDecember 28, 2026");
    // The same ten hours as in the next check: minutes run past 59 because this format has no
    // hours field.
    EXPECT_EQ(dw::sample_text(formats("none", "el_ms")), "600:00");
    EXPECT_EQ(dw::sample_text(formats("none", "el_hms")), "10:00:00");
    EXPECT_EQ(dw::sample_text(formats("short", "hms12")), "12:58:58 PM\nDec 28, 2026");
    EXPECT_EQ(dw::sample_text(formats("none", "none")), "");
}

// A fifth of the font size, rounded to nearest and at least 1: 48 gives 9.6, so 10, while 12 gives
// 2.4, so 2.
TEST(Drawtext, LineSpacing) {
    struct Case {
        std::int64_t size, px;
    };
    for (const Case& c : {Case{40, 8}, Case{48, 10}, Case{14, 3}, Case{12, 2}, Case{7, 1}, Case{2, 1}, Case{0, 1},
                          Case{-10, 1}, Case{15, 3}, Case{5, 1}, Case{25, 5}}) {
        EXPECT_EQ(dw::line_spacing_px(c.size), c.px) << c.size;
    }
}

// With font_size 0 the size starts from height / 27: 720 gives 26.7, so 27, and 360 gives 13.3,
// raised to the minimum of 14. Narrow frames and large vertical margins shrink it, but an explicit
// font_size is returned unchanged even for a 0x0 frame.
TEST(Drawtext, AutoFontSize) {
    struct Case {
        const char* date_fmt;
        const char* time_fmt;
        std::int64_t margin_y, font_size, w, h, size;
    };
    const Case cases[] = {
        {"short", "hms12", 20, 0, 1920, 1080, 40},
        {"short", "hms12", 20, 0, 1280, 720, 27},
        {"short", "hms12", 20, 0, 3840, 2160, 80},
        {"short", "hms12", 20, 0, 1080, 1920, 71},
        {"short", "hms12", 20, 0, 640, 360, 14},
        {"short", "hms12", 20, 0, 200, 1080, 27},
        {"short", "hms12", 450, 0, 1920, 1080, 28},
        {"short", "hms12", 600, 0, 1920, 1080, 14},
        {"short", "hms12", -500, 0, 1920, 1080, 40},  // a negative margin counts as 0
        // Elapsed time alone: «600:00» counts as 8 characters and one line.
        {"none", "el_ms", 20, 0, 160, 1080, 33},
        {"none", "el_ms", 20, 0, 100, 1080, 21},
        {"none", "none", 20, 0, 1920, 1080, 40},
        {"short", "hms12", 20, 36, 100, 100, 36},
        {"short", "hms12", 20, 36, 0, 0, 36},
        {"short", "hms12", 20, 0, 0, 0, 14},
        {"short", "hms12", 20, 0, -100, -100, 14},
    };
    for (const auto& c : cases) {
        auto st = formats(c.date_fmt, c.time_fmt);
        st.margin_y = c.margin_y;
        st.font_size = c.font_size;
        EXPECT_EQ(dw::auto_font_size(st, c.w, c.h), c.size)
            << c.date_fmt << "/" << c.time_fmt << " " << c.w << "x" << c.h << " margin_y " << c.margin_y;
    }
}

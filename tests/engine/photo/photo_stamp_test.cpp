// The stamp drawn into a photo: sizes by table, where the ink lands for every position
// (measured from the changed pixels of a plain canvas), colours, transparency, the
// refusal of an empty stamp, and a Tesseract read-back in all nine positions.
#include "engine/photo/photo_stamp.h"

#include <gtest/gtest.h>

#include <future>

#include <QImage>

#include "engine/base/constants.h"
#include "engine/base/errors.h"
#include "engine/photo/photo_stamp_detail.h"
#include "engine/selftest/ocr.h"
#include "engine/selftest/readback.h"
#include "engine/stamp/drawtext.h"
#include "tests/engine/test_util.h"

namespace {

// The ISO text has to parse, because the parsed result is dereferenced straight away; the start is
// built and shown in UTC.
dw::StartInfo start_at(const char* iso) {
    const dw::Zone z = dw::Zone::iana("UTC");
    return dw::StartInfo{dw::AwareTime{*dw::WallTime::parse_iso(iso), z, 0}, "typed by the test", "custom", z};
}

// The nine tenths of a second are there on purpose: the texts below still expect :05, so the
// fraction must be cut and not rounded up to :06.
const dw::StartInfo START = start_at("2024-05-06T14:30:05.900000");

// RGB888 gets an opaque colour to measure against; every other format starts fully transparent, so
// any alpha found later came from the drawing.
QImage canvas(int w = 800, int h = 600, QImage::Format f = QImage::Format_RGB888) {
    QImage img(w, h, f);
    img.fill(f == QImage::Format_RGB888 ? QColor(90, 140, 200) : QColor(0, 0, 0, 0));
    return img;
}

struct Box {
    // The box starts inside out, so the first changed pixel sets all four edges. If nothing
    // changed, l stays greater than r, which is how a caller can tell that no ink was drawn.
    int l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;  // r, b exclusive
};

// The box of the pixels that differ from the untouched canvas.
Box changed(const QImage& a, const QImage& b) {
    Box box;
    // Both pictures must have the same size, as the bounds come from the first one alone.
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                box.l = std::min(box.l, x);
                box.t = std::min(box.t, y);
                // One past the pixel keeps r exclusive: a single changed pixel at x = 20 gives l =
                // 20 and r = 21, so r - l is the width.
                box.r = std::max(box.r, x + 1);
                box.b = std::max(box.b, y + 1);
            }
    return box;
}

// With outline and shadow off, the changed pixels end where the glyphs end, so the edges can be
// compared with the margins exactly.
dw::StampSettings plain() {
    dw::StampSettings st;
    st.outline = false;
    st.shadow = false;
    st.margin_x = 20;
    st.margin_y = 20;
    return st;
}

Box drawn(const dw::StampSettings& st, QImage::Format f = QImage::Format_RGB888) {
    const QImage before = canvas(800, 600, f);
    // QImage shares its pixels until one copy is written to, so `before` keeps the plain canvas
    // while `after` is drawn on.
    QImage after = before;
    dw::draw_stamp(after, START, st);
    return changed(before, after);
}

}  // namespace

TEST(PhotoStamp, SizesRoundHalvesToEven) {
    struct Row {
        std::int64_t size;
        bool outline, box;
        std::int64_t pad, stroke, shadow;
    };
    // The outlined strokes fit size / 8 with halves going to the even number: 20 gives 2.5 and so
    // 2, while 28 gives 3.5 and so 4. The shadows fit size / 16 in the same way, with a least
    // value of 1: size 8 gives 0.5, which would round to 0. With a box, the pad is larger than the
    // stroke.
    const Row rows[] = {
        {20, true, false, 2, 2, 1},  {28, true, false, 4, 4, 2},  {36, true, false, 4, 4, 2},
        {44, true, false, 6, 6, 3},  {20, false, false, 0, 0, 1}, {24, false, false, 0, 0, 2},
        {40, false, false, 0, 0, 2}, {8, false, false, 0, 0, 1},  {40, true, true, 11, 5, 2},
        {10, false, true, 4, 0, 1},
    };
    for (const Row& r : rows) {
        const auto m = dw::_photo_metrics(r.size, r.outline, r.box);
        EXPECT_EQ(m.pad, r.pad) << r.size;
        EXPECT_EQ(m.stroke, r.stroke) << r.size;
        EXPECT_EQ(m.shadow, r.shadow) << r.size;
    }
}

TEST(PhotoStamp, TextCutsTheSecondAndShowsTheClockForElapsedFormats) {
    dw::StampSettings st;
    EXPECT_EQ(dw::stamp_text(START, st), "2:30:05 PM\nMay 6, 2024");
    st.date_fmt = "none";
    st.time_fmt = "el_hms";
    // With the date set to "none" its line break goes too, and the elapsed format yields the clock
    // time of the start.
    EXPECT_EQ(dw::stamp_text(START, st), "2:30:05 PM");
    st.time_fmt = "el_ms";
    st.motion = "random";
    const dw::StampSettings photo = dw::photo_settings(st);
    EXPECT_EQ(photo.time_fmt, "hms12");
    EXPECT_EQ(photo.motion, "fixed");
    EXPECT_EQ(st.time_fmt, "el_ms");  // the caller's record is left alone
    // Shown in the start's own zone.
    const dw::Zone ny = dw::Zone::iana("America/New_York");
    // The instant is given in UTC but the zone of the start is New York, four hours behind in May,
    // so 14:30:05 has to read 10:30:05.
    const dw::StartInfo there{dw::AwareTime{*dw::WallTime::parse_iso("2024-05-06T14:30:05"), dw::Zone::utc(), 0},
                              "typed", "custom", ny};
    EXPECT_EQ(dw::stamp_text(there, dw::StampSettings{}), "10:30:05 AM\nMay 6, 2024");
}

TEST(PhotoStamp, ColoursFallBackToWhite) {
    EXPECT_EQ(dw::_rgb("#FFF"), (std::array<int, 3>{255, 255, 255}));
    // Each pair of hex digits is one channel: ff is 255, 80 is 128 and 00 is 0.
    EXPECT_EQ(dw::_rgb("#ff8000"), (std::array<int, 3>{255, 128, 0}));
    // A colour name is not looked up; it takes the white fallback.
    EXPECT_EQ(dw::_rgb("orange"), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(dw::_rgb("#102030"), (std::array<int, 3>{16, 32, 48}));
}

TEST(PhotoStamp, InkLandsWhereEachPositionPutsIt) {
    const int W = 800, H = 600, m = 20;
    for (const auto& [key, label] : dw::POSITIONS) {
        dw::StampSettings st = plain();
        st.position = std::string(key);
        const Box b = drawn(st);
        // Stop here if nothing was drawn, since the inverted box would make the sizes below
        // meaningless.
        ASSERT_LT(b.l, b.r) << key;
        const int tw = b.r - b.l, th = b.b - b.t;
        // A key is a row letter followed by a column letter, so "br" is bottom and right. The lone
        // "c" has no second letter to read and is mapped to the middle row and centre column by
        // hand.
        const char row = key == "c" ? 'm' : key[0];
        const char col = key == "c" ? 'c' : key[1];
        if (col == 'l') {
            EXPECT_EQ(b.l, m) << key;
        }
        if (col == 'r') {
            EXPECT_EQ(b.r, W - m) << key;
        }
        if (col == 'c') {
            // One pixel of tolerance covers a spare width that does not halve evenly: ink 301 wide
            // would ideally start at 249.5.
            EXPECT_NEAR(b.l, (W - tw) / 2.0, 1.0) << key;
        }
        if (row == 't') {
            EXPECT_EQ(b.t, m) << key;
        }
        if (row == 'b') {
            EXPECT_EQ(b.b, H - m) << key;
        }
        if (row == 'm') {
            EXPECT_NEAR(b.t, (H - th) / 2.0, 1.0) << key;
        }
    }
}

TEST(PhotoStamp, OutlineMovesTheInkInwardByItsWidth) {
    dw::StampSettings st = plain();
    st.position = "br";
    const Box without = drawn(st);
    st.outline = true;
    const Box with = drawn(st);
    // The pad depends on the font size, so it is worked out from the automatic size for this very
    // canvas.
    const std::int64_t pad = dw::_photo_metrics(dw::auto_font_size(st, 800, 600), true).pad;
    EXPECT_EQ(with.r, 800 - 20 - pad);
    EXPECT_EQ(with.b, 600 - 20 - pad);
    // The right edge moved left, yet the ink grew, so the left edge must have moved further still.
    EXPECT_GT(with.r - with.l, without.r - without.l);  // the outline widens the ink
}

TEST(PhotoStamp, UnknownPositionAndNegativeMarginsFallBack) {
    dw::StampSettings st = plain();
    // plain() leaves the position at its default, so this box shows where an unknown key has to
    // land.
    const Box bl = drawn(st);
    st.position = "zz";
    const Box odd = drawn(st);
    EXPECT_EQ(odd.l, bl.l);
    EXPECT_EQ(odd.b, bl.b);
    st.position = "tl";
    st.margin_x = -30;
    st.margin_y = -5;
    // Negative margins count as 0, so the ink has to touch the left and top edges.
    const Box edge = drawn(st);
    EXPECT_EQ(edge.l, 0);
    EXPECT_EQ(edge.t, 0);
}

TEST(PhotoStamp, CentreLinesAreCentredOnEachOther) {
    dw::StampSettings st = plain();
    st.position = "c";
    st.time_fmt = "hm24";  // "14:30" over the longer "May 6, 2024"
    QImage img = canvas();
    const QImage before = img;
    dw::draw_stamp(img, START, st);
    const Box all = changed(before, img);
    // The first row of ink below the time line's gap splits the two lines.
    int gap = -1;
    // Row all.t holds ink by definition, so the search passes through the time line and stops at
    // the first row without a changed pixel.
    for (int y = all.t; y < all.b && gap < 0; ++y) {
        bool any = false;
        for (int x = all.l; x < all.r && !any; ++x) any = img.pixel(x, y) != before.pixel(x, y);
        if (!any) gap = y;
    }
    // If no empty row separates the lines, gap is still -1 and the cut below would make no sense.
    ASSERT_GT(gap, 0);
    // Both cuts start at the canvas origin, so columns measured in them can be compared directly
    // with those of the whole stamp.
    QImage top = img.copy(0, 0, 800, gap), base = before.copy(0, 0, 800, gap);
    const Box line1 = changed(base, top);
    const double slack_left = line1.l - all.l, slack_right = all.r - line1.r;
    EXPECT_NEAR(slack_left, slack_right, 2.0);
    // Without this check two lines of equal width would pass with no slack on either side and
    // prove nothing about centring.
    EXPECT_GT(slack_left, 5);
}

TEST(PhotoStamp, TransparencyStaysAwayFromTheTextAndTheShadowIsSemiOpaque) {
    dw::StampSettings st = plain();
    st.shadow = true;
    // Large glyphs have solid cores, so the highest alpha found is that of the full text or shadow
    // and not of a softened edge.
    st.font_size = 80;
    st.position = "tl";
    QImage img = canvas(800, 600, QImage::Format_RGBA8888);
    dw::draw_stamp(img, START, st);
    EXPECT_EQ(qAlpha(img.pixel(799, 599)), 0);
    EXPECT_EQ(qAlpha(img.pixel(400, 300)), 0);
    int shadow_max = 0, text_max = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 800; ++x) {
            const QRgb p = img.pixel(x, y);
            // Untouched pixels also read as black, but their alpha of 0 cannot raise the maximum.
            // Light text blended over the shadow is too bright to be counted here.
            if (qRed(p) < 5 && qGreen(p) < 5) shadow_max = std::max(shadow_max, qAlpha(p));
            if (qRed(p) > 250) text_max = std::max(text_max, qAlpha(p));
        }
    EXPECT_NEAR(shadow_max, dw::SHADOW_ALPHA, 1);
    EXPECT_EQ(text_max, 255);
}

TEST(PhotoStamp, BoxIsDrawnBehindTheTextWhenChosen) {
    dw::StampSettings st = plain();
    st.box = true;
    // At full opacity the box hides the canvas completely, which allows exact colour comparisons.
    st.box_opacity = 100;
    st.box_color = "#ff0000";
    st.position = "bl";
    QImage img = canvas();
    dw::draw_stamp(img, START, st);
    const std::int64_t pad = dw::_photo_metrics(dw::auto_font_size(st, 800, 600), false, true).pad;
    // The box's corner lies at the margin; the text is inset by the box's border.
    EXPECT_EQ(img.pixel(20, 600 - 21), qRgb(255, 0, 0));
    // Column 19 is the last one inside the margin and must keep the canvas colour, which pins the
    // box's left edge to column 20.
    EXPECT_EQ(img.pixel(19, 600 - 21), qRgb(90, 140, 200));
    // Half a pad in from the corner is still border, so no glyph may cover the box colour here.
    EXPECT_EQ(img.pixel(20 + static_cast<int>(pad) / 2, 600 - 20 - static_cast<int>(pad) / 2), qRgb(255, 0, 0));
}

TEST(PhotoStamp, NothingToStampLeavesThePictureAlone) {
    dw::StampSettings st;
    st.date_fmt = "none";
    st.time_fmt = "none";
    QImage img = canvas();
    const QImage before = img;
    // The exception is caught by hand because its message is checked as well as its type.
    try {
        dw::draw_stamp(img, START, st);
        FAIL() << "drew an empty stamp";
    } catch (const dw::ValueError& e) {
        EXPECT_STREQ(e.what(), "Nothing to stamp: choose a date, a time or both.");
    }
    // The refusal has to come before any pixel is written.
    EXPECT_EQ(img, before);
}

// Tesseract reads the stamp back in every position, drawn with box, outline and
// shadow over a busy background; the nine reads run side by side.
TEST(PhotoStamp, ReadsBackInEveryPosition) {
    const auto tess = dw::tesseract_path();
    if (!tess) GTEST_SKIP() << "tesseract is not installed (scripts/install-deps.sh installs it)";
    dwtest::TempDir dir;
    // One thread per read: nine reads at once already fill the machine.
    dwtest::EnvGuard env{{"OMP_THREAD_LIMIT", "1"}};
    dw::StampSettings st;
    st.box = true;
    st.outline = true;
    st.shadow = true;
    const std::string want = dw::stamp_text(START, st);
    // Declared after `dir` and `env`, so it is destroyed first: on an early return the futures
    // wait for their threads while the folder and the variable are still in place.
    std::vector<std::future<std::string>> reads;
    for (const auto& [key, label] : dw::POSITIONS) {
        QImage img(640, 360, QImage::Format_RGB888);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb(x * 255 / 640, 120 + y / 6, 255 - x / 3));
        const QImage before = img;
        st.position = std::string(key);
        dw::draw_stamp(img, START, st);
        const Box b = changed(before, img);
        const std::string png = dir / (std::string(key) + ".png");
        ASSERT_TRUE(img.save(QString::fromStdString(png)));
        // Four pixels of background are kept around the ink, clamped so that the region never
        // reaches outside the 640 by 360 picture.
        const dw::StampBox box{std::max(0, b.l - 4), std::max(0, b.t - 4), std::min(640, b.r + 4),
                               std::min(360, b.b + 4)};
        // Everything is captured by value because png and box end with this turn of the loop while
        // the read goes on. The async policy starts the thread now; a deferred read would wait for
        // get().
        reads.push_back(std::async(std::launch::async, [=] { return dw::ocr_image(png, box, *tess, want); }));
    }
    // One read was queued per position in table order, so index i also names the position in a
    // failure.
    for (std::size_t i = 0; i < reads.size(); ++i)
        EXPECT_EQ(dw::norm(reads[i].get()), dw::norm(want)) << dw::POSITIONS[i].first;
}

// The read-back's first half: finding Tesseract, frame times, one frame as a picture,
// and the predicted stamp box checked against stamps drawn by the real filter chain.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <QImage>
#include <QString>

#include "engine/base/constants.h"
#include "engine/base/errors.h"
#include "engine/job/preview.h"
#include "engine/probe/probe.h"
#include "engine/selftest/readback.h"
#include "engine/selftest/readback_detail.h"
#include "engine/stamp/drawtext.h"
#include "engine/stamp/fonts.h"
#include "engine/stamp/stamp_text.h"
#include "tests/engine/test_util.h"

namespace fs = std::filesystem;

namespace {

// Checks what the read-back relies on: finding the OCR program, reading frame times, saving one
// frame as a picture and predicting where a stamp lies. The clips are generated by ffmpeg in a
// temporary folder, a frame becomes a PNG, and QImage reads its pixels back. The box rule is
// tested twice: once as plain arithmetic on measured font widths, once against the ink in rendered
// previews. Changes to the environment are undone by a guard object when a test ends.
struct EnvGuard {
    std::string name;
    std::optional<std::string> old;
    explicit EnvGuard(std::string n) : name(std::move(n)) {
        // The value is copied into a string because a later setenv may invalidate the pointer from
        // getenv. A variable that is not set leaves old without a value, which differs from a
        // variable set to nothing.
        if (const char* v = std::getenv(name.c_str())) old = v;
    }
    // A variable that was missing before is removed again, not left behind as an empty one.
    ~EnvGuard() {
        if (old)
            ::setenv(name.c_str(), old->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

void make(const std::string& args) {
    int rc = 0;
    // Error output is merged into out, so a failed encode shows its reason. ASSERT_EQ leaves just
    // this helper, which must return void for it; the calling test runs on.
    const std::string out = dwtest::shell_output("ffmpeg -nostdin -v error -y " + args + " 2>&1", &rc);
    ASSERT_EQ(rc, 0) << out;
}

double mean_grey(const std::string& png) {
    // A picture that does not load has size 0 x 0, so the mean becomes 0/0, not a number, and
    // EXPECT_NEAR fails on it.
    const QImage img = QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    // QImage pads its rows to a multiple of four bytes, so each row is fetched by itself instead
    // of running through the buffer in one go.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) sum += img.constScanLine(y)[x];
    return sum / (img.width() * img.height());
}

dw::StartInfo new_year_eve() {
    // A named zone keeps the stamp text the same on every computer. The start lies two seconds
    // before midnight, where the 12-hour text has its widest hour form, two digits.
    const dw::Zone z = dw::Zone::iana("Europe/Berlin");
    return dw::StartInfo{dw::AwareTime{*dw::WallTime::parse_iso("2026-12-31T23:59:58"), z, 0}, "test", "custom", z};
}

}  // namespace

TEST(TesseractPath, FoundOnPathUnlessSwitchedOff) {
    // Both guards must exist before the first setenv, so that the real values come back even when
    // an expectation fails.
    EnvGuard path("PATH"), hook("DATEWEAVE_NO_OCR");
    dwtest::TempDir dir;
    const std::string fake = dir / "tesseract";
    std::ofstream(fake) << "#!/bin/sh\n";
    // The file needs the execute bit to pass for a program. The unnamed stream above has already
    // closed it.
    fs::permissions(fake, fs::perms::owner_all);
    ::setenv("PATH", dir.path().c_str(), 1);
    ::unsetenv("DATEWEAVE_NO_OCR");
    EXPECT_EQ(dw::tesseract_path(), fake);
    // Blanks around the 1 make no difference; the loop leaves the hook switched on for the next
    // step to overwrite.
    for (const char* value : {"1", " 1 "}) {
        ::setenv("DATEWEAVE_NO_OCR", value, 1);
        EXPECT_EQ(dw::tesseract_path(), std::nullopt) << value;
    }
    ::setenv("DATEWEAVE_NO_OCR", "yes", 1);
    EXPECT_EQ(dw::tesseract_path(), fake);
    dwtest::TempDir empty;
    ::setenv("PATH", empty.path().c_str(), 1);
    // The hook still holds "yes" here, so the empty result comes from the folder without the
    // program, not from the switch.
    EXPECT_EQ(dw::tesseract_path(), std::nullopt);
}

TEST(FrameTimes, ListingIsParsedSkippingPacketsWithoutTime) {
    // The input runs backwards on purpose: the result must come out sorted. It also carries a
    // trailing comma, blanks around a number and empty lines, none of which may disturb the
    // parsing.
    EXPECT_EQ(dw::_parse_frame_times("0.080000\nN/A\n0.040000,\n  0.000000 \n\n"),
              (std::vector<double>{0.0, 0.04, 0.08}));
    EXPECT_TRUE(dw::_parse_frame_times("").empty());
    // N/A is skipped, but other text that is no number is an error, so a damaged listing cannot
    // pass as a shorter one.
    EXPECT_THROW(dw::_parse_frame_times("0.1\nabc\n"), dw::ValueError);
}

// The encode is lossless (-qp 0), so the mean grey tells which frame was taken. Frame 7 has luma
// 56 and should read (56 - 16) x 255 / 219 = 46.6, frame 29 has 232 and reads 251.5. One frame
// more or less moves the value by about 9.3, well beyond the tolerance of 3.
TEST(FrameExtraction, WritesTheChosenFrameAndRefusesOnePastTheEnd) {
    dwtest::TempDir dir;
    // Frame n has the grey level 8 n.
    make(
        "-f lavfi -i \"color=black:s=64x64:r=10:d=3,geq=lum='N*8':cb=128:cr=128\" -c:v libx264 -preset ultrafast "
        "-qp 0 -pix_fmt yuv420p " +
        (dir / "ramp.mp4"));
    const auto times = dw::frame_times(dir / "ramp.mp4");
    ASSERT_EQ(times.size(), 30u);
    // Seven steps at 10 frames per second are 0.7 s. Taking the difference keeps a clip start
    // other than 0 out of the check.
    EXPECT_NEAR(times[7] - times[0], 0.7, 1e-6);
    for (int n : {0, 7, 29}) {
        const std::string png = dir / ("f" + std::to_string(n) + ".png");
        ASSERT_EQ(dw::extract_frame(dir / "ramp.mp4", n, png), png);
        // Limited-range luma 8 n in full-range grey.
        EXPECT_NEAR(mean_grey(png), std::clamp((8.0 * n - 16) * 255 / 219, 0.0, 255.0), 3.0) << n;
    }
    try {
        // Frames count from 0, so 30 is the first number past the end of a 30-frame clip.
        dw::extract_frame(dir / "ramp.mp4", 30, dir / "past.png");
        ADD_FAILURE() << "no error";
    } catch (const dw::RuntimeError& e) {
        // rfind with position 0 returns 0 just when the text starts with the prefix; the rest of
        // the message is left open.
        EXPECT_EQ(std::string(e.what()).rfind("frame extract failed: ", 0), 0u) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir / "past.png"));
    const auto [src_times, f_start] = dw::source_elapsed(dir / "ramp.mp4");
    ASSERT_EQ(src_times.size(), 30u);
    // The last of 30 frames starts 29 x 0.1 = 2.9 s after the first.
    EXPECT_NEAR(src_times[29] - f_start, 2.9, 1e-6);
}

TEST(StampBoxRule, PadMarginAndLineHeightFollowTheStampPlan) {
    const std::string two = "11:59:58 PM\nDec 31, 2026";
    dw::StampSettings st;
    st.font_size = 40;
    st.box = true;
    const std::string font = dw::font_file(st.font_family, st.font_style);
    // The expected boxes are built from widths measured in the same font file, so they hold
    // whichever font the computer supplies. The size given here must match st.font_size.
    const auto m = dw::_measure(font, 40, {"11:59:58 PM", "Dec 31, 2026"});
    const double tw = std::max(m.line_widths[0], m.line_widths[1]);
    // Two lines have one gap between them, so the spacing is added once.
    const double th = 2 * m.ascent_descent + dw::line_spacing_px(40);

    // Box: pad max(4, 40 x 0.28 = 11.2 -> 11), margin g = int(0.6 x 11) = 6; the text
    // block's left edge is at 20 + 11 = 31.
    EXPECT_EQ(dw::stamp_box(st, 1280, 720, two),
              (dw::StampBox{25, static_cast<int>(720 - th - 31 - 6), static_cast<int>(31 + tw + 6), 695}));
    // At the right the text ends at 1280 - 31 = 1249 and the box at 1249 + 6 = 1255. The cast
    // follows the whole sum, since cutting tw first could shift an edge by one pixel.
    st.position = "tr";
    EXPECT_EQ(dw::stamp_box(st, 1280, 720, two),
              (dw::StampBox{static_cast<int>(1280 - tw - 31 - 6), 25, 1280 - 31 + 6, static_cast<int>(31 + th + 6)}));
    // In the centre neither the margin nor the pad moves the text block; the box just grows by 6
    // on each side.
    st.position = "c";
    EXPECT_EQ(dw::stamp_box(st, 1280, 720, two),
              (dw::StampBox{static_cast<int>((1280 - tw) / 2 - 6), static_cast<int>((720 - th) / 2 - 6),
                            static_cast<int>((1280 - tw) / 2 + tw + 6), static_cast<int>((720 - th) / 2 + th + 6)}));
    st.position = "nowhere";  // drawn at the default position
    EXPECT_EQ(dw::stamp_box(st, 1280, 720, two).l, 25);

    // Outline only: pad max(2, 40 / 8) = 5, g 3. One line: 1.25 x size high.
    st = {};
    st.font_size = 40;
    st.position = "tl";
    // Left and top are 20 + 5 - 3 = 22, the bottom is 25 + 50 + 3 = 78. The width measured above
    // still applies because the size is 40 again and the font is the default one.
    EXPECT_EQ(dw::stamp_box(st, 1280, 720, "11:59:58 PM"),
              (dw::StampBox{22, 22, static_cast<int>(25 + m.line_widths[0] + 3), 25 + 50 + 3}));
    // Half a pixel of pad goes to the even neighbour: size 20 gives 2, size 28 gives 4.
    st.font_size = 20;
    // 20 / 8 = 2.5 becomes 2. The margin int(0.6 x 2) = 1 is raised to the smallest one, 2.
    EXPECT_EQ(dw::stamp_box(st, 1280, 720, "x").t, 20 + 2 - 2);
    st.font_size = 28;
    // 28 / 8 = 3.5 becomes 4, and int(0.6 x 4) = 2 is the margin.
    EXPECT_EQ(dw::stamp_box(st, 1280, 720, "x").t, 20 + 4 - 2);
    // Neither box nor outline: pad 0 and the smallest margin, 2.
    st.outline = false;
    EXPECT_EQ(dw::stamp_box(st, 1280, 720, "x").t, 18);
    // Never outside the picture.
    st.margin_x = st.margin_y = 0;
    // Two lines at size 200 are larger than 320 x 180 both ways, so all four edges have to be cut
    // back.
    st.font_size = 200;
    const auto big = dw::stamp_box(st, 320, 180, two);
    EXPECT_EQ(big.l, 0);
    EXPECT_EQ(big.t, 0);
    EXPECT_EQ(big.r, 320);
    EXPECT_EQ(big.b, 180);
}

// Stamps drawn by the real preview chain on a flat grey picture, at every position,
// with each background style and with one and two lines: every pixel of the text lies
// inside the predicted box, and the box is not much larger than the text.
struct Layout {
    int width, height;
    std::int64_t font_size;  // 0: the automatic size
    bool box, outline;
    const char* family = "Arial";
};

// googletest finds this by the argument's type, so it must stay in the namespace of Layout.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const Layout& c, std::ostream* os) {
    *os << c.width << "x" << c.height << " size " << c.font_size << (c.box ? " box" : "")
        << (c.outline ? " outline" : "") << " " << c.family;
}

class StampBoxDrawn : public ::testing::TestWithParam<Layout> {};

TEST_P(StampBoxDrawn, HoldsTheDrawnTextAtEveryPosition) {
    const Layout c = GetParam();
    dwtest::TempDir dir;
    const std::string clip = dir / "grey.mp4";
    // 0x40 is grey 64, the level the pixel tests below compare with. Five frames are enough, since
    // the stamp is drawn for second 0 alone.
    make("-f lavfi -i color=c=0x404040:s=" + std::to_string(c.width) + "x" + std::to_string(c.height) +
         ":r=25:d=0.2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p " + clip);
    const dw::MediaInfo info = dw::probe(clip);
    const dw::StartInfo start = new_year_eve();
    for (const char* date_fmt : {"short", "none"}) {
        // The program's own list is used, so a position added there is tested here without a
        // change.
        for (const auto& [key, label] : dw::POSITIONS) {
            dw::StampSettings st;
            st.date_fmt = date_fmt;
            st.font_size = c.font_size;
            st.box = c.box;
            st.outline = c.outline;
            st.position = std::string(key);
            st.font_family = c.family;
            // The prediction and the drawing must share start, second and settings; otherwise the
            // box would be computed for another text.
            const std::string text = dw::expected_text(start, 0, st);
            // The preview is asked for at the clip's own width, so its pixels and the box use the
            // same coordinates.
            const std::string png = dw::render_preview(info, start, st, 0, dir / "f.png", c.width);
            const dw::StampBox box = dw::stamp_box(st, c.width, c.height, text);
            const QImage img = QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(img.width(), c.width);

            // Text: lighter than the grey picture (background boxes and outlines only darken).
            int l = c.width, t = c.height, r = 0, b = 0, outside = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    const QRgb p = img.pixel(x, y);
                    const int grey = qGray(p);
                    const bool text_px = grey > 110;
                    // Counts a change either way, below 40 or above 88, so it also catches faint
                    // edge pixels that stay under the text threshold of 110.
                    const bool changed = std::abs(grey - 64) > 24;
                    if (text_px) {
                        // Right and bottom are one past the last pixel, as in the box: ink in
                        // columns 40 to 99 gives l 40, r 100 and width 60.
                        l = std::min(l, x), t = std::min(t, y), r = std::max(r, x + 1), b = std::max(b, y + 1);
                    }
                    const bool inside = x >= box.l && x < box.r && y >= box.t && y < box.b;
                    // Without a background every changed pixel belongs to the text.
                    if ((text_px || (!c.box && !c.outline && changed)) && !inside) ++outside;
                }
            const std::string where = std::string(key) + " " + date_fmt + " box " + std::to_string(box.l) + "," +
                                      std::to_string(box.t) + "," + std::to_string(box.r) + "," +
                                      std::to_string(box.b) + " ink " + std::to_string(l) + "," + std::to_string(t) +
                                      "," + std::to_string(r) + "," + std::to_string(b);
            // The extents start reversed (l at the width, r at 0), so a picture without ink fails
            // here, before the size checks use them.
            ASSERT_LT(l, r) << where << ": no stamp drawn";
            EXPECT_EQ(outside, 0) << where;
            const std::int64_t size = dw::auto_font_size(st, c.width, c.height);
            // Keeps the box from passing by being huge. At size 40 it may be 40 / 2 + 16 = 36
            // pixels wider than the ink and 30 + 16 = 46 higher; the height gets more room because
            // a line's height also covers ascenders and descenders.
            EXPECT_LE((box.r - box.l) - (r - l), size / 2 + 2 * 8) << where;
            EXPECT_LE((box.b - box.t) - (b - t), size * 3 / 4 + 2 * 8) << where;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, StampBoxDrawn,
                         ::testing::Values(Layout{1280, 720, 0, false, true}, Layout{1280, 720, 0, true, false},
                                           Layout{1280, 720, 0, false, false}, Layout{352, 288, 0, false, true},
                                           Layout{352, 288, 0, true, true}, Layout{352, 288, 0, false, false},
                                           Layout{1280, 720, 64, true, false}, Layout{1280, 720, 64, false, true},
                                           Layout{1280, 720, 40, false, true, "Courier New"},
                                           Layout{1280, 720, 40, true, false, "Times New Roman"}),
                         [](const ::testing::TestParamInfo<Layout>& p) {
                             // googletest allows just letters, digits and underscores in these
                             // names and wants them unique, hence the replaced blanks and the
                             // added "_plain". The Courier row becomes
                             // 1280x720_size40_outline_Courier_New.
                             const Layout& c = p.param;
                             std::string family = c.family;
                             std::replace(family.begin(), family.end(), ' ', '_');
                             return std::to_string(c.width) + "x" + std::to_string(c.height) + "_size" +
                                    std::to_string(c.font_size) + (c.box ? "_box" : "") +
                                    (c.outline ? "_outline" : "") + (!c.box && !c.outline ? "_plain" : "") +
                                    (std::string(c.family) == "Arial" ? "" : "_" + family);
                         });

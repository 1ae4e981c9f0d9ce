// The OCR read-back: the comparison form, the line bands and trims on drawn pictures,
// the variant loop against a scripted Tesseract, and real Tesseract reads of stamps
// drawn by the preview chain, with a stamp one second off as the negative control.
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <QImage>
#include <QString>

#include "engine/job/job.h"
#include "engine/job/preview.h"
#include "engine/probe/probe.h"
#include "engine/selftest/fixtures.h"
#include "engine/selftest/ocr.h"
#include "engine/selftest/ocr_detail.h"
#include "engine/stamp/stamp_text.h"
#include "engine/start/start_detect.h"
#include "tests/engine/test_util.h"

namespace fs = std::filesystem;

namespace {

// A black picture with white rectangles (l, t, r, b).
std::string picture(const std::string& path, int w, int h, const std::vector<dw::StampBox>& white) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(qRgb(0, 0, 0));
    for (const auto& r : white)
        for (int y = r.t; y < r.b; ++y)
            for (int x = r.l; x < r.r; ++x) img.setPixel(x, y, qRgb(255, 255, 255));
    EXPECT_TRUE(img.save(QString::fromStdString(path), "PNG"));
    return path;
}

// A Tesseract stand-in: answer k of a call is line k of "reads" (literal "\n" gives a
// line break); every call appends its arguments to "argv" and keeps its picture.
struct FakeTesseract {
    dwtest::TempDir dir, tmp;
    std::string exe = dir / "tesseract";
    std::string old_tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    explicit FakeTesseract(const std::vector<std::string>& reads) {
        std::ofstream r(dir / "reads");
        for (const auto& line : reads) r << line << "\n";
        std::ofstream(exe) << "#!/bin/sh\nD='" << dir.path()
                           << "'\nn=$(cat \"$D/count\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$D/count\"\n"
                              "for a in \"$@\"; do printf '%s|' \"$a\" >> \"$D/argv\"; done; echo >> \"$D/argv\"\n"
                              "cp \"$1\" \"$D/last.png\"\necho noise >&2\n"
                              "printf \"$(sed -n \"${n}p\" \"$D/reads\")\\n\\n\"\n";
        fs::permissions(exe, fs::perms::owner_all);
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
    }
    ~FakeTesseract() {
        if (old_tmp.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", old_tmp.c_str(), 1);
    }
    int calls() { return std::atoi(dwtest::file_text(dir / "count").c_str()); }
    bool no_work_left() { return fs::is_empty(tmp.path()); }
};

dw::StartInfo at_berlin(const char* iso) {
    const dw::Zone z = dw::Zone::iana("Europe/Berlin");
    return dw::StartInfo{dw::AwareTime{*dw::WallTime::parse_iso(iso), z, 0}, "test", "custom", z};
}

}  // namespace

TEST(OcrNorm, DropsBlanksAndBoxEdgesOnly) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"11:59:58 PM", "11:59:58PM"},
        {" 11:59:58\tPM \n", "11:59:58PM"},
        {"| 11:59:58 PM |", "11:59:58PM"},
        {"||Dec 31, 2026|", "Dec31,2026"},
        {"11:59|58", "11:59|58"},
        {"", ""},
        {"| |", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(dw::norm(c.in), c.out) << c.in;
    EXPECT_NE(dw::norm("1O:00"), dw::norm("10:00"));  // a letter O is no digit 0
}

TEST(OcrRegions, ChangeIsTheMeanGreyDifference) {
    dwtest::TempDir dir;
    const auto black = picture(dir / "black.png", 40, 20, {});
    const auto white = picture(dir / "white.png", 40, 20, {{0, 0, 40, 20}});
    const auto half = picture(dir / "half.png", 40, 20, {{0, 0, 20, 20}});
    EXPECT_EQ(dw::region_changed(black, black, {0, 0, 40, 20}), 0.0);
    EXPECT_EQ(dw::region_changed(white, black, {0, 0, 40, 20}), 255.0);
    EXPECT_EQ(dw::region_changed(half, black, {0, 0, 40, 20}), 127.5);
    EXPECT_EQ(dw::region_changed(half, black, {20, 0, 40, 20}), 0.0);
}

TEST(OcrRegions, LineBandsSplitAtTheGapOrInHalves) {
    dwtest::TempDir dir;
    using B = dw::StampBox;
    using V = std::vector<B>;
    // Two lines of ink, rows 10-19 and 30-37, inside the box (5, 4, 95, 50).
    const auto two = picture(dir / "two.png", 100, 60, {{10, 10, 80, 20}, {10, 30, 60, 38}});
    // m = max(2, 10 / 4) = 2 above the first run, the gap split at (16 + 26) / 2 = 21
    // in crop rows, m = 2 below the second run.
    EXPECT_EQ(dw::_line_bands(two, {5, 4, 95, 50}, 2, 170), (V{B{5, 8, 95, 25}, B{5, 25, 95, 40}}));
    // One run only: equal halves.
    const auto one = picture(dir / "one.png", 100, 60, {{10, 10, 80, 30}});
    EXPECT_EQ(dw::_line_bands(one, {0, 0, 100, 60}, 2, 170), (V{B{0, 0, 100, 30}, B{0, 30, 100, 60}}));
    // A kept run of 3 rows: halves too.
    const auto thin = picture(dir / "thin.png", 100, 60, {{10, 10, 80, 20}, {10, 30, 80, 33}});
    EXPECT_EQ(dw::_line_bands(thin, {0, 0, 100, 60}, 2, 170), (V{B{0, 0, 100, 30}, B{0, 30, 100, 60}}));
    // Three runs: the two tallest are the lines.
    const auto three = picture(dir / "three.png", 100, 60, {{10, 4, 80, 14}, {10, 20, 80, 22}, {10, 30, 80, 42}});
    EXPECT_EQ(dw::_line_bands(three, {0, 0, 100, 60}, 2, 170), (V{B{0, 2, 100, 22}, B{0, 22, 100, 45}}));
    // Ink reaching the bottom row ends there.
    const auto low = picture(dir / "low.png", 100, 60, {{10, 10, 80, 20}, {10, 40, 80, 60}});
    EXPECT_EQ(dw::_line_bands(low, {0, 0, 100, 60}, 2, 170), (V{B{0, 8, 100, 30}, B{0, 30, 100, 60}}));
}

TEST(OcrRegions, TightKeepsTheInkColumnsInsideTheBand) {
    dwtest::TempDir dir;
    const auto pic = picture(dir / "p.png", 200, 40, {{50, 10, 90, 30}});
    // Margin max(3, 24 / 4) = 6 around columns 50..89 of the band (20, 8, 180, 32).
    EXPECT_EQ(dw::_tight(pic, {20, 8, 180, 32}, 170), (dw::StampBox{44, 8, 96, 32}));
    // Never past the band.
    EXPECT_EQ(dw::_tight(pic, {48, 8, 92, 32}, 170), (dw::StampBox{48, 8, 92, 32}));
    // No ink: unchanged.
    EXPECT_EQ(dw::_tight(pic, {100, 0, 200, 40}, 170), (dw::StampBox{100, 0, 200, 40}));
    // Grey below the cut is no ink.
    EXPECT_EQ(dw::_tight(pic, {20, 8, 180, 32}, 255), (dw::StampBox{20, 8, 180, 32}));
}

TEST(OcrVariants, FirstMatchingReadEndsTheLine) {
    dwtest::TempDir dir;
    const auto pic = picture(dir / "p.png", 200, 60, {{20, 20, 120, 44}});
    const dw::StampBox box{10, 10, 150, 54};
    {
        FakeTesseract tess({"11:59:58  PM"});
        EXPECT_EQ(dw::ocr_image(pic, box, tess.exe, "11:59:58 PM"), "11:59:58 PM");
        EXPECT_EQ(tess.calls(), 1);
        // The picture and the command line Tesseract gets: o.png in a private folder,
        // "stdout", one line of text.
        const std::string argv = dwtest::file_text(tess.dir / "argv");
        EXPECT_EQ(argv.substr(argv.find("/o.png|")), "/o.png|stdout|--psm|7|\n");
        EXPECT_NE(argv.find("/dw_ocr_"), std::string::npos);
        EXPECT_TRUE(tess.no_work_left());
        // Crop 140 x 44, enlarged by max(2, 64 / (44 / 1.6)) = 2.33, framed by 20 white
        // pixels; the light text is now black on white.
        const QImage sent(QString::fromStdString(tess.dir / "last.png"));
        EXPECT_EQ(sent.width(), static_cast<int>(140 * (64 / 27.5)) + 40);
        EXPECT_EQ(sent.height(), static_cast<int>(44 * (64 / 27.5)) + 40);
        EXPECT_EQ(qGray(sent.pixel(5, 5)), 255);
        EXPECT_EQ(qGray(sent.pixel(sent.width() / 2, sent.height() / 2)), 0);
    }
    {
        FakeTesseract tess({"11:59:5B PM", "I1:59:58 PM", "| 11:59:58 PM"});
        EXPECT_EQ(dw::ocr_image(pic, box, tess.exe, "11:59:58 PM"), "| 11:59:58 PM");
        EXPECT_EQ(tess.calls(), 3);
    }
    {
        // No variant reproduces the line: its first read is the result.
        FakeTesseract tess({"first", "2", "3", "4", "5", "6", "7", "8", "9"});
        EXPECT_EQ(dw::ocr_image(pic, box, tess.exe, "11:59:58 PM"), "first");
        EXPECT_EQ(tess.calls(), 8);
        EXPECT_TRUE(tess.no_work_left());
    }
    {
        // Without an expectation: one read of the whole box.
        FakeTesseract tess({"a   b", "never"});
        EXPECT_EQ(dw::ocr_image(pic, box, tess.exe), "a b");
        EXPECT_EQ(dw::ocr_image(pic, box, tess.exe, ""), "never");
        EXPECT_EQ(tess.calls(), 2);
    }
}

TEST(OcrVariants, EachLineOfAStampIsReadOnItsOwn) {
    dwtest::TempDir dir;
    const auto pic = picture(dir / "p.png", 200, 80, {{20, 10, 150, 30}, {20, 45, 100, 65}});
    FakeTesseract tess({"11:59:58 PM", "Dec 3l, 2026", "Dec 31, 2026"});
    EXPECT_EQ(dw::ocr_image(pic, {10, 5, 190, 75}, tess.exe, "11:59:58 PM\nDec 31, 2026"), "11:59:58 PM\nDec 31, 2026");
    EXPECT_EQ(tess.calls(), 3);
    // The bands split at the gap's middle: rows 5..36 and 37..69. The second line's
    // second variant (cut 140, scale 1.5) trims its band to the ink columns 20..99
    // with a margin of max(3, 33 / 4) = 8: 96 x 33 pixels, enlarged by
    // 1.5 x 64 / (33 / 1.6), then framed.
    const QImage sent(QString::fromStdString(tess.dir / "last.png"));
    const double k = 1.5 * 64 / (33 / 1.6);
    EXPECT_EQ(sent.width(), static_cast<int>(96 * k) + 40);
    EXPECT_EQ(sent.height(), static_cast<int>(33 * k) + 40);
}

namespace dw {
// Readable boxes in test failures.
void PrintTo(const StampBox& box, std::ostream* os) { *os << box_text(box); }
}  // namespace dw

// Real Tesseract on stamps drawn by the preview chain. A stamp one second off must not
// be read as the expected one, whatever variant is tried.
struct OcrReadBack : ::testing::Test {
    dwtest::TempDir dir;
    std::optional<std::string> tess = dw::tesseract_path();
    void SetUp() override {
        if (!tess) GTEST_SKIP() << "skipped: Tesseract is not installed";
    }

    // (read of the stamp drawn from `drawn`, the expected text of `expected`)
    std::pair<std::string, std::string> read(const dw::MediaInfo& info, const dw::StartInfo& drawn,
                                             const dw::StartInfo& expected, const dw::StampSettings& st) {
        const std::string png = dw::render_preview(info, drawn, st, 0, dir / "frame.png", info.width);
        const std::string want = dw::expected_text(expected, 0, st);
        const dw::StampBox box = dw::stamp_box(st, static_cast<int>(info.width), static_cast<int>(info.height), want);
        return {dw::ocr_image(png, box, *tess, want), want};
    }
};

TEST_F(OcrReadBack, TwoLineStampOnAnHdPictureAndOneSecondOff) {
    int rc = 0;
    dwtest::shell_output(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1280x720:r=25:d=0.2 -c:v libx264 "
        "-preset ultrafast -pix_fmt yuv420p " +
            (dir / "hd.mp4") + " 2>&1",
        &rc);
    ASSERT_EQ(rc, 0);
    const dw::MediaInfo info = dw::probe(dir / "hd.mp4");
    const dw::StampSettings st;
    const auto right = at_berlin("2026-12-31T23:59:58");
    const auto [read_ok, want] = read(info, right, right, st);
    EXPECT_EQ(want, "11:59:58 PM\nDec 31, 2026");
    EXPECT_EQ(dw::norm(read_ok), dw::norm(want)) << read_ok;
    const auto [read_off, want_off] = read(info, at_berlin("2026-12-31T23:59:57"), right, st);
    EXPECT_NE(dw::norm(read_off), dw::norm(want_off)) << read_off;
}

TEST_F(OcrReadBack, SmallStampOnAStampedRecorderSampleAndOneSecondOff) {
    // The Dahua sample at 352 x 288 (a 14 pixel stamp) stamped by a real job from its
    // recorder clock; frame 50 of the copy is frame 50 of the source, two seconds in.
    const std::string dav =
        dw::make_dav(dir / "selftest.dav", *dw::WallTime::parse_iso("2026-10-16T02:30:58"), 3, 25, {352, 288});
    dw::MediaInfo info = dw::probe(dav);
    const dw::StartInfo start = dw::detect_start(info);
    ASSERT_EQ(start.key, "dvr");
    dw::StampSettings st;
    st.out_dir = dir.path();
    const dw::JobResult job = dw::run_job(info, start, st, {}, nullptr, std::string("libx264"));
    ASSERT_TRUE(job.ok) << job.message;
    // FFmpeg reads the sample as 2 s long (whole-second clock) against 3 s of frames:
    // the copy must still pass verification without a warning.
    EXPECT_TRUE(job.warnings.empty()) << job.warnings.front();
    EXPECT_EQ(job.src_frames, 75);
    EXPECT_EQ(job.out_frames, 75);
    const auto [times, f_start] = dw::source_elapsed(dav);
    ASSERT_GT(times.size(), 50u);
    const std::string png = dw::extract_frame(job.output, 50, dir / "f50.png");
    const std::string want = dw::expected_text(start, times[50] - f_start, st);
    EXPECT_EQ(want.substr(0, 10), "2:31:00 AM");
    const dw::StampBox box = dw::stamp_box(st, 352, 288, want);
    const std::string read = dw::ocr_image(png, box, *tess, want);
    EXPECT_EQ(dw::norm(read), dw::norm(want)) << read << " for " << want;
    const std::string later = dw::expected_text(start, times[50] - f_start + 1, st);
    const std::string read_off = dw::ocr_image(png, box, *tess, later);
    EXPECT_NE(dw::norm(read_off), dw::norm(later)) << read_off;
}

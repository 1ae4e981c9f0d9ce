// The video self-test with the real engine: a passing run in zones with odd offsets
// and daylight-saving rules, the incomplete run without OCR, and runs broken on
// purpose (no FFmpeg, a sample clip that cannot be made), each ending as it must.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "engine/base/errors.h"
#include "engine/ffmpeg/tools.h"
#include "engine/platform/folders.h"
#include "engine/selftest/photo_selftest.h"
#include "engine/selftest/readback.h"
#include "engine/selftest/selftest_command.h"
#include "engine/selftest/selftest_command_detail.h"
#include "engine/selftest/video_selftest.h"
#include "engine/selftest/video_selftest_detail.h"
#include "tests/engine/selftest/selftest_test_util.h"

namespace {

using dwtest::Lines;

// Runs the real video self-test and judges it by its status (0 passed, 1 failed, 2 incomplete) and
// by the lines it logs. The text helpers come first, as they need no media. The full runs then
// change the surroundings through guard objects: the computer's zone, the temporary folder, the
// OCR switch, or where FFmpeg is found. Several of these runs also check that the temporary folder
// is empty afterwards, on success and on failure alike.
TEST(VideoSelftestText, ErrorDescriptions) {
    EXPECT_EQ(dw::error_description(dw::NoEncoder("a\nb")).substr(0, 10), "NoEncoder(");
    const struct {
        std::string got;
        std::string want;
    } cases[] = {
        {dw::error_description(dw::RuntimeError("frame extract failed: x\ny")),
         "RuntimeError('frame extract failed: x\\ny')"},
        {dw::error_description(dw::NonexistentTime("2026-03-29 02:30 never happens")),
         "NonexistentTime('2026-03-29 02:30 never happens')"},
        {dw::error_description(dw::FileNotFound("no ffmpeg")), "FileNotFound('no ffmpeg')"},
        {dw::error_description(std::out_of_range("year 10000")), "OverflowError('year 10000')"},
        {dw::error_description(std::logic_error("odd")), "RuntimeError('odd')"},
        {dw::error_description(dw::ValueError("it's a\\b\tc\r")), "ValueError('it\\'s a\\\\b\\tc\\r')"},
        {dw::_warning_list({"a", "b'c"}), "['a', 'b\\'c']"},
        {dw::_warning_list({}), "[]"},
    };
    // The quoted form escapes line breaks, tabs, backslashes and quotes, so a description fits on
    // one report line. std::out_of_range is itself a std::logic_error, yet gets its own name, so
    // it has to be recognised before the general case.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(VideoSelftestText, ZoneSampleIgnoresThisComputersZone) {
    for (const char* tz : {"UTC", "Australia/Lord_Howe", "Asia/Kathmandu", "America/St_Johns"}) {
        dwtest::ZoneGuard zone(tz);
        // The sample is 2006-03-20 16:00 UTC in New York. In 2006 summer time there began in
        // April; today's rule, which starts in March, would give 12:00 -0400. The answer therefore
        // also shows that the zone data knows past rules.
        EXPECT_EQ(dw::_tz_sample(), "11:00 -0500") << tz;
    }
}

TEST(VideoSelftestText, LicenceCountsOnlyForTheShippedFfmpeg) {
    const std::pair<bool, std::string> gpl{false, "GPL/nonfree FFmpeg build: --enable-gpl"};
    const std::pair<bool, std::string> lgpl{true, "LGPL build (LGPLv2.1+; no --enable-gpl, no libx264/x265)"};
    bool fails = false;
    EXPECT_EQ(dw::_license_line(gpl, true, fails), "FAIL: FFmpeg license: GPL/nonfree FFmpeg build: --enable-gpl");
    EXPECT_TRUE(fails);
    EXPECT_EQ(dw::_license_line(lgpl, true, fails), "PASS: FFmpeg license: " + lgpl.second);
    // The flag was true from the call before, so this shows that the function also clears it. A
    // caller need not reset it between calls.
    EXPECT_FALSE(fails);
    const std::string info = dw::_license_line(gpl, false, fails);
    // A system FFmpeg gets a line without PASS or FAIL: its licence is reported but does not
    // decide the run.
    EXPECT_EQ(info, "FFmpeg license (system FFmpeg, not shipped with the program): " + gpl.second);
    EXPECT_FALSE(fails);

    EXPECT_TRUE(dw::_ffmpeg_is_shipped(dw::app_dir() + "/ffmpeg/ffmpeg"));
    // A detour through .. leads to the same folder and must count as shipped, so comparing the raw
    // text would not do.
    EXPECT_TRUE(dw::_ffmpeg_is_shipped(dw::app_dir() + "/ffmpeg/../ffmpeg/ffmpeg"));
    EXPECT_FALSE(dw::_ffmpeg_is_shipped("/usr/bin/ffmpeg"));
    // The path of the folder itself is not a program inside it.
    EXPECT_FALSE(dw::_ffmpeg_is_shipped(dw::app_dir() + "/ffmpeg"));
}

// Lines of a run that passed: the frame reads across midnight and New Year, the five
// camera formats with their 14 lines, nothing failed, the verdict last.
void expect_passing_run(const Lines& lines, int status) {
    EXPECT_EQ(status, 0) << lines.text();
    // back() on an empty vector is undefined, so the helper stops here. That ends the helper
    // alone; the calling test continues.
    ASSERT_FALSE(lines.all.empty());
    EXPECT_EQ(lines.all.back(), "SELFTEST PASSED");
    EXPECT_EQ(lines.count_prefix("FAIL"), 0u) << lines.text();
    EXPECT_TRUE(lines.has("PASS: tz database (2006-03-20 16:00Z = 11:00 -0500 New York)"));
    // Frame 15 at 30 frames per second is 0.5 s after the start, so the clock still shows the
    // starting second.
    EXPECT_TRUE(
        lines.has("PASS: frame 15 t=0.500s OCR '11:59:58 PM\nDec 31, 2026' expected '11:59:58 PM\nDec 31, 2026'"))
        << lines.text();
    // Frame 75 is at 2.5 s: 23:59:58 plus 2.5 s is half a second past midnight, so hour, day and
    // year have all changed.
    EXPECT_TRUE(lines.has("PASS: frame 75 t=2.500s OCR '12:00:00 AM\nJan 1, 2027' expected '12:00:00 AM\nJan 1, 2027'"))
        << lines.text();
    EXPECT_TRUE(lines.has("PASS: CPU encode with CPU (x264), 120 -> 120 frames"));
    // The run without OCR expects 9 lines with this prefix, so a change to the sample formats
    // usually has to be made in both places.
    EXPECT_EQ(lines.count_prefix("PASS: selftest."), 14u) << lines.text();
    // Compared up to the bracket; the detail behind it is left open.
    EXPECT_EQ(lines.count_prefix("PASS: selftest.dav start from dvr: 2026-10-16 02:30:58 ("), 1u);
    EXPECT_EQ(lines.count_prefix("PASS: selftest.MTS start from avchd: 2026-10-16 09:15:58 ("), 1u);
    EXPECT_TRUE(lines.has("PASS: selftest.264 raw H.264, frame rate 30000/1001 from the bitstream"));
    EXPECT_TRUE(lines.has("PASS: selftest.dv interlaced (bb) -> deinterlaced"));
}

class VideoSelftestZones : public testing::TestWithParam<const char*> {};

// The custom start 2026-12-31 23:59:58 is read in this computer's zone: half-hour and
// 45-minute offsets and Lord Howe's half-hour summer time must stamp and read back the
// same clock.
TEST_P(VideoSelftestZones, PassesAndLeavesNothingBehind) {
    // Without Tesseract the status would be 2 and the failure hard to read, so the missing program
    // is named here at once.
    ASSERT_TRUE(dw::tesseract_path()) << "the self-test needs Tesseract (scripts/install-deps.sh)";
    // Must be in place before the run, because the check for leftovers at the end looks in this
    // folder.
    dwtest::PrivateTemp temp;
    dwtest::ZoneGuard zone(GetParam());
    Lines lines;
    const int status = dw::stamp_verify::selftest(lines.log());
    expect_passing_run(lines, status);
    EXPECT_EQ(lines.count_prefix(std::string("time zone: ") + GetParam()), 1u) << lines.text();
    EXPECT_TRUE(temp.empty()) << temp.listing();
}

INSTANTIATE_TEST_SUITE_P(Zones, VideoSelftestZones,
                         testing::Values("America/New_York", "Asia/Kolkata", "Asia/Kathmandu", "Australia/Lord_Howe"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '/') c = '_';
                             // googletest does not accept a slash in a test name: America/New_York
                             // becomes America_New_York.
                             return name;
                         });

TEST(VideoSelftest, WithoutOcrTheRunIsIncomplete) {
    dwtest::EnvGuard env{{"DATEWEAVE_NO_OCR", "1"}};
    Lines lines;
    const int status = dw::stamp_verify::selftest(lines.log());
    // No line may say FAIL, and yet the status is not 0: a time that could not be read is kept
    // apart from a wrong one.
    EXPECT_EQ(status, 2) << lines.text();
    EXPECT_EQ(lines.all.back(), dw::SELFTEST_INCOMPLETE);
    EXPECT_EQ(lines.count_prefix("FAIL"), 0u) << lines.text();
    // Two frames seen as drawn, no OCR line of any kind, and the 9 format lines.
    EXPECT_EQ(lines.count_prefix("NOT VERIFIED: frame "), 2u);
    // The first group is the frame, the second the whole part of the pixel change. The tail uses
    // [\s\S] because a dot would stop at a line break.
    const std::regex drawn(R"(NOT VERIFIED: frame (15|75) - a stamp was drawn \(pixel change (\d+)\.\d\) but [\s\S]*)");
    for (const auto& l : lines.all) {
        std::smatch m;
        if (l.rfind("NOT VERIFIED", 0) == 0) {
            // The groups are read just below, so a line that does not match has to end the test
            // first.
            ASSERT_TRUE(std::regex_match(l, m, drawn)) << l;
            // The fraction is cut off, so the change must be at least 9.0; a line with 12.4 gives
            // 12.
            EXPECT_GT(std::stoi(m[2]), 8) << l;
        }
        EXPECT_EQ(l.find(" OCR '"), std::string::npos) << l;
    }
    EXPECT_EQ(lines.count_prefix("PASS: selftest."), 9u) << lines.text();
}

// The whole command exits 2 without OCR, once the photo part passes too.
TEST(VideoSelftest, WithoutOcrTheCommandExitsTwo) {
    {
        // The trial run of the photo part has its own block, so TMPDIR is restored before the
        // command runs.
        dwtest::PrivateTemp temp;
        Lines photo;
        dw::photo_engine::selftest(photo.log());
        if (dwtest::photo_job_not_built(photo)) GTEST_SKIP() << "photo stamping is not built yet";
    }
    dwtest::EnvGuard env{{"DATEWEAVE_NO_OCR", "1"}};
    dwtest::TempDir dir;
    const int status = dw::run_selftest({"dw", "--selftest", "--log", dir / "st.log"});
    std::ifstream in(dir / "st.log");
    std::string text, line, last;
    // The last line is kept apart because the verdict must close the report; the whole text serves
    // the messages and the search below.
    while (std::getline(in, line)) {
        text += line + "\n";
        last = line;
    }
    EXPECT_EQ(status, 2) << text;
    EXPECT_EQ(last, dw::SELFTEST_INCOMPLETE);
    // Line breaks on both sides make this a match of one whole line that is not the first.
    EXPECT_NE(text.find("\ntesseract: not installed (pixel-change fallback)\n"), std::string::npos) << text;
}

// Tools that cannot be found: the tool pair is searched again afterwards.
class NoTools {
public:
    NoTools() {
        // The folder is empty, so neither search place offers a program.
        env_.set("PATH", dir_.path());
        env_.set("DATEWEAVE_FFMPEG_DIR", dir_.path());
        // This hook names an FFmpeg for the sample clip and would let part of the run go on.
        env_.unset("DATEWEAVE_FIXTURE_FFMPEG");
        saved_ = dw::TOOLS.get();
        // The tool pair is kept after the first search. Without clearing it the changed variables
        // would have no effect.
        dw::TOOLS.clear();
    }
    ~NoTools() {
        // The environment comes back before the tool pair. If nothing was saved, the pair is
        // cleared, so the next user searches in the real surroundings and not in the empty folder.
        env_.restore();
        if (saved_)
            dw::TOOLS.set(*saved_);
        else
            dw::TOOLS.clear();
    }

private:
    // Members are destroyed in reverse order, so the folder outlives the guard whose variables
    // point to it.
    dwtest::TempDir dir_;
    dwtest::EnvGuard env_;
    std::optional<dw::ToolPair> saved_;
};

TEST(VideoSelftest, WithoutFfmpegTheOnlyLineIsTheError) {
    NoTools none;
    dwtest::PrivateTemp temp;
    Lines lines;
    EXPECT_EQ(dw::stamp_verify::selftest(lines.log()), 1);
    // The run must stop at the missing tools, before it logs any other check.
    ASSERT_EQ(lines.all.size(), 1u) << lines.text();
    EXPECT_EQ(lines.all[0].rfind("SELFTEST FAILED with error: FileNotFound('", 0), 0u) << lines.all[0];
    EXPECT_TRUE(temp.empty()) << temp.listing();

    // The command still ends with a verdict after the photo and signature parts.
    Lines photo;
    // These are the command's real parts, so the photo part also runs without FFmpeg here.
    dw::SelftestParts parts = dw::default_selftest_parts();
    dwtest::TempDir dir;
    EXPECT_EQ(dw::_run_selftest({"dw", "--selftest", "--log", dir / "st.log"}, parts), 1);
    std::ifstream in(dir / "st.log");
    std::string last, line;
    bool signature = false;
    while (std::getline(in, line)) {
        last = line;
        // Once the line has been seen the flag stays true. The signature check needs no FFmpeg, so
        // it has to pass even in this run.
        signature = signature || line.rfind("PASS: signed-update check works in this build (", 0) == 0;
    }
    EXPECT_TRUE(signature);
    EXPECT_EQ(last, "SELFTEST FAILED");
}

TEST(VideoSelftest, ASampleClipThatCannotBeMadeEndsTheVideoPart) {
    dwtest::TempDir dir;
    dwtest::PrivateTemp temp;
    const std::string fake = dir / "ffmpeg";
    // Lists no encoder and fails every encode with a long error.
    std::ofstream(fake) << "#!/bin/sh\nprintf 'x%.0s' $(seq 400) >&2\necho ' disk on fire' >&2\nexit 1\n";
    ::chmod(fake.c_str(), 0755);
    // The script stands in as the encoder for the sample clip through this variable, so PATH can
    // stay as it is.
    dwtest::EnvGuard env{{"DATEWEAVE_FIXTURE_FFMPEG", fake}};
    Lines lines;
    EXPECT_EQ(dw::stamp_verify::selftest(lines.log()), 1);
    ASSERT_FALSE(lines.all.empty());
    const std::string& last = lines.all.back();
    EXPECT_EQ(last.rfind("FAIL: could not create the test clip: xxx", 0), 0u) << last;
    EXPECT_TRUE(last.ends_with("xxx disk on fire\n")) << last;
    // The script writes 400 times x, then " disk on fire" and a line break, 414 characters in all.
    // The report keeps the last 300: 286 times x and the 14 characters that tell the reason.
    EXPECT_EQ(last.size(), std::string("FAIL: could not create the test clip: ").size() + 300);
    // In this case the video part leaves the verdict to the command, which adds SELFTEST FAILED at
    // the end.
    EXPECT_EQ(lines.count_prefix("SELFTEST"), 0u);
    EXPECT_TRUE(temp.empty()) << temp.listing();
}

}  // namespace

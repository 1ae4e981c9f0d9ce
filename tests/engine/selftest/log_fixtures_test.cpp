// The GoPro and drone-log sample writers, read back by the engine's GoPro and
// subtitle-log readers and by ffprobe.
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "engine/base/errors.h"
#include "engine/probe/probe.h"
#include "engine/selftest/log_fixtures.h"
#include "engine/start/readers/gpmf.h"
#include "engine/start/readers/gpmf_detail.h"
#include "engine/start/readers/srt_log.h"
#include "tests/engine/test_util.h"

namespace fs = std::filesystem;

namespace {

// The parsed value is dereferenced without a check, so pass only ISO texts that parse.
dw::WallTime at(const char* iso) { return *dw::WallTime::parse_iso(iso); }

// Splits at line breaks and drops whatever follows the last one, so the number of lines equals the
// number of breaks: "a\n\n" gives "a" and "", while "a\nb" gives just "a". The line count in the
// cue test relies on this.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        out.push_back(text.substr(from, at - from));
    return out;
}

}  // namespace

TEST(GpmfSample, PayloadHoldsTheFixAndTheGpsTimeText) {
    const std::string p = dw::gpmf_with_gps(at("2026-10-16T18:30:58.250"), 3);
    // 8 bytes of DEVC header, 8 of STRM header, 12 for GPSF with its value and 24 for GPSU with
    // its text make 52.
    ASSERT_EQ(p.size(), 52u);
    // The last two header bytes are a big-endian length: 0x2C is 44, the 52 bytes less this
    // header. STRM then holds 0x24 = 36, which is 12 + 24. The explicit string lengths are needed
    // because the literals contain zero bytes.
    EXPECT_EQ(p.substr(0, 8), std::string("DEVC\0\1\0\x2C", 8));
    EXPECT_EQ(p.substr(8, 8), std::string("STRM\0\1\0\x24", 8));
    EXPECT_EQ(p.substr(16, 12), std::string("GPSFL\4\0\1\0\0\0\3", 12));
    EXPECT_EQ(p.substr(28, 8), std::string("GPSUU\x10\0\1", 8));
    EXPECT_EQ(p.substr(36), "261016183058.250");
    // Milliseconds are cut, not rounded; the engine's reader takes the time back.
    EXPECT_EQ(dw::gpmf_with_gps(at("2026-10-16T18:30:58.2509")).substr(36), "261016183058.250");
    EXPECT_EQ(dw::_gpmf_gps_time(p), at("2026-10-16T18:30:58.250"));
    EXPECT_EQ(dw::_gpmf_gps_time(dw::gpmf_with_gps(at("2026-10-16T18:30:58"), 0)), std::nullopt);  // no lock
    // The fix is stored as an unsigned 32-bit number, so -1 and 2^32 lie just outside its range on
    // either side.
    EXPECT_THROW(dw::gpmf_with_gps(at("2026-10-16T18:30:58"), -1), dw::ValueError);
    EXPECT_THROW(dw::gpmf_with_gps(at("2026-10-16T18:30:58"), 4294967296LL), dw::ValueError);
}

TEST(GoProSample, FileIsRecognisedAndItsGpsStartReadBack) {
    dwtest::TempDir dir;
    const std::string out = dir / "GX010001.MP4";
    // The clock and the GPS time are four hours and a quarter second apart, so a reader that took
    // one for the other would be noticed.
    ASSERT_EQ(dw::make_gopro_mp4(out, at("2026-10-16T14:30:58"), at("2026-10-16T18:30:58.250"), 1), out);
    EXPECT_FALSE(fs::exists(out + ".gpmf.tmp"));
    const std::string q = dwtest::shell_quote(out);
    EXPECT_EQ(dwtest::shell_output("ffprobe -v error -show_entries format_tags=creation_time -of csv=p=0 " + q),
              "2026-10-16T14:30:58.000000Z\n");
    EXPECT_EQ(dwtest::shell_output("ffprobe -v error -select_streams d:0 -show_entries "
                                   "stream=codec_tag_string:stream_tags=handler_name -of csv=p=0 " +
                                   q),
              "gpmd,GoPro MET\n");
    const dw::MediaInfo info = dw::probe(out);
    EXPECT_TRUE(dw::is_gopro(info));
    const auto gps = dw::gopro_gps_start(info);
    ASSERT_TRUE(gps.has_value());
    // Comparing instants leaves out which zone the result is expressed in.
    EXPECT_EQ(gps->instant(), (dw::AwareTime{at("2026-10-16T18:30:58.250"), dw::Zone::utc(), 0}.instant()));
}

TEST(GoProSample, WithoutGpsTimeThereIsNoDataTrack) {
    dwtest::TempDir dir;
    const std::string out = dir / "GOPR0001.MP4";
    ASSERT_EQ(dw::make_gopro_mp4(out, at("2026-10-16T14:30:58"), std::nullopt, 1), out);
    // One entry means the video alone: a leftover helper file of any name would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_EQ(dwtest::shell_output("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " +
                                   dwtest::shell_quote(out)),
              "video\naudio\n");
    const dw::MediaInfo info = dw::probe(out);
    EXPECT_TRUE(dw::is_gopro(info));  // by its handler names
    EXPECT_EQ(dw::gopro_gps_start(info), std::nullopt);
}

TEST(DroneLog, CuesFollowTheFrames) {
    dwtest::TempDir dir;
    struct Case {
        double seconds, fps;
        std::size_t cues;
        const char* diff;
        const char* last_time;
    };
    // The cue count is seconds times fps, cut to whole frames: 2.5 x 25 = 62.5 gives 62. The last
    // cue runs from (cues - 1) / fps to cues / fps, here 61 / 25 = 2.44 to 62 / 25 = 2.48 seconds.
    const Case cases[] = {
        {3, 30, 90, "DiffTime: 33ms", "00:00:02,967 --> 00:00:03,000"},
        {2.5, 25, 62, "DiffTime: 40ms", "00:00:02,440 --> 00:00:02,480"},
    };
    for (const auto& c : cases) {
        // Both rounds write the same path, so the shorter second log must fully replace the first;
        // leftover cues would break the line count.
        const std::string path = dir / "log.SRT";
        ASSERT_EQ(dw::write_dji_srt(path, at("2026-10-16T14:30:58"), c.seconds, c.fps), path);
        const std::string text = dwtest::file_text(path);
        const auto lines = lines_of(text);
        // A cue takes six lines: number, times, frame count, date, camera values and an empty
        // line. 90 cues give 90 x 6 - 1 = 539. This must hold before the fixed indexes below are
        // used.
        ASSERT_EQ(lines.size(), c.cues * 6 - 1) << c.fps;  // no empty line after the last cue
        EXPECT_EQ(text.substr(text.size() - 8), "</font>\n");
        EXPECT_EQ(lines[0], "1");
        EXPECT_EQ(lines[2], std::string("<font size=\"28\">FrameCnt: 1, ") + c.diff);
        EXPECT_EQ(lines[3], "2026-10-16 14:30:58.000");
        EXPECT_EQ(lines[(c.cues - 1) * 6], std::to_string(c.cues));
        EXPECT_EQ(lines[(c.cues - 1) * 6 + 1], c.last_time);
        EXPECT_EQ(lines[4],
                  "[iso: 100] [shutter: 1/640.0] [fnum: 2.8] [ev: 0] [latitude: 35.20] [longitude: -40.55] "
                  "[rel_alt: 30.0 abs_alt: 52.1]</font>");
        EXPECT_EQ(dw::srt_start_time(path), at("2026-10-16T14:30:58"));
    }
}

TEST(DroneLog, DateLinesKeepTheStartFraction) {
    dwtest::TempDir dir;
    const std::string path = dir / "log.SRT";
    dw::write_dji_srt(path, at("2026-10-16T14:30:58"), 1, 30);
    auto lines = lines_of(dwtest::file_text(path));
    // The third cue starts at index 12, so its times are at 13 and its date at 15. It begins at 2
    // / 30 s = 66.67 ms.
    EXPECT_EQ(lines[13], "00:00:00,067 --> 00:00:00,100");
    EXPECT_EQ(lines[15], "2026-10-16 14:30:58.066");  // the date line cuts, the cue time rounds
    dw::write_dji_srt(path, at("2026-10-16T14:30:58.500"), 1, 30);
    lines = lines_of(dwtest::file_text(path));
    EXPECT_EQ(lines[3], "2026-10-16 14:30:58.500");
    EXPECT_EQ(lines[9], "2026-10-16 14:30:58.533");
    // The start's fraction is added before cutting: 500 + 66.67 = 566.67 ms becomes .566.
    EXPECT_EQ(lines[15], "2026-10-16 14:30:58.566");
    EXPECT_EQ(dw::srt_start_time(path), at("2026-10-16T14:30:58.500"));
}

// Per-frame subtitle logs beside a video: finding the log and reading its start.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "engine/stamp_engine.h"
#include "engine/start/readers/srt_log_detail.h"
#include "tests/engine/start/start_fixtures.h"
#include "tests/engine/test_util.h"

namespace {

// Checks how a recording's start time is taken from a subtitle log that holds a date per cue. The
// helper passes log text to dw::_srt_start_in and turns a missing result into "none", so that
// tables can compare plain strings. Other tests go through real files: srt_start_time reads a log
// from disk, and sidecar_srt finds the log that belongs to a video. The tests also pin the read
// limit and the time that long, useless input may take.
std::string start_of(const std::string& text) {
    const auto t = dw::_srt_start_in(text);
    return t ? t->iso() : "none";
}

TEST(SrtLog, StartIsTheFirstDatedCueMinusItsOffset) {
    const std::string cue1 = "1\n00:00:00,000 --> 00:00:00,033\n";
    struct Case {
        const char* what;
        std::string text;
        const char* start;
    };
    // The digits after the comma are a decimal fraction of a second, not a count of milliseconds:
    // ",5" is 0.5 s, so 14:30:05 less 2.5 s gives 14:30:02.5, while ",05" gives 14:30:02.95. The
    // 100-hour cue goes back 4 days and 4 hours, from the 16th at 14:30:05 to the 12th at
    // 10:30:05. A block without a usable date is passed over, and the next block's own offset is
    // then subtracted.
    const Case cases[] = {
        {"first cue", cue1 + "2026-10-16 14:30:05.000\n", "2026-10-16T14:30:05"},
        {"second cue after an undated one",
         cue1 + "no date\n\n2\n00:00:01,500 --> 00:00:01,533\n2026-10-16 14:30:06.500\n", "2026-10-16T14:30:05"},
        {"one millisecond digit", "1\n00:00:02,5 --> 00:00:02,600\n2026-10-16 14:30:05\n",
         "2026-10-16T14:30:02.500000"},
        {"two millisecond digits", "1\n00:00:02,05 --> 00:00:02,600\n2026-10-16 14:30:05\n",
         "2026-10-16T14:30:02.950000"},
        {"slashes and a comma fraction", cue1 + "2026/10/16 14:30:05,25\n", "2026-10-16T14:30:05.250000"},
        {"T between date and time", cue1 + "2026-10-16T14:30:05\n", "2026-10-16T14:30:05"},
        {"one-digit hour", cue1 + "2026-10-16 9:05:00\n", "2026-10-16T09:05:00"},
        {"seven fraction digits keep six", cue1 + "2026-10-16 14:30:05.1234567\n", "2026-10-16T14:30:05.123456"},
        {"hours of many digits", "1\n100:00:00.000-->x\n2026-10-16 14:30:05\n", "2026-10-12T10:30:05"},
        {"zero-padded hours", "1\n000000000000001:00:00,000 --> x\n2026-10-16 14:30:05\n", "2026-10-16T13:30:05"},
        {"DJI cue line",
         "1\n00:00:00,000 --> 00:00:00,033\n<font size=\"28\">FrameCnt: 1, DiffTime: 33ms\n"
         "2026-10-16 14:30:05.123 [iso : 100] [shutter : 1/500.0] [latitude: 52.5] [altitude: 40.0]</font>\n",
         "2026-10-16T14:30:05.123000"},
        {"30 February skipped", cue1 + "2026-02-30 10:00:00\n\n2\n00:00:01,000 --> x\n2026-10-16 14:30:06\n",
         "2026-10-16T14:30:05"},
        {"1989 skipped", cue1 + "1989-10-16 10:00:00\n\n2\n00:00:01,000 --> x\n2026-10-16 14:30:06\n",
         "2026-10-16T14:30:05"},
        {"several blank lines", cue1 + "2026-10-16 14:30:05\n\n\n\n2\n00:00:05,000 --> x\n2026-10-16 16:00:00\n",
         "2026-10-16T14:30:05"},
        {"blank-only lines split blocks",
         "1\n00:00:00,000 --> x\nnothing\n \t \n  \n2\n00:00:01,000 --> x\n2026-10-16 14:30:06\n",
         "2026-10-16T14:30:05"},
        {"CR LF line ends",
         "1\r\n00:00:00,000 --> x\r\nnothing\r\n\r\n2\r\n00:00:01,000 --> x\r\n2026-10-16 14:30:06\r\n",
         "2026-10-16T14:30:05"},
        {"byte-order mark", "\xef\xbb\xbf" + cue1 + "2026-10-16 14:30:05\n", "2026-10-16T14:30:05"},
        {"bytes that are not UTF-8", "\xff\xfe\x80" + cue1 + "\xc3(2026-10-16 14:30:05\n", "2026-10-16T14:30:05"},
        // A date in one block and the timing line in another never pair up.
        {"date without timing line", "1\n2026-10-16 14:30:05\n\n2\n00:00:01,000 --> x\nno date\n", "none"},
        {"four millisecond digits", "1\n00:00:01,0000 --> x\n2026-10-16 14:30:05\n", "none"},
        {"no arrow", "1\n00:00:01,000\n2026-10-16 14:30:05\n", "none"},
        {"UTF-16 text",
         std::string("1\0\n\0"
                     "0\0"
                     "0\0:\0",
                     10),
         "none"},
        {"empty", "", "none"},
        {"cue start beyond every date", "1\n999999999:00:00,000 --> x\n2026-10-16 14:30:05\n", "none"},
        {"cue start of 30 digits", "1\n" + std::string(30, '9') + ":00:00,000 --> x\n2026-10-16 14:30:05\n", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(start_of(c.text), c.start);
    }
}

TEST(SrtLog, OnlyTheFirst256KiBAreSearched) {
    const std::string dated = "1\n00:00:00,000 --> x\n2026-10-16 14:30:05\n";
    // The filler blocks have a valid timing line but no date, so the search has to go through
    // them. Together they reach the limit, which puts whatever is appended outside the searched
    // part.
    std::string filler;
    while (filler.size() < dw::SRT_READ_LIMIT) filler += "1\n00:00:00,000 --> x\nno date here\n\n";
    EXPECT_EQ(start_of(filler + dated), "none");
    // The same log with the date inside the limit, and a character cut at the limit.
    std::string cut = filler.substr(0, dw::SRT_READ_LIMIT - dated.size() - 3) + "\n\n" + dated;
    // The text before this is one byte short of the limit, since 3 bytes were left out and 2 line
    // ends put back. The first byte of this two-byte character is therefore the last one inside
    // the limit, and the second falls outside.
    cut += "\xc3\xa9";
    EXPECT_EQ(start_of(cut), "2026-10-16T14:30:05");

    dwtest::TempDir dir;
    dwfix::write_file(dir / "far.SRT", filler + dated);
    dwfix::write_file(dir / "near.SRT", dated + filler);
    EXPECT_FALSE(dw::srt_start_time(dir / "far.SRT").has_value());
    EXPECT_EQ(dw::srt_start_time(dir / "near.SRT")->iso(), "2026-10-16T14:30:05");
    EXPECT_FALSE(dw::srt_start_time(dir / "missing.SRT").has_value());
    EXPECT_FALSE(dw::srt_start_time(dir.path()).has_value());  // a folder cannot be read
}

TEST(SrtLog, HostileLogsAreReadInLinearTime) {
    // Long runs of digits and white space, where a backtracking matcher would take
    // minutes, must not stall the detection.
    const std::string digits(dw::SRT_READ_LIMIT, '7');
    // One line end, the spaces and the final "x" add up to exactly the limit, so the whole run is
    // searched. The "x" keeps the run from ending as a blank line.
    std::string blanks = "\n" + std::string(dw::SRT_READ_LIMIT - 2, ' ') + "x";
    std::string colons;
    while (colons.size() < dw::SRT_READ_LIMIT) colons += "1:00:00,1 2026-10-1 ";
    const auto t0 = std::chrono::steady_clock::now();
    // The third text repeats near misses: a time with no arrow and a date with a one-digit day. A
    // matcher gets a fresh partial match at many positions and has to give up on it cheaply.
    for (const std::string& text : {digits, blanks, colons}) EXPECT_EQ(start_of(text), "none");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST(SrtLog, SidecarIsTheVideoNameWithSrt) {
    dwtest::TempDir dir;
    dwfix::write_file(dir / "clip.MP4", "");
    EXPECT_EQ(dw::sidecar_srt(dir / "clip.MP4"), "");
    dwfix::write_file(dir / "clip.srt", "");
    EXPECT_EQ(dw::sidecar_srt(dir / "clip.MP4"), dir / "clip.srt");
    // Both spellings now exist beside the video, so this settles which one wins; the lower-case
    // log was accepted a moment ago when it stood alone.
    dwfix::write_file(dir / "clip.SRT", "");
    EXPECT_EQ(dw::sidecar_srt(dir / "clip.MP4"), dir / "clip.SRT");  // ".SRT" first
    // Only the last extension goes; a folder named like a log is not one.
    dwfix::write_file(dir / "a.b.SRT", "");
    EXPECT_EQ(dw::sidecar_srt(dir / "a.b.mov"), dir / "a.b.SRT");
    std::filesystem::create_directory(dir / "dir.SRT");
    EXPECT_EQ(dw::sidecar_srt(dir / "dir.mp4"), "");
    dwfix::write_file(dir / "noext.SRT", "");
    EXPECT_EQ(dw::sidecar_srt(dir / "noext"), dir / "noext.SRT");
    // An empty path gives an empty result and no exception.
    EXPECT_EQ(dw::sidecar_srt(""), "");
}

}  // namespace

/*
 * Tests the command line built for an encode and then runs one such encode for real. Source clips
 * are made with the ffmpeg on PATH, probed, and passed with a start time and settings to
 * build_encode_cmd(). The layout test looks at the arguments only; the last test runs them, lets
 * verify_output() judge the result and reads the tags back with ffprobe. The text of the metadata
 * comment is also checked on its own.
 */
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/job/encode_cmd.h"
#include "engine/job/encode_run.h"
#include "engine/job/verify.h"
#include "engine/probe/probe.h"
#include "engine/time/localtime.h"
#include "tests/engine/test_util.h"

namespace {

// The fields must form a valid date, because the optional from from_fields() is dereferenced
// unchecked. The 0 picks the earlier of two equal wall times when clocks go back, as the -0400 in
// the last test shows.
dw::StartInfo start_at(int y, int mo, int d, int h, int mi, int s, const char* zone, const char* source) {
    return dw::StartInfo{dw::AwareTime{*dw::WallTime::from_fields(y, mo, d, h, mi, s), dw::Zone::iana(zone), 0}, source,
                         "android", dw::Zone::iana(zone)};
}

// The result counts from the start of the command even when the search begins later, and is -1 if
// the argument is absent.
std::ptrdiff_t index_of(const std::vector<std::string>& cmd, const std::string& arg, std::ptrdiff_t from = 0) {
    const auto it = std::find(cmd.begin() + from, cmd.end(), arg);
    return it == cmd.end() ? -1 : it - cmd.begin();
}

// The arguments go through the shell. A failed assertion leaves only this helper, and the calling
// test goes on.
void make(const std::string& args) {
    int rc = 0;
    const std::string out = dwtest::shell_output("ffmpeg -nostdin -v error -y " + args + " 2>&1", &rc);
    ASSERT_EQ(rc, 0) << out;
}

}  // namespace

TEST(EncodeCmd, StampComment) {
    // The offset follows from zone and date: Berlin in June gives +0200, New York in January
    // -0500.
    const auto s = start_at(2026, 6, 14, 9, 15, 58, "Europe/Berlin",
                            "Android phone recording time (stored in UTC, converted to local)");
    EXPECT_EQ(dw::stamp_comment(s),
              "Date/time stamp burned in by Date Weave 1.2.0. Clock start 2026-06-14 09:15:58 +0200 (Android phone "
              "recording time (stored in UTC, converted to local)).");
    const auto ny = start_at(2026, 1, 5, 23, 0, 1, "America/New_York", "x");
    EXPECT_EQ(dw::stamp_comment(ny),
              "Date/time stamp burned in by Date Weave 1.2.0. Clock start 2026-01-05 23:00:01 -0500 (x).");
}

TEST(EncodeCmd, CommandLayout) {
    const dwtest::TempDir t;
    // A raw H.264 stream has no container to hold its frame rate, so the rate is given to probe()
    // and must come back as an input option in front of -i.
    make("-f lavfi -i testsrc2=s=160x120:r=30000/1001:d=1 -c:v libx264 -preset ultrafast -f h264 " + t / "raw.264");
    const dw::MediaInfo raw = dw::probe(t / "raw.264", "30000/1001");
    const auto start = start_at(2026, 3, 1, 12, 0, 0, "Europe/Berlin", "typed");
    // Must come before the command is built: the relative output name is resolved against the
    // current folder.
    const dwtest::CwdGuard cwd(t.path());
    const auto cmd = dw::build_encode_cmd(raw, start, dw::StampSettings{}, "libx264", "out_stamped.mp4.part", t.path());
    const auto i = index_of(cmd, "-i");
    // The next check steps back four places from -i, which needs that many arguments in front of
    // it.
    ASSERT_GE(i, 4);
    EXPECT_EQ(std::vector<std::string>(cmd.begin() + i - 4, cmd.begin() + i),
              (std::vector<std::string>{"-f", "h264", "-r", "30000/1001"}));
    EXPECT_EQ(cmd[static_cast<std::size_t>(i) + 1], t / "raw.264");
    EXPECT_EQ(cmd.back(), t / "out_stamped.mp4.part");  // absolute though given relative
    EXPECT_EQ(std::vector<std::string>(cmd.begin() + 1, cmd.begin() + 9),
              (std::vector<std::string>{"-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-nostats", "-progress",
                                        "pipe:1"}));
    EXPECT_EQ(index_of(cmd, "-c:a:0"), -1);  // no audio, no audio arguments
    EXPECT_EQ(cmd[static_cast<std::size_t>(index_of(cmd, "-fps_mode")) + 1], "passthrough");
    // Starting at 10 passes over the input's own "-f h264". The output format has to be named
    // because ffmpeg cannot tell it from the ending ".part".
    EXPECT_EQ(cmd[static_cast<std::size_t>(index_of(cmd, "-f", 10)) + 1], "mp4");
    // Building the command also writes the stamp's text file into the work folder.
    EXPECT_TRUE(std::filesystem::exists(t / "stamp0.txt"));

    // The CPU fallback rebuilds the command: only the codec part and the chain's last format change.
    const auto qsv =
        dw::build_encode_cmd(raw, start, dw::StampSettings{}, "h264_qsv", "out_stamped.mp4.part", t.path());
    EXPECT_NE(qsv[static_cast<std::size_t>(index_of(qsv, "-vf")) + 1].find("format=nv12"), std::string::npos);
    EXPECT_NE(cmd[static_cast<std::size_t>(index_of(cmd, "-vf")) + 1].find("format=yuv420p"), std::string::npos);
}

TEST(EncodeCmd, RealEncodeKeepsEveryFrameAndTheMetadata) {
    const dwtest::TempDir t;
    make(
        "-f lavfi -i testsrc2=s=320x180:r=25:d=2 -f lavfi -i sine=d=2 -f lavfi -i sine=f=300:d=2 -map 0 -map 1 -map 2 "
        "-c:v libx264 -preset ultrafast -c:a aac -ac:a:1 1 -c:a:1 pcm_s16le -metadata title=Holiday " +
        t / "src.mov");
    const dw::MediaInfo info = dw::probe(t / "src.mov");
    // On this night New York sets its clocks back, so 01:59:59 occurs twice. The expected comment
    // has -0400, the first of the two.
    const auto start = start_at(2026, 11, 1, 1, 59, 59, "America/New_York", "the camera's clock");
    const auto cmd =
        dw::build_encode_cmd(info, start, dw::StampSettings{}, "libx264", t / "src_stamped.mp4.part", t.path());
    const auto [code, messages] = dw::_run_ffmpeg(cmd, info.duration, t.path(), nullptr, nullptr, "libx264");
    ASSERT_EQ(code, 0) << messages;
    const auto [warnings, stats] = dw::verify_output(info, t / "src_stamped.mp4.part");
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    // Two seconds at 25 frames per second make 50 frames.
    EXPECT_EQ(stats.out_frames, 50);
    const std::string tags = dwtest::shell_output(
        "ffprobe -v error -show_entries format_tags:stream=codec_type,codec_name "
        "-of default=nw=1 '" +
        t / "src_stamped.mp4.part" + "'");
    EXPECT_NE(tags.find("TAG:title=Holiday"), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:comment=Date/time stamp burned in by Date Weave 1.2.0. Clock start 2026-11-01 01:59:59 "
                        "-0400 (the camera's clock)."),
              std::string::npos)
        << tags;
    // Both audio streams are carried: the AAC one copied, the PCM one re-encoded to AAC.
    std::size_t audio = 0;
    // Each search starts one character behind the last hit, so the same stream is not counted
    // twice.
    for (auto at = tags.find("codec_type=audio"); at != std::string::npos; at = tags.find("codec_type=audio", at + 1))
        ++audio;
    EXPECT_EQ(audio, 2u) << tags;
}

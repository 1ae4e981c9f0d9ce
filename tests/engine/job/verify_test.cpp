/*
 * Checks how a stamped copy is compared with its source, from bare lists of frame times up to real
 * clips encoded by FFmpeg. The synthetic tests pin the tolerances for timing, frame count and
 * length, and the parser tests pin how packet listings become sorted frame times. The clip tests
 * then run probing, packet listing and comparison together on copies with known faults.
 * Field-coded video gets its own cases, since there two packets make one frame.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/job/verify.h"
#include "engine/job/verify_detail.h"
#include "engine/probe/probe.h"
#include "tests/engine/test_util.h"

namespace {

// Gives n evenly spaced times in seconds, the first at shift: 50 frames at 25 fps run from 0 to
// 1.96.
std::vector<double> frames(int n, double fps, double shift = 0.0) {
    std::vector<double> t;
    for (int i = 0; i < n; ++i) t.push_back(shift + i / fps);
    return t;
}

// Returns the warnings and, if asked, the measurements. Each call starts from fresh stats and
// overwrites the whole of *out, so a caller can reuse one struct without old values leaking into
// the next check.
std::vector<std::string> compare(const std::vector<double>& s, const std::vector<double>& t, double fps, double sdur,
                                 double odur, dw::VerifyStats* out = nullptr) {
    dw::VerifyStats stats;
    auto w = dw::_compare_frames(s, t, fps, sdur, odur, stats);
    if (out) *out = stats;
    return w;
}

}  // namespace

TEST(Verify, FrameTimingCountAndLengthRules) {
    using V = std::vector<std::string>;
    EXPECT_EQ(compare(frames(50, 25), frames(50, 25, 0.5), 25, 2, 2), V{});  // a constant shift does not count
    auto off = frames(50, 25);
    // One frame out of 50 is enough to warn: the largest deviation counts, not an average.
    off[20] += 0.003;
    dw::VerifyStats st;
    EXPECT_EQ(compare(frames(50, 25), off, 25, 2, 2, &st), V{"Frame timing differs from the original by up to 3 ms."});
    EXPECT_NEAR(st.timing_drift, 0.003, 1e-9);
    auto edge = frames(50, 25);
    // Just under 2 ms gives no warning, while the 3 ms above does.
    edge[20] += 0.00199;
    EXPECT_EQ(compare(frames(50, 25), edge, 25, 2, 2), V{});
    // The count tolerance grows with the clip: 5 of 1000 frames may be missing but not 6, and
    // below, 3 of 100 but not 4. st still held 0.003 from the earlier call, so the zero drift
    // checked next belongs to this one.
    EXPECT_EQ(compare(frames(1000, 25), frames(995, 25), 25, 0, 0, &st), V{});
    EXPECT_EQ(st.timing_drift, 0.0);
    EXPECT_EQ(compare(frames(1000, 25), frames(994, 25), 25, 0, 0),
              V{"Frame count differs: original 1000, stamped copy 994."});
    EXPECT_EQ(compare(frames(100, 25), frames(97, 25), 25, 0, 0), V{});
    EXPECT_EQ(compare(frames(100, 25), frames(96, 25), 25, 0, 0),
              V{"Frame count differs: original 100, stamped copy 96."});
    // With no source times there is nothing to compare against, so five frames in the copy raise
    // no count warning.
    EXPECT_EQ(compare({}, frames(5, 25), 25, 0, 0), V{});
    // At 25 fps a difference of exactly 1 s is accepted and 1.01 s is not. Only a copy that is too
    // short gets the remark about a damaged original; the longer copy below gets the plain
    // sentence.
    EXPECT_EQ(compare(frames(250, 25), frames(250, 25), 25, 10.0, 8.99),
              V{"Length differs: original video 10.00 s, stamped copy 8.99 s - the original looks truncated or damaged "
                "(its header promises more than can be read); everything that could be read was stamped."});
    EXPECT_EQ(compare(frames(250, 25), frames(250, 25), 25, 10.0, 11.5),
              V{"Length differs: original video 10.00 s, stamped copy 11.50 s."});
    EXPECT_EQ(compare(frames(250, 25), frames(250, 25), 25, 10.0, 9.0), V{});
    EXPECT_EQ(compare(frames(10, 1), frames(10, 1), 1, 10.0, 7.5), V{});        // 3 s at 1 fps
    EXPECT_EQ(compare(frames(10, 1), frames(10, 1), 0, 10.0, 8.9).size(), 1u);  // rate 0: 1 s
    // A source length of 0 turns the length check off, even with 5 s in the copy.
    EXPECT_EQ(compare(frames(10, 25), frames(10, 25), 25, 0.0, 5.0), V{});
    // Timing first, then count, then length.
    auto both = frames(50, 25);
    // A 10 ms shift and a 1.5 s shortfall give one warning each; the frame counts agree and add
    // none.
    both[3] += 0.01;
    EXPECT_EQ(compare(frames(50, 25), both, 25, 2, 0.5).size(), 2u);
}

TEST(Verify, PacketListParsing) {
    EXPECT_EQ(dw::_parse_packet_times("0.080000\n0.000000\n0.040000,\n", false, 0),
              (std::vector<double>{0, 0.04, 0.08}));
    // The last packet of a program stream: no presentation time, a decode time.
    EXPECT_EQ(dw::_parse_packet_times("9.960000,9.900000\n10.000000,9.940000\nN/A,9.900000\n", true, 0.04),
              (std::vector<double>{9.96, 10.0, 10.04}));
    // Rows with neither a presentation nor a decode time are dropped, as are rows with an empty
    // first field.
    EXPECT_EQ(dw::_parse_packet_times("N/A,N/A\nN/A\n,\n", true, 0.04), std::vector<double>{});
    EXPECT_EQ(dw::_parse_packet_times("N/A\n0.5\n", false, 0.04), std::vector<double>{0.5});
    EXPECT_EQ(dw::_parse_packet_times("garbage\n1.0\n", false, 0), std::vector<double>{1.0});
    // With no earlier presentation time to continue from, the decode time itself is used. In the
    // listing above, the missing time became 10.00 + 0.04 instead of its decode time 9.90.
    EXPECT_EQ(dw::_parse_packet_times("N/A,3.0\n", true, 0.04), std::vector<double>{3.0});
    EXPECT_EQ(dw::_parse_packet_times("", true, 0.04), std::vector<double>{});
}

// Copies made with deliberate faults, checked by the real packet listings.
TEST(Verify, CatchesDeliberatelyDamagedCopies) {
    const dwtest::TempDir t;
    // ASSERT_EQ returns only from this lambda, so the test goes on after a failed command, with
    // the failure recorded.
    auto ffmpeg = [&](const std::string& args) {
        int rc = 0;
        dwtest::shell_output("ffmpeg -nostdin -v error -y " + args + " 2>&1", &rc);
        ASSERT_EQ(rc, 0) << args;
    };
    // Passthrough keeps each frame's own timestamp. A constant-rate output could repeat or drop
    // frames and so hide the faults made below.
    const std::string enc = " -c:v libx264 -preset ultrafast -fps_mode passthrough ";
    ffmpeg("-f lavfi -i testsrc2=s=160x120:r=25:d=4" + enc + t / "src.mp4");
    ffmpeg("-i " + t / "src.mp4" + enc + t / "same.mp4");
    // between() includes both ends, so frames 20 to 24 go and 95 remain, beyond the tolerance of
    // 3. The gap stays in place, so the length hardly changes and only the count warns.
    ffmpeg("-i " + t / "src.mp4" + " -vf \"select='not(between(n,20,24))'\"" + enc + t / "dropped.mp4");
    // Frame 20 is shown five more times, and setpts renumbers the frames evenly. The copy is 105
    // frames or 4.2 s long, still within the length tolerance.
    ffmpeg("-i " + t / "src.mp4" + " -vf loop=loop=5:size=1:start=20,setpts=N/25/TB" + enc + t / "duplicated.mp4");
    // The 1/1000 time base is needed to store a 12 ms shift; in steps of one 40 ms frame it would
    // be rounded away.
    ffmpeg("-i " + t / "src.mp4" + " -vf \"setpts='PTS+if(eq(N,30),0.012/TB,0)'\"" + enc +
           "-enc_time_base 1:1000 -video_track_timescale 1000 " + t / "shifted.mp4");
    ffmpeg("-i " + t / "src.mp4" + " -t 2" + enc + t / "short.mp4");

    const dw::MediaInfo src = dw::probe(t / "src.mp4");
    struct Case {
        const char* copy;
        // Only beginnings are compared, since the length warning goes on with a long explanation.
        std::vector<std::string> starts;  // the warnings' beginnings
        std::int64_t out_frames;
    };
    for (const Case& c : {
             Case{"same.mp4", {}, 100},
             Case{"dropped.mp4", {"Frame count differs: original 100, stamped copy 95."}, 95},
             Case{"duplicated.mp4", {"Frame count differs: original 100, stamped copy 105."}, 105},
             Case{"shifted.mp4", {"Frame timing differs from the original by up to 12 ms."}, 100},
             Case{"short.mp4",
                  {"Frame count differs: original 100, stamped copy 50.",
                   "Length differs: original video 4.00 s, stamped copy 2.00 s - the original"},
                  50},
         }) {
        SCOPED_TRACE(c.copy);
        const auto [warnings, stats] = dw::verify_output(src, t / c.copy);
        // Stopping here on a mismatch keeps the loop from indexing past the end of c.starts.
        ASSERT_EQ(warnings.size(), c.starts.size());
        for (std::size_t i = 0; i < warnings.size(); ++i)
            EXPECT_EQ(warnings[i].rfind(c.starts[i], 0), 0u) << warnings[i];
        EXPECT_EQ(stats.src_frames, 100);
        EXPECT_EQ(stats.out_frames, c.out_frames);
        EXPECT_NEAR(stats.src_video_seconds, 4.0, 0.05);
    }
    // Compares the span instead of absolute times, so the clip's start offset does not matter: 99
    // steps of 40 ms make 3.96 s.
    const auto times = dw::source_frame_times(src);
    ASSERT_EQ(times.size(), 100u);
    EXPECT_NEAR(times[99] - times[0], 99 / 25.0, 1e-6);
    // An unreadable file gives an empty list instead of an exception.
    EXPECT_TRUE(dw::packet_times(t / "missing.mp4").empty());
}

// A bare H.264 stream has no container timestamps, so frame i is placed at i * 1001 / 30000 s from
// the rate passed to the probe. Frame 29 thus lies at about 0.968 s.
TEST(Verify, RawStreamTimesComeFromTheRate) {
    const dwtest::TempDir t;
    int rc = 0;
    dwtest::shell_output(
        "ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=160x120:r=30000/1001:d=1 -c:v libx264 -preset "
        "ultrafast -f h264 " +
            t / "raw.264 2>&1",
        &rc);
    ASSERT_EQ(rc, 0);
    const dw::MediaInfo info = dw::probe(t / "raw.264", "30000/1001");
    ASSERT_FALSE(info.raw.empty());
    const auto times = dw::source_frame_times(info);
    ASSERT_EQ(times.size(), 30u);
    EXPECT_DOUBLE_EQ(times[29], 29 * 1001 / 30000.0);
}

TEST(Verify, FieldPicturesPairIntoFrames) {
    // Decode order of a field-coded 1080i25 stream: each frame is two packets of one
    // field (0.02 s), listed with pts, dts and duration.
    const std::string fields =
        "1.120000,1.000000,0.020000,\n\n1.140000,1.020000,0.020000,\n\n"
        "1.040000,1.040000,0.020000\n1.060000,1.060000,0.020000,\n\n"
        "1.080000,1.080000,0.020000\n1.100000,1.100000,0.020000,\n";
    // The last argument turns pairing on. Sorted, the fields lie at 1.04, 1.06, 1.08 and so on;
    // each lasts half of the 0.04 s frame, so two join and the frame takes the earlier time.
    EXPECT_EQ(dw::_parse_packet_times(fields, true, 0.04, true), (std::vector<double>{1.04, 1.08, 1.12}));
    struct Case {
        // Columns depend on fill: time and duration without it; presentation time, decode time and
        // duration with it.
        const char* listing;
        bool fill;
        double frame_dur;
        std::vector<double> expected;
    };
    for (const Case& c : {
             // A frame coded whole between field pairs, and a lone field at the end.
             Case{"0.00,0.02\n0.02,0.02\n0.04,0.04\n0.08,0.02\n0.10,0.02\n0.12,0.02\n",
                  false,
                  0.04,
                  {0.0, 0.04, 0.08, 0.12}},
             // Progressive 50p: packets of one frame (0.02 s at 50 fps) are frames.
             Case{"0.00,0.02\n0.02,0.02\n0.04,0.02\n", false, 0.02, {0.0, 0.02, 0.04}},
             // Without a packet length every packet is a frame.
             Case{"0.00,N/A\n0.02,N/A\n0.04\n", false, 0.04, {0.0, 0.02, 0.04}},
             // Decode times only (no presentation times in the file).
             Case{"1.00,0.02\n1.02,0.02\n1.04,0.02\n1.06,0.02\n", false, 0.04, {1.0, 1.04}},
             // A second field without a presentation time still completes its frame.
             Case{"0.00,0.00,0.02\nN/A,0.02,0.02\n0.04,0.04,0.02\nN/A,0.06,0.02\n", true, 0.04, {0.0, 0.04}},
         }) {
        SCOPED_TRACE(c.listing);
        EXPECT_EQ(dw::_parse_packet_times(c.listing, c.fill, c.frame_dur, true), c.expected);
    }
    // Read as plain packets, the same listing has one entry per field.
    EXPECT_EQ(dw::_parse_packet_times(fields, true, 0.04).size(), 6u);
}

// A real AVCHD 1080i clip whose fields are separate pictures: 13 frames in 26 packets.
TEST(Verify, FieldCodedCamcorderClipCountsFrames) {
    const std::string sample = std::string(DW_SOURCE_DIR) + "/../shared/samples/sony-a7m3-1080i-field-coded.mts";
    if (!std::filesystem::exists(sample)) GTEST_SKIP() << "sample clip not found: " << sample;
    const dwtest::TempDir t;
    // Maps only the video, and uses the millisecond time base so that the 12 ms shift survives
    // encoding.
    auto ffmpeg = [&](const std::string& vf, const std::string& out) {
        int rc = 0;
        const std::string said =
            dwtest::shell_output("ffmpeg -nostdin -v error -y -i " + dwtest::shell_quote(sample) + " -map 0:v " + vf +
                                     " -c:v libx264 -preset ultrafast -fps_mode passthrough "
                                     "-enc_time_base 1:1000 -video_track_timescale 1000 " +
                                     dwtest::shell_quote(t / out) + " 2>&1",
                                 &rc);
        ASSERT_EQ(rc, 0) << said;
    };
    ffmpeg("", "same.mp4");
    // Removes frames 3 to 7, both included, leaving 8 of 13. The filter counts decoded frames, not
    // field packets.
    ffmpeg("-vf \"select='not(between(n,3,7))'\"", "dropped.mp4");
    ffmpeg("-vf \"setpts='PTS+if(eq(N,6),0.012/TB,0)'\"", "shifted.mp4");

    const dw::MediaInfo src = dw::probe(sample);
    ASSERT_TRUE(src.interlaced());
    const auto times = dw::source_frame_times(src);
    ASSERT_EQ(times.size(), 13u);
    // The clip starts at 1.04 s, not zero, and steps by 40 ms up to 1.52 s. Unpaired fields would
    // give 26 entries 20 ms apart.
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], 1.04 + 0.04 * i, 1e-6);

    struct Case {
        const char* copy;
        std::vector<std::string> warnings;
        std::int64_t out_frames;
    };
    for (const Case& c : {
             Case{"same.mp4", {}, 13},
             Case{"dropped.mp4", {"Frame count differs: original 13, stamped copy 8."}, 8},
             Case{"shifted.mp4", {"Frame timing differs from the original by up to 12 ms."}, 13},
         }) {
        SCOPED_TRACE(c.copy);
        const auto [warnings, stats] = dw::verify_output(src, t / c.copy);
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_EQ(stats.src_frames, 13);
        EXPECT_EQ(stats.out_frames, c.out_frames);
    }
}

// Progressive 50p keeps one frame per packet, although its packets are as short as fields.
TEST(Verify, ProgressiveFiftyFramesStayFrames) {
    // One second at 50 fps must give 50 times. Pairing by packet length alone, without regard to
    // the frame rate, would halve that to 25.
    const std::string clip =
        dwtest::media_fixture("p50.ts", "-f lavfi -i testsrc2=s=160x120:r=50:d=1 -c:v libx264 -preset ultrafast");
    ASSERT_FALSE(clip.empty());
    dw::MediaInfo info = dw::probe(clip);
    EXPECT_EQ(dw::source_frame_times(info).size(), 50u);
    info.field_order = "tt";  // even when tagged interlaced: 0.02 s is a whole frame at 50 fps
    EXPECT_EQ(dw::source_frame_times(info).size(), 50u);
}

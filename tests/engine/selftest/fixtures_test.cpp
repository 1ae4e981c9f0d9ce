// The sample writers: their bytes against the layouts the camera readers expect, and
// the written clips read back by the engine's readers and by ffprobe and exiftool.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "engine/base/errors.h"
#include "engine/probe/probe.h"
#include "engine/selftest/fixtures.h"
#include "engine/selftest/fixtures_detail.h"
#include "engine/selftest/log_fixtures.h"
#include "engine/start/readers/dhav.h"
#include "engine/start/readers/mdpm.h"
#include "engine/start/start_detect.h"
#include "tests/engine/test_util.h"

namespace fs = std::filesystem;

namespace {

// The parse result is dereferenced unchecked, so the literal passed in must be a valid ISO time.
dw::WallTime at(const char* iso) { return *dw::WallTime::parse_iso(iso); }

// Gives upper-case byte pairs with one space between them and none at either end, so n bytes
// become 3n - 1 characters and a tail can be cut off by its text length.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        // Plain char may be signed: without the cast a byte such as 0xEE would shift to a negative
        // index into the digit table.
        const auto b = static_cast<unsigned char>(c);
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Puts four bytes together lowest first, whatever the host's byte order. The inner casts stop a
// byte of 0x80 or more from sign-extending over the higher bytes. The caller must make sure that
// four bytes exist from the given offset.
std::uint32_t le32(const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

// ffprobe's first line of output (a transport stream lists its streams again under
// their program).
std::string ffprobe(const std::string& args) {
    const std::string out = dwtest::shell_output("ffprobe -v error " + args + " 2>/dev/null");
    // With no newline in the output, find gives npos and npos + 1 wraps to 0, so the result is an
    // empty string. A failed ffprobe then shows up as a mismatch, or as an exception where
    // std::stod gets the text.
    return out.substr(0, out.find('\n') + 1);
}

bool have(const char* tool) {
    // The shell's "command -v" prints something for a tool it can find and nothing otherwise, so
    // empty output means the tool is absent.
    return !dwtest::shell_output(std::string("command -v ") + tool + " 2>/dev/null").empty();
}

}  // namespace

TEST(FixtureBytes, DateBlockSeiMatchesTheCamcorderLayout) {
    struct Case {
        const char* when;
        std::size_t size;
        const char* tail;  // the last bytes, from entry 0x18 on
    };
    // Date and time are stored as decimal digits in hex: entry 18 ends in year and month (20 26
    // 10), entry 19 holds day, hour, minute and second (16 09 15 58), and 80 closes the unit.
    // Midnight gives three zero bytes in a row, which H.264 does not allow inside a unit, hence
    // the inserted 03 and a size of 40 instead of 39.
    const Case cases[] = {
        {"2026-10-16T09:15:58", 39, "18 8A 20 26 10 19 16 09 15 58 80"},
        {"2026-10-16T00:00:00", 40, "18 8A 20 26 10 19 16 00 00 03 00 80"},  // 00 00 00 needs an 03
        {"2000-01-01T00:00:00", 40, "18 8A 20 00 01 19 01 00 00 03 00 80"},
    };
    for (const auto& c : cases) {
        const std::string sei = dw::mdpm_sei(at(c.when));
        EXPECT_EQ(sei.size(), c.size) << c.when;
        const std::string h = hex(sei);
        EXPECT_EQ(h.substr(h.size() - std::string(c.tail).size()), c.tail) << c.when;
    }
    // The length byte 1F is 31: a 16-byte identifier, the four letters MDPM, a count of 02 and two
    // five-byte entries. With the 4-byte start code, the three bytes 06 05 1F and the closing 80
    // that makes 39.
    EXPECT_EQ(hex(dw::mdpm_sei(at("2026-10-16T09:15:58"))),
              "00 00 00 01 06 05 1F 17 EE 8C 60 F8 4D 11 D9 8C D6 08 00 20 0C 9A 66 4D 44 50 4D 02 18 8A 20 26 10 19 "
              "16 09 15 58 80");
    // The tens digit goes in the high four bits and the units in the low four, so 26 becomes 0x26,
    // which is 38 and not 26. 99 is the largest value two digits can hold.
    EXPECT_EQ(dw::_bcd(0), 0x00);
    EXPECT_EQ(dw::_bcd(26), 0x26);
    EXPECT_EQ(dw::_bcd(99), 0x99);
}

TEST(FixtureBytes, AccessUnitsSplitAtEveryDelimiter) {
    // The length is given because the bytes start with zeros; taken as a C string the literal
    // would be empty.
    const std::string aud("\0\0\0\1\x09", 5);
    EXPECT_EQ(dw::annexb_access_units(aud + "AAA" + aud + "BB"), (std::vector<std::string>{aud + "AAA", aud + "BB"}));
    // Data ahead of the first delimiter is kept as a unit of its own and gets a delimiter put in
    // front, here and in the next case.
    EXPECT_EQ(dw::annexb_access_units("plain"), (std::vector<std::string>{aud + "plain"}));
    EXPECT_EQ(dw::annexb_access_units("pre" + aud + "X"), (std::vector<std::string>{aud + "pre", aud + "X"}));
    // A delimiter with nothing after it before the next one yields no unit.
    EXPECT_EQ(dw::annexb_access_units(aud + aud + "X"), (std::vector<std::string>{aud + "X"}));
    EXPECT_TRUE(dw::annexb_access_units("").empty());
}

TEST(FixtureBytes, DavClockPacksTheRecorderTime) {
    // From the top bit down: year since 2000 (6 bits), month (4), day (5), hour (5), minute (6),
    // second (6). Here 26<<26 | 10<<22 | 16<<17 | 2<<12 | 30<<6 | 58 gives 0x6AA027BA.
    EXPECT_EQ(dw::_dav_clock(at("2026-10-16T02:30:58")), 0x6AA027BAu);
    // Two seconds later the word is 6 higher, not 2: a minute step adds 64 while the seconds fall
    // from 58 to 0. The words still sort by time but can't be subtracted to get seconds.
    EXPECT_EQ(dw::_dav_clock(at("2026-10-16T02:31:00")), 0x6AA027C0u);
    // The same packing as the engine's reader expects.
    EXPECT_EQ(dw::_dav_clock(at("2063-12-31T23:59:59")), dw::dhav_date_word(2063, 12, 31, 23, 59, 59));
}

TEST(FixtureArgs, EncoderArgumentsFollowTheEncoder) {
    // The newline is stripped so that the path can be run and compared as it is.
    const std::string ff = dwtest::shell_output("command -v ffmpeg | tr -d '\\n'");
    // Fatal, because the argument lists below are those of the libx264 branch.
    ASSERT_TRUE(dw::has_x264(ff));
    using V = std::vector<std::string>;
    EXPECT_EQ(dw::h264_args(ff), (V{"-c:v", "libx264", "-preset", "veryfast", "-bf", "0"}));
    // The third argument is the key-frame interval, and 0 leaves -g out. Delimiters and extra
    // options share one -x264-params value, joined by a colon.
    EXPECT_EQ(dw::h264_args(ff, true, 25),
              (V{"-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g", "25", "-x264-params", "aud=1"}));
    EXPECT_EQ(dw::h264_args(ff, true, 0, "tff=1"),
              (V{"-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-x264-params", "aud=1:tff=1"}));
    EXPECT_EQ(dw::h264_args(ff, false, 0, "tff=1"),
              (V{"-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-x264-params", "tff=1"}));

    // An FFmpeg whose listing cannot be run counts as one without libx264.
    const std::string none = "/nonexistent/ffmpeg";
    EXPECT_FALSE(dw::has_x264(none));
    // libopenh264 takes no x264 options, so the delimiters are put in by a bitstream filter after
    // encoding.
    EXPECT_EQ(dw::h264_args(none, true, 30),
              (V{"-c:v", "libopenh264", "-g", "30", "-bsf:v", "h264_metadata=aud=insert"}));
    // An extra x264 option can't be carried over to the other encoder, so the call must throw
    // instead of dropping it silently.
    try {
        dw::h264_args(none, true, 0, "tff=1");
        ADD_FAILURE() << "no refusal";
    } catch (const dw::RuntimeError& e) {
        EXPECT_STREQ(e.what(), "this fixture needs libx264 (tff=1)");
    }
}

TEST(FixtureArgs, EncoderListIsAskedOncePerFfmpeg) {
    dwtest::TempDir dir;
    const std::string fake = dir / "ffmpeg";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it is run. Each run adds a line to the log, which is how the runs are counted.
    std::ofstream(fake) << "#!/bin/sh\necho run >> '" << (dir / "log") << "'\necho ' V..... libx264rgb  x'\n";
    fs::permissions(fake, fs::perms::owner_all);
    EXPECT_FALSE(dw::has_x264(fake));  // libx264rgb alone is not libx264
    EXPECT_FALSE(dw::has_x264(fake));
    // Two questions, one run: the answer is remembered, a negative one too.
    EXPECT_EQ(dwtest::file_text(dir / "log"), "run\n");
}

TEST(FixtureArgs, FixtureFfmpegHonoursTheHookOnlyForAnExistingFile) {
    dwtest::TempDir dir;
    const std::string fake = dir / "ffmpeg";
    // The content is no program and the file isn't made executable, since being there is enough
    // for the hook.
    std::ofstream(fake) << "x";
    ::setenv("DATEWEAVE_FIXTURE_FFMPEG", fake.c_str(), 1);
    EXPECT_EQ(dw::fixture_ffmpeg(), fake);
    ::setenv("DATEWEAVE_FIXTURE_FFMPEG", (dir / "missing").c_str(), 1);
    // A hook that names a missing file is passed over. The variable is unset afterwards because
    // the environment is shared by later tests in the same process.
    EXPECT_NE(dw::fixture_ffmpeg(), dir / "missing");
    ::unsetenv("DATEWEAVE_FIXTURE_FFMPEG");
}

TEST(DavFixture, RefusesValuesOutsideTheHeaderFields) {
    dwtest::TempDir dir;
    const std::string out = dir / "x.dav";
    // The year is stored as an offset from 2000 in six bits, so 2000 to 2063 is all that fits.
    EXPECT_THROW(dw::make_dav(out, at("1999-12-31T23:59:59"), 1, 25, {352, 288}), dw::ValueError);
    EXPECT_THROW(dw::make_dav(out, at("2063-12-31T23:59:59"), 3, 25, {352, 288}), dw::ValueError);  // runs into 2064
    // The header holds width and height divided by 8 in one byte each: 352 is stored as 44, but
    // 2048 would need 256.
    EXPECT_THROW(dw::make_dav(out, at("2026-10-16T02:30:58"), 1, 25, {2048, 288}), dw::ValueError);
    // The frame rate is a single whole byte, which rules out 25.5, 0 and 256.
    EXPECT_THROW(dw::make_dav(out, at("2026-10-16T02:30:58"), 1, 25.5, {352, 288}), dw::ValueError);
    EXPECT_THROW(dw::make_dav(out, at("2026-10-16T02:30:58"), 1, 0, {352, 288}), dw::ValueError);
    EXPECT_THROW(dw::make_dav(out, at("2026-10-16T02:30:58"), 1, 256, {352, 288}), dw::ValueError);
    EXPECT_FALSE(fs::exists(out));
    // The refusal has to come before FFmpeg is started, so not even the temporary stream may be
    // left behind.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(DavFixture, ChunksCarryTheClockAndReadBack) {
    dwtest::TempDir dir;
    const std::string out = dir / "selftest.dav";
    ASSERT_EQ(dw::make_dav(out, at("2026-10-16T02:30:58"), 3, 25, {352, 288}), out);
    EXPECT_FALSE(fs::exists(out + ".h264.tmp"));
    const std::string f = dwtest::file_text(out);

    // Walk the chunks: each one's length at offset 12 matches its trailer.
    std::vector<std::size_t> starts;
    for (std::size_t pos = 0; pos < f.size();) {
        ASSERT_EQ(f.substr(pos, 4), "DHAV") << pos;
        // This length covers the whole chunk, header and 8-byte trailer included, so adding it to
        // the position lands on the next "DHAV". The trailer repeats it after "dhav".
        const std::uint32_t n = le32(f, pos + 12);
        ASSERT_LE(pos + n, f.size());
        EXPECT_EQ(f.substr(pos + n - 8, 4), "dhav");
        EXPECT_EQ(le32(f, pos + n - 4), n);
        // Offset 8 holds the frame number, counted from 0.
        EXPECT_EQ(le32(f, pos + 8), starts.size());
        starts.push_back(pos);
        pos += n;
    }
    // 3 s at 25 frames a second, one frame to a chunk. Fatal because chunks up to number 50 are
    // indexed below.
    ASSERT_EQ(starts.size(), 75u);
    EXPECT_EQ(hex(f.substr(0, 12)), "44 48 41 56 FD 00 00 00 00 00 00 00");
    // Clock word 6AA027BA lowest byte first, then 0 ms, then 08 for the length of the extension
    // that follows. In it 2C and 24 are 352/8 and 288/8, and the last byte 19 is the rate of 25.
    EXPECT_EQ(hex(f.substr(16, 16)), "BA 27 A0 6A 00 00 08 00 80 00 2C 24 81 00 02 19");
    // The 24-byte header and 8-byte extension put the video data at offset 32, and it opens with
    // an access unit delimiter.
    EXPECT_EQ(hex(f.substr(32, 5)), "00 00 00 01 09");
    EXPECT_EQ(hex(f.substr(starts[1], 12)), "44 48 41 56 FC 00 00 00 01 00 00 00");
    // 0x28 is 40 ms, one frame at 25 a second. The extension length is 0 here, unlike in the key
    // frame.
    EXPECT_EQ(hex(f.substr(starts[1] + 16, 8)), "BA 27 A0 6A 28 00 00 00");
    // Frame 24 is 960 ms in, so the whole-second clock has not moved yet.
    EXPECT_EQ(hex(f.substr(starts[24] + 16, 4)), "BA 27 A0 6A");
    // The milliseconds run on from the start of the clip and don't restart with the second: D0 07
    // is 0x07D0, or 2000.
    EXPECT_EQ(hex(f.substr(starts[50] + 16, 6)), "C0 27 A0 6A D0 07");  // 02:31:00, 2000 ms
    EXPECT_EQ(f[starts[50] + 4], '\xFD');                               // the key-frame interval is the frame rate

    // The engine's reader and probe, and ffprobe on its own.
    EXPECT_EQ(dw::dhav_header_time(out), at("2026-10-16T02:30:58"));
    dw::MediaInfo info = dw::probe(out);
    EXPECT_EQ(info.fmt_name, "dhav");
    EXPECT_NEAR(info.duration, 3.0, 0.05);
    const dw::StartInfo start = dw::detect_start(info);
    EXPECT_EQ(start.key, "dvr");
    EXPECT_EQ(start.start.wall, at("2026-10-16T02:30:58"));
    EXPECT_EQ(ffprobe("-count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " +
                      dwtest::shell_quote(out)),
              "75\n");
    // The start time is 2026-10-16 02:30:58 taken as UTC, in seconds since 1970.
    EXPECT_EQ(ffprobe("-show_entries format=format_name,start_time -of csv=p=0 " + dwtest::shell_quote(out)),
              "dhav,1792117858.000000\n");
    // FFmpeg works the DHAV length out from the whole-second clock: 2 s for 75 frames.
    const double dur = std::stod(ffprobe("-show_entries format=duration -of csv=p=0 " + dwtest::shell_quote(out)));
    EXPECT_GE(dur, 2.0);
    EXPECT_LE(dur, 3.0);
}

TEST(MtsFixture, ProgressiveClipLastsItsFramesAndCarriesTheDate) {
    dwtest::TempDir dir;
    const std::string out = dir / "selftest.MTS";
    ASSERT_EQ(dw::make_avchd_mts(out, at("2026-10-16T09:15:58"), 3, false), out);
    EXPECT_FALSE(fs::exists(out + ".h264.tmp"));
    const std::string f = dwtest::file_text(out);
    // Camcorder packets are the usual 188 transport stream bytes behind a 4-byte prefix, which
    // puts the sync byte 0x47 at offset 4.
    EXPECT_EQ(f.size() % 192, 0u);
    EXPECT_EQ(f[4], '\x47');

    const std::string q = dwtest::shell_quote(out);
    EXPECT_EQ(ffprobe("-show_entries format=format_name -of csv=p=0 " + q), "mpegts\n");
    EXPECT_EQ(ffprobe("-count_frames -select_streams v:0 -show_entries "
                      "stream=codec_name,width,height,r_frame_rate,field_order,nb_read_frames -of csv=p=0 " +
                      q),
              "h264,1920,1080,progressive,30000/1001,90\n");
    EXPECT_EQ(ffprobe("-select_streams a:0 -show_entries stream=codec_name,sample_rate -of csv=p=0 " + q),
              "ac3,48000\n");
    const double vdur = std::stod(ffprobe("-select_streams v:0 -show_entries stream=duration -of csv=p=0 " + q));
    // 90 frames at 30000/1001 a second last 90 * 1001 / 30000 = 3.003 s.
    EXPECT_NEAR(vdur, 3.003, 0.01);

    EXPECT_EQ(dw::avchd_time(out), at("2026-10-16T09:15:58"));
    dw::MediaInfo info = dw::probe(out);
    EXPECT_NEAR(info.duration, 3.0, 0.1);
    const dw::StartInfo start = dw::detect_start(info);
    EXPECT_EQ(start.key, "avchd");
    EXPECT_EQ(start.start.wall, at("2026-10-16T09:15:58"));
    // GTEST_SKIP leaves the test at once, so this stays behind the checks that can do without
    // exiftool.
    if (!have("exiftool")) GTEST_SKIP() << "exiftool is not installed";
    EXPECT_EQ(dwtest::shell_output("exiftool -s3 -H264:DateTimeOriginal " + q), "2026:10:16 09:15:58+05:00\n");
}

TEST(MtsFixture, InterlacedClipAndAMidnightDateReadBack) {
    dwtest::TempDir dir;
    const std::string out = dir / "night.MTS";
    // 00:00:00 puts an emulation-prevention byte into the block, which readers drop.
    ASSERT_EQ(dw::make_avchd_mts(out, at("2026-10-16T00:00:00"), 1, true), out);
    const std::string q = dwtest::shell_quote(out);
    // "tt" means top field first. The count is of whole frames, 30 for one second, not 60 fields.
    EXPECT_EQ(ffprobe("-count_frames -select_streams v:0 -show_entries stream=field_order,nb_read_frames -of "
                      "csv=p=0 " +
                      q),
              "tt,30\n");
    EXPECT_EQ(dw::avchd_time(out), at("2026-10-16T00:00:00"));
    if (!have("exiftool")) GTEST_SKIP() << "exiftool is not installed";
    EXPECT_EQ(dwtest::shell_output("exiftool -s3 -H264:DateTimeOriginal " + q), "2026:10:16 00:00:00+05:00\n");
}

// A stand-in FFmpeg: lists libx264, writes a tiny stream with one IDR slice to its
// last argument, says "boom <call>" on its error output and exits with the code on
// line <call> of "codes".
struct FakeFfmpeg {
    // Must stay declared ahead of exe, whose initializer uses it. A new directory for each object
    // also starts the call count afresh.
    dwtest::TempDir dir;
    std::string exe = dir / "ffmpeg";
    explicit FakeFfmpeg(const std::string& codes) {
        std::ofstream(dir / "codes") << codes;
        // The -encoders query leaves before the counter, so "boom 1" is the first real job. If the
        // first -i argument is a file, it is copied to in<call> for the test to inspect. The
        // output is written before the exit code is looked up, so a failing call leaves a file as
        // well.
        std::ofstream(exe)
            << "#!/bin/sh\nD='" << dir.path()
            << "'\nprev=; in=\nfor a; do [ \"$prev\" = -i ] && [ -z \"$in\" ] && in=$a; prev=$a; last=$a; "
               "done\n"
               "case \" $* \" in *\" -encoders \"*) echo ' V....D libx264  H.264'; exit 0;; esac\n"
               "n=$(cat \"$D/n\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$D/n\"\n"
               "[ -f \"$in\" ] && cp \"$in\" \"$D/in$n\"\n"
               "printf '\\000\\000\\000\\001\\011\\000\\000\\001\\145xx' > \"$last\"\n"
               "echo \"boom $n\" >&2\nexit $(sed -n \"${n}p\" \"$D/codes\")\n";
        fs::permissions(exe, fs::perms::owner_all);
        ::setenv("DATEWEAVE_FIXTURE_FFMPEG", exe.c_str(), 1);
    }
    // Runs before the directory member is destroyed, so the hook never points at a script that has
    // been deleted.
    ~FakeFfmpeg() { ::unsetenv("DATEWEAVE_FIXTURE_FFMPEG"); }
};

TEST(FixtureFailures, FailedRunsSayWhatFailedAndLeaveOnlyTheEncodedStream) {
    dwtest::TempDir out;
    const auto when = at("2026-10-16T09:15:58");
    // Turns the outcome into text, so that a call that doesn't throw fails the comparison with "no
    // error". Exceptions of other types pass through and fail the test.
    auto message = [](auto&& f) {
        try {
            f();
        } catch (const dw::RuntimeError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    {
        FakeFfmpeg ff("1\n");
        EXPECT_EQ(message([&] {
                      dw::make_dav(out / "a.dav", when, 1, 25, {352, 288});
                  }),
                  "could not make the H.264 stream: boom 1\n");
        EXPECT_TRUE(fs::exists(out / "a.dav.h264.tmp"));  // kept for a look at what FFmpeg wrote
        EXPECT_FALSE(fs::exists(out / "a.dav"));
    }
    {
        // The encode (call 1) succeeds and the mux (call 2) exits with 3. Unlike after a failed
        // encode, the temporary stream has to be gone.
        FakeFfmpeg ff("0\n3\n");
        EXPECT_EQ(message([&] { dw::make_avchd_mts(out / "b.MTS", when, 1, false); }),
                  "could not mux the .MTS: boom 2\n");
        EXPECT_FALSE(fs::exists(out / "b.MTS.h264.tmp"));
    }
    {
        // The stream the mux gets has the date block right before the IDR slice.
        FakeFfmpeg ff("0\n0\n");
        dw::make_avchd_mts(out / "c.MTS", when, 1, false);
        EXPECT_FALSE(fs::exists(out / "c.MTS.h264.tmp"));
        // in2 is the file handed to call 2, the mux. The fake's stream was delimiter then slice,
        // so the block must have been put between the two; ahead of the delimiter it would belong
        // to the previous access unit.
        EXPECT_EQ(dwtest::file_text(ff.dir / "in2"),
                  std::string("\0\0\0\1\x09", 5) + dw::mdpm_sei(when) + std::string("\0\0\1\x65xx", 6));
    }
    {
        FakeFfmpeg ff("1\n");
        EXPECT_EQ(message([&] { dw::make_gopro_mp4(out / "g.MP4", when, when, 1); }),
                  "could not make the GoPro file: boom 1\n");
        // The temporary metadata file is removed even though FFmpeg failed.
        EXPECT_FALSE(fs::exists(out / "g.MP4.gpmf.tmp"));
    }
}

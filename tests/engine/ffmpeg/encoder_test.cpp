/*
 * Checks how the engine picks a video encoder and which FFmpeg arguments it builds for each one.
 * The fixture tests point DATEWEAVE_FFMPEG_DIR at a scripted ffmpeg and steer it through files:
 * one holds the encoder listing, and one per encoder decides how its test encode ends. Detection
 * then runs against that script, and the tests read back the result, the process-wide cache and
 * the call log. The log grows over a whole test, so a second detection adds to it unless the test
 * empties it first.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/base/constants.h"
#include "engine/base/errors.h"
#include "engine/ffmpeg/encoder.h"
#include "engine/ffmpeg/encoder_detail.h"
#include "engine/ffmpeg/tools.h"
#include "tests/engine/test_util.h"

namespace {

// The temporary stream is closed at the end of the statement, so the text is on disk before a
// script started by the next line reads it. An existing file is replaced.
void write_file(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A fake FFmpeg in a private folder: it logs every call, prints the encoder list of
// encoders.txt, and answers a test encode of encoder E by the file "E": "ok", "sleep N"
// (then ok), or any other text, which it prints on standard error before failing.
struct FakeEncoderFfmpeg : ::testing::Test {
    dwtest::TempDir dir;
    void SetUp() override {
        // The encoder is whatever argument follows "-c:v", wherever that stands. An encoder
        // without a file fails with "Unknown encoder", and the word "silent" fails without
        // printing anything, which tests the case of an error with no text.
        const std::string script = R"(#!/bin/bash
here=$(dirname "$0")
echo "$*" >> "$here/calls.log"
[ "$1" = "-version" ] && { echo "ffmpeg version 6.0 Copyright (c) the FFmpeg developers"; exit 0; }
[ "$2" = "-encoders" ] && { cat "$here/encoders.txt" 2>/dev/null; exit 0; }
enc=""; prev=""
for a in "$@"; do [ "$prev" = "-c:v" ] && enc="$a"; prev="$a"; done
what=$(cat "$here/$enc" 2>/dev/null || echo "Unknown encoder '$enc'")
case "$what" in
  ok) exit 0 ;;
  sleep*) sleep "${what#sleep }"; exit 0 ;;
  silent) exit 1 ;;
  *) printf '%s\n' "$what" >&2; exit 1 ;;
esac
)";
        // One script serves under both names, and it needs the execute bit to be started.
        for (const char* name : {"ffmpeg", "ffprobe"}) {
            write_file(dir / name, script);
            ::chmod((dir / name).c_str(), 0755);
        }
        env.set("DATEWEAVE_FFMPEG_DIR", dir.path());
        // Both caches outlive a test: a tool pair or an encoder remembered earlier would be used
        // instead of the fake.
        dw::TOOLS.clear();
        dw::ENC_CACHE.clear();
    }
    // The fake tools and the choice made with them must not reach the next test.
    void TearDown() override {
        env.restore();
        dw::TOOLS.clear();
        dw::ENC_CACHE.clear();
        dw::ENCODER_TEST_TIMEOUTS = timeouts;
    }
    dwtest::EnvGuard env;
    // Copied when the fixture is built, before a test shortens the limits, so that TearDown can
    // put them back.
    const dw::EncoderTestTimeouts timeouts = dw::ENCODER_TEST_TIMEOUTS;
    // Replaces the listing with one line per name; names are separated by a single space. For
    // "libx264 h264_qsv" the first end is 7 and the next start 8; then no space is found, the end
    // becomes the size 16, and the start 17 ends the loop.
    void list(const std::string& names) {
        std::string text = "Encoders:\n ------\n";
        for (std::size_t at = 0; at < names.size();) {
            const auto end = std::min(names.find(' ', at), names.size());
            text += " V....D " + names.substr(at, end - at) + "            some encoder\n";
            at = end + 1;
        }
        write_file(dir / "encoders.txt", text);
    }
    // Replaces the encoder's earlier behaviour from the next call on.
    void behave(const std::string& encoder, const std::string& what) { write_file(dir / encoder, what); }
    // The encoders tried so far, in order.
    std::string tested() {
        std::string out;
        std::ifstream in(dir / "calls.log");
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find("-c:v ");
            // The 5 is the length of "-c:v ". Version and listing calls lack that option and are
            // skipped, so "-c:v libx264 -preset" adds "libx264," and nothing else does.
            if (at != std::string::npos) out += line.substr(at + 5, line.find(' ', at + 5) - at - 5) + ",";
        }
        return out;
    }
    // Counts version and listing calls too, so an unchanged number means that no process was
    // started at all.
    int calls() {
        int n = 0;
        std::ifstream in(dir / "calls.log");
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
};

}  // namespace

TEST(Encoder, ArgumentsLabelsAndPixelFormats) {
    EXPECT_EQ(dw::video_codec_args("h264_amf", "high"),
              (std::vector<std::string>{"-c:v", "h264_amf", "-quality", "quality", "-rc", "cqp", "-qp_i", "18", "-qp_p",
                                        "20", "-qp_b", "22", "-pix_fmt", "nv12"}));
    // An unknown quality still yields a full argument list, while an unknown encoder, further
    // down, throws.
    const auto nv = dw::video_codec_args("h264_nvenc", "bogus");
    EXPECT_EQ(nv[3], "p3");
    EXPECT_EQ(nv[7], "23");
    EXPECT_EQ(nv.size(), 14u);
    EXPECT_EQ(dw::video_codec_args("libx264", "high"),
              (std::vector<std::string>{"-c:v", "libx264", "-preset", "medium", "-crf", "18", "-profile:v", "high",
                                        "-pix_fmt", "yuv420p"}));
    EXPECT_EQ(dw::video_codec_args("libx264", "standard")[5], "20");
    EXPECT_EQ(dw::video_codec_args("libx264", "small")[3], "veryfast");
    EXPECT_EQ(dw::video_codec_args("libx264", "small")[5], "26");
    EXPECT_EQ(dw::video_codec_args("h264_mf", "small").size(), 12u);
    const auto oh = dw::video_codec_args("libopenh264", "small");
    EXPECT_EQ(oh.size(), 20u);
    EXPECT_EQ(oh[9], "4M");
    EXPECT_EQ(oh[13], "36");
    try {
        dw::video_codec_args("h264_foo", "high");
        FAIL();
    } catch (const dw::ValueError& e) {
        EXPECT_STREQ(e.what(), "unknown encoder 'h264_foo'");
    }
    // The pixel format is the last argument, except for h264_nvenc, where two more follow it: with
    // 14 arguments it sits at index 11.
    for (const char* name : {"libx264", "h264_nvenc", "h264_qsv", "h264_amf", "h264_mf", "libopenh264"})
        EXPECT_EQ(
            dw::video_codec_args(
                name, "high")[dw::video_codec_args(name, "high").size() - (std::string(name) == "h264_nvenc" ? 3 : 1)],
            dw::encoder_pix(name))
            << name;
    EXPECT_EQ(dw::encoder_label(""), "none");
    EXPECT_EQ(dw::encoder_label("h264_qsv"), "Intel GPU (Quick Sync)");
    EXPECT_EQ(dw::encoder_label("libopenh264"), "libopenh264");
    EXPECT_EQ(dw::encoder_label("libx264"), "CPU (x264)");
    EXPECT_EQ(dw::encoder_pix("h264_nvenc"), "yuv420p");
    EXPECT_EQ(dw::encoder_pix("h264_amf"), "nv12");
}

// libx264rgb and h264_nvencx begin with a wanted name, so a plain substring search would accept
// them. A name with nothing in front of it is no match either.
TEST(Encoder, ListingNeedsTheNameAsAWord) {
    EXPECT_TRUE(dw::_is_listed(" V..... libx264   H.264\n", "libx264"));
    EXPECT_FALSE(dw::_is_listed(" V..... libx264rgb  H.264 RGB\n", "libx264"));
    EXPECT_FALSE(dw::_is_listed(" V..... h264_nvencx  x\n", "h264_nvenc"));
    EXPECT_FALSE(dw::_is_listed("libx264 ", "libx264"));
    EXPECT_FALSE(dw::_is_listed("", "libx264"));
}

TEST_F(FakeEncoderFfmpeg, CpuOnlyOneTestThenCached) {
    list("libx264");
    behave("libx264", "ok");
    EXPECT_EQ(dw::detect_encoder(), "libx264");
    EXPECT_EQ(tested(), "libx264,");
    const int before = calls();
    EXPECT_EQ(dw::detect_encoder(), "libx264");
    EXPECT_EQ(calls(), before);  // the second call starts no process
    EXPECT_EQ(dw::ENC_CACHE.get(), "libx264");
}

// The CPU encoder is reached only after all three cards have failed. h264_vaapi is listed but not
// tried.
TEST_F(FakeEncoderFfmpeg, FailingCardsAreTriedInOrderFirst) {
    list("h264_nvenc h264_qsv h264_amf libx264 h264_vaapi");
    behave("h264_nvenc", "Cannot load libcuda.so.1");
    behave("h264_qsv", "unsupported (-3)");
    behave("h264_amf", "no AMF");
    behave("libx264", "ok");
    EXPECT_EQ(dw::detect_encoder(), "libx264");
    EXPECT_EQ(tested(), "h264_nvenc,h264_qsv,h264_amf,libx264,");
}

// A failure without any text still moves on to the next card, and the first success ends the
// search before libx264 is tested.
TEST_F(FakeEncoderFfmpeg, WorkingCardWins) {
    list("h264_nvenc h264_qsv libx264");
    behave("h264_nvenc", "silent");
    behave("h264_qsv", "ok");
    EXPECT_EQ(dw::detect_encoder(), "h264_qsv");
    EXPECT_EQ(tested(), "h264_nvenc,h264_qsv,");
}

TEST_F(FakeEncoderFfmpeg, NoEncoderCarriesTheCpuEncodersWords) {
    list("h264_nvenc libx264");
    behave("h264_nvenc", "card error is dropped");
    behave("libx264", std::string(400, 'x') + "END");
    try {
        dw::detect_encoder();
        FAIL();
    } catch (const dw::NoEncoder& e) {
        // FFmpeg's text is cut to its last 300 characters: of 400 x and END, 297 x and END remain.
        const std::string expected =
            std::string(dw::NO_ENCODER_MESSAGE) + "\n\n(FFmpeg said: " + std::string(297, 'x') + "END)";
        EXPECT_EQ(e.what(), expected);
    }
    // A failure is not remembered, so the next call below tests the encoders again.
    EXPECT_FALSE(dw::ENC_CACHE.get());

    behave("libx264", "silent");
    try {
        dw::detect_encoder();
        FAIL();
    } catch (const dw::NoEncoder& e) {
        EXPECT_EQ(e.what(), dw::NO_ENCODER_MESSAGE);
    }

    // The card's file from above still makes it fail, yet the message speaks of the CPU encoder.
    list("h264_nvenc");  // not listed at all, or an empty listing
    try {
        dw::detect_encoder();
        FAIL();
    } catch (const dw::NoEncoder& e) {
        EXPECT_EQ(e.what(),
                  std::string(dw::NO_ENCODER_MESSAGE) + "\n\n(FFmpeg said: libx264 is not in this FFmpeg build)");
    }
}

TEST_F(FakeEncoderFfmpeg, BusyComputerTimeouts) {
    // The limits of the first and the second test, in seconds. "sleep 2" exceeds both, while
    // "sleep 0.4" misses the first and passes the second.
    dw::ENCODER_TEST_TIMEOUTS = {0.3, 0.6};
    list("libx264");
    behave("libx264", "sleep 2");
    // Two time-outs: used without having passed, and not remembered.
    EXPECT_EQ(dw::detect_encoder(), "libx264");
    EXPECT_FALSE(dw::ENC_CACHE.get());
    EXPECT_EQ(tested(), "libx264,libx264,");
    // A second test that passes is remembered.
    behave("libx264", "sleep 0.4");
    EXPECT_EQ(dw::detect_encoder(), "libx264");
    EXPECT_EQ(dw::ENC_CACHE.get(), "libx264");
    // A timed-out card gets no second test.
    dw::ENC_CACHE.clear();
    list("h264_nvenc libx264");
    behave("h264_nvenc", "sleep 2");
    behave("libx264", "ok");
    // Empties the log, so that the earlier libx264 tries do not show up in tested().
    write_file(dir / "calls.log", "");
    EXPECT_EQ(dw::detect_encoder(), "libx264");
    EXPECT_EQ(tested(), "h264_nvenc,libx264,");
    const auto [ok, msg] = dw::_test_encode(dir / "ffmpeg", "h264_nvenc", 0.3);
    EXPECT_FALSE(ok);
    // The limit is printed in whole seconds, so 0.3 reads as 0.
    EXPECT_EQ(msg, "TIMED OUT after 0 s");
}

// A program that cannot be started gives a failed test with a text, and an empty listing, instead
// of an exception.
TEST_F(FakeEncoderFfmpeg, TestEncodeOfAMissingProgram) {
    const auto [ok, msg] = dw::_test_encode(dir / "nope", "libx264");
    EXPECT_FALSE(ok);
    EXPECT_FALSE(msg.empty());
    EXPECT_EQ(dw::_listed_encoders(dir / "nope"), "");
}

// Uses the FFmpeg that the tool search finds on the machine, so it passes only where libx264 works
// and no graphics card encoder wins before it.
TEST(EncoderReal, DebianFfmpegPicksLibx264) {
    dw::ENC_CACHE.clear();
    EXPECT_EQ(dw::detect_encoder(), "libx264");
    const auto [ok, msg] = dw::cpu_encoder_works();
    EXPECT_TRUE(ok) << msg;
}

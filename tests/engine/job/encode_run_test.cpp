/*
 * Tests the code that runs FFmpeg as a child process and turns its progress lines into callback
 * calls. Apart from the arithmetic table and the last test, a small bash script takes FFmpeg's
 * place, so the test decides its output, exit code and timing. Standard output carries the
 * progress, standard error becomes the returned messages, and the exit code comes back beside
 * them. Runs cut short by a cancel or a throwing callback must end the child quickly and leave the
 * set of live processes empty.
 */
#include <chrono>
#include <fstream>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/base/errors.h"
#include "engine/job/encode_run.h"
#include "engine/job/encode_run_detail.h"
#include "engine/platform/process.h"
#include "tests/engine/test_util.h"

namespace {

struct Call {
    double fraction, left;
    std::string status;
};

// Returns the path of an executable bash script in the test's folder. The temporary stream is
// closed at the end of its statement, so the text is on disk before the script is run.
std::string script(const dwtest::TempDir& dir, const std::string& body) {
    const std::string path = dir / "fake_ffmpeg";
    std::ofstream(path) << "#!/bin/bash\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
}

}  // namespace

TEST(EncodeRun, ProgressArithmetic) {
    struct Case {
        const char* value;
        double duration, elapsed;
        // Fraction done and seconds left. No value means the line gives no progress at all, while
        // -1.0 as the second number means the fraction is known but the time left is not.
        std::optional<std::pair<double, double>> expected;
    };
    for (const Case& c : {
             // 2500000 microseconds of 10 s is 0.25; if a quarter took 30 s, the other three
             // quarters take 30 * 0.75 / 0.25 = 90 s. Values past the end are held at 1.0 and
             // negative ones at 0.0.
             Case{"2500000", 10, 30, std::pair{0.25, 90.0}},
             Case{"20000000", 10, 5, std::pair{1.0, 0.0}},
             Case{"-400", 10, 1, std::pair{0.0, -1.0}},
             Case{"50000", 10, 1, std::pair{0.005, -1.0}},  // the first 1 % has no estimate
             Case{" 100000 ", 10, 1, std::pair{0.01, -1.0}},
             Case{"N/A", 10, 1, std::nullopt},
             Case{"1.5", 10, 1, std::nullopt},
             Case{"2500000", 0, 1, std::nullopt},
             Case{"2500000", -3, 1, std::nullopt},
         }) {
        EXPECT_EQ(dw::_progress_of(c.value, c.duration, c.elapsed), c.expected) << c.value;
    }
}

TEST(EncodeRun, ReportsProgressAndReturnsCodeAndMessages) {
    const dwtest::TempDir dir;
    // With a length of 2 s the numeric lines give 0.25, 0.5 and, held at the end, 1.0. The N/A
    // line gives no call, which is why three calls are expected from four time lines.
    const std::string ffmpeg = script(dir, R"(
pwd > here.txt
echo "frame=1"; echo "out_time_us=N/A"; echo "progress=continue"
echo "out_time_us=500000"; echo "out_time_us=1000000"
echo "out_time_us=4000000"
echo "Something went wrong" >&2
exit 1
)");
    std::vector<Call> calls;
    const auto [code, messages] = dw::_run_ffmpeg(
        {ffmpeg}, 2.0, dir.path(),
        [&](double f, double l, const std::string& s) {
            calls.push_back({f, l, s});
        },
        nullptr, "libx264");
    EXPECT_EQ(code, 1);
    // Just the standard error text is returned; the progress lines on standard output must not be
    // mixed in.
    EXPECT_EQ(messages, "Something went wrong\n");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_DOUBLE_EQ(calls[0].fraction, 0.25);
    EXPECT_DOUBLE_EQ(calls[1].fraction, 0.5);
    EXPECT_DOUBLE_EQ(calls[2].fraction, 1.0);
    EXPECT_EQ(calls[2].left, 0.0);
    EXPECT_EQ(calls[0].status, "Encoding with CPU (x264)");
    std::ifstream here(dir / "here.txt");
    std::string cwd;
    std::getline(here, cwd);
    EXPECT_EQ(cwd, dir.path());  // FFmpeg runs in the work folder
    EXPECT_EQ(dw::live_set_size(), 0u);
}

TEST(EncodeRun, NoDurationNoProgressCalls) {
    const dwtest::TempDir dir;
    // Without a length there is nothing to divide by, so a valid time line must still cause no
    // call.
    const std::string ffmpeg = script(dir, "echo out_time_us=1000000\nexit 0\n");
    int calls = 0;
    const auto [code, messages] = dw::_run_ffmpeg(
        {ffmpeg}, 0.0, dir.path(), [&](double, double, const std::string&) { ++calls; }, nullptr, "x");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(messages, "");
}

// Only the end of a huge message log is kept; the kept part starts at a whole
// character even when the cut falls inside one.
TEST(EncodeRun, KeptMessagesStartAtAWholeCharacter) {
    const dwtest::TempDir dir;
    // 2^21 two-byte characters (4 MiB) and one more byte: the last 4 MiB begin inside "é".
    const std::string ffmpeg = script(dir, "{ yes é | tr -d '\\n' | head -c 4194304; printf x; } >&2\nexit 1\n");
    const auto [code, messages] = dw::_run_ffmpeg({ffmpeg}, 0.0, dir.path(), nullptr, nullptr, "x");
    EXPECT_EQ(code, 1);
    std::string expected;
    // The log is 4194305 bytes, one more than is kept. Dropping the first byte leaves the second
    // half of an "é", which has to go too, so 2^21 - 1 whole characters and the "x" remain.
    for (int i = 0; i < (1 << 21) - 1; ++i) expected += "é";
    // A plain truth check, because an equality check would print both 4 MiB strings on failure.
    EXPECT_TRUE(messages == expected + "x") << messages.substr(0, 12);
}

TEST(EncodeRun, CancelKillsASilentFfmpegQuickly) {
    const dwtest::TempDir dir;
    // After one line the script is silent, so a reader that waits for more output would not notice
    // the cancel. With exec the sleep takes over the shell's process, and killing that one process
    // ends it.
    const std::string ffmpeg = script(dir, "echo out_time_us=1000\nexec sleep 30\n");
    dw::CancelEvent cancel;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel.set();
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(dw::_run_ffmpeg({ffmpeg}, 10, dir.path(), nullptr, &cancel, "libx264"), dw::Cancelled);
    setter.join();
    // The cancel comes after 0.3 s, which leaves about 0.7 s to kill and collect the child.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0);
    EXPECT_EQ(dw::live_set_size(), 0u);
    EXPECT_TRUE(dw::live_processes().empty());
}

TEST(EncodeRun, ACallbackThatThrowsEndsTheRun) {
    const dwtest::TempDir dir;
    const std::string ffmpeg = script(dir, "echo out_time_us=1000000\nexec sleep 30\n");
    const auto t0 = std::chrono::steady_clock::now();
    // The first progress line makes the callback throw. The exception must reach the caller
    // unchanged in type, and the child must be ended instead of being waited on for 30 s.
    EXPECT_THROW(dw::_run_ffmpeg(
                     {ffmpeg}, 10, dir.path(),
                     [](double, double, const std::string&) { throw dw::RuntimeError("stop"); }, nullptr, "libx264"),
                 dw::RuntimeError);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
    EXPECT_EQ(dw::live_set_size(), 0u);
}

TEST(EncodeRun, RealFfmpegProgress) {
    const dwtest::TempDir dir;
    std::vector<Call> calls;
    // The length passed on, 2.0, matches d=2 in the test source. The output name is relative, so
    // the file lands in the work folder given as the third argument.
    const auto [code, messages] = dw::_run_ffmpeg(
        {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-progress", "pipe:1", "-nostats", "-f", "lavfi",
         "-i", "testsrc2=s=160x120:r=25:d=2", "-c:v", "libx264", "-preset", "ultrafast", "-y", "out.mp4"},
        2.0, dir.path(),
        [&](double f, double l, const std::string& s) {
            calls.push_back({f, l, s});
        },
        nullptr, "libx264");
    EXPECT_EQ(code, 0) << messages;
    ASSERT_FALSE(calls.empty());
    // Fractions may repeat but must not go backwards.
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_GE(calls[i].fraction, calls[i - 1].fraction);
    EXPECT_GT(calls.back().fraction, 0.9);
    std::ifstream out(dir / "out.mp4");
    EXPECT_TRUE(out.good());
}

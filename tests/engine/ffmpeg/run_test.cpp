/*
 * Runs real shell commands through dw::_run and checks what its callers rely on: the exit code,
 * the decoded text of both streams, the time limit, cancelling and a failed start. Several tests
 * count the open descriptors first and call expect_clean at the end, so a leftover child, live-set
 * entry or descriptor fails them. The live set is shared by the whole process, which lets one test
 * kill the running child from a second thread.
 */
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include <gtest/gtest.h>

#include "engine/stamp_engine.h"
#include "tests/engine/child_helpers.h"
#include "tests/engine/test_util.h"

using namespace std::chrono_literals;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// After a run: no child of any kind, nothing left in the live set, no descriptor
// (and so no output file) left open.
void expect_clean(std::size_t fds_before) {
    // The count must be taken before the run and is compared exactly, so a descriptor the test
    // itself opens in between would fail here too.
    EXPECT_TRUE(dwtest::has_no_children());
    EXPECT_EQ(dw::live_set_size(), 0u);
    EXPECT_EQ(dwtest::own_fd_count(), fds_before);
}

}  // namespace

TEST(RunResult, ReturnsCodeAndBothOutputsDecoded) {
    struct Case {
        std::string script;
        int code;
        std::string out, err;
    };
    // Only the pair CR LF becomes a newline; a lone CR stays. So "\r\r\n\n" keeps its first CR and
    // gives "\r\n\n". A child ended by a signal reports the negative signal number, here -9.
    const std::vector<Case> cases{
        {"printf 'a\\r\\nb\\rc'; printf 'oops\\r\\n' >&2; exit 1", 1, "a\nb\rc", "oops\n"},
        {"printf '\\377ok\\342\\202'", 0, "\xEF\xBF\xBDok\xEF\xBF\xBD", ""},
        {"printf '\\r\\r\\n\\n'", 0, "\r\n\n", ""},
        {"kill -9 $$", -SIGKILL, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const dw::Result r = dw::_run({"sh", "-c", c.script}, 10);
        EXPECT_EQ(r.returncode, c.code);
        EXPECT_EQ(r.stdout, c.out);
        EXPECT_EQ(r.stderr, c.err);
    }
}

TEST(RunDecoding, InvalidSequencesBecomeOneReplacementEach) {
    const std::string R = "\xEF\xBF\xBD";
    // Bytes that could begin a valid character share one replacement, as e2 82 does. ed can never
    // be followed by a0, so in ed a0 80 each byte gets its own. The "(" after e2 is ordinary text
    // and must survive.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"\xff", R},
        {"\xe2\x82", R},              // cut-off three-byte sequence
        {"\xed\xa0\x80", R + R + R},  // encoded surrogate
        {"\xf0\x9f\x98", R},          // cut-off four-byte sequence
        {"\xe2(\xa1", R + "(" + R},
        {"\xc0\xaf", R + R},                  // over-long
        {"\xe0\x80\xaf", R + R + R},          // over-long
        {"\xf4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
        {"a\xf0\x9f\x98\x80"
         "b",
         "a\xf0\x9f\x98\x80"
         "b"},
        {"x\r\ny\r", "x\ny\r"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(dw::decode_tool_output(in), out) << in;
}

TEST(RunOutput, LargeOutputOnBothStreamsNeverBlocks) {
    // Each stream gets far more than a pipe holds, output first and errors after. A runner that
    // read the error stream to its end first would wait forever for a child blocked on its output.
    const dw::Result r = dw::_run(
        {"sh", "-c", "head -c 3000000 /dev/zero | tr '\\0' o; head -c 2000000 /dev/zero | tr '\\0' e >&2"}, 30);
    EXPECT_EQ(r.returncode, 0);
    EXPECT_EQ(r.stdout.size(), 3000000u);
    EXPECT_EQ(r.stderr.size(), 2000000u);
}

TEST(RunOutput, WorkingFolderIsTheChildsOnly) {
    const dwtest::TempDir t;
    // The space shows that the path reaches the child whole, not split into words.
    const std::string dir = t / "with space";
    std::filesystem::create_directory(dir);
    const auto here = std::filesystem::current_path();
    EXPECT_EQ(dw::_run({"pwd"}, 10, dir).stdout, dir + "\n");
    EXPECT_EQ(std::filesystem::current_path(), here);
    EXPECT_EQ(dw::_run({"pwd"}, 10).stdout, here.string() + "\n");
}

TEST(RunTimeout, KillsTheChildAndRaisesWithCommandAndLimit) {
    const std::size_t fds = dwtest::own_fd_count();
    const auto t0 = std::chrono::steady_clock::now();
    try {
        dw::_run({"sleep", "5"}, 0.3);
        FAIL() << "no time-out";
    } catch (const dw::TimeoutExpired& e) {
        EXPECT_EQ(e.cmd(), (std::vector<std::string>{"sleep", "5"}));
        EXPECT_EQ(e.timeout(), 0.3);
    }
    const double took = seconds_since(t0);
    // The lower bound shows the limit was not cut short, the upper one that the 5-second child was
    // killed and not waited for.
    EXPECT_GE(took, 0.3);
    EXPECT_LT(took, 1.5);
    expect_clean(fds);
}

TEST(RunTimeout, ZeroMeansNoLimit) { EXPECT_EQ(dw::_run({"sleep", "0.3"}, 0).returncode, 0); }

// An event that is already set does not stop the child from being started, and one that ends
// quickly still delivers its result.
TEST(RunCancel, PresetEventLetsAQuickChildFinish) {
    dw::CancelEvent cancel;
    cancel.set();
    const dw::Result r = dw::_run({"sh", "-c", "echo done"}, 10, std::nullopt, &cancel);
    EXPECT_EQ(r.stdout, "done\n");
}

TEST(RunCancel, EventEndsALongChild) {
    for (bool preset : {true, false}) {
        SCOPED_TRACE(preset ? "set before the run" : "set during the run");
        const std::size_t fds = dwtest::own_fd_count();
        dw::CancelEvent cancel;
        if (preset) cancel.set();
        std::thread setter([&] {
            if (preset) return;
            std::this_thread::sleep_for(200ms);
            cancel.set();
        });
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_THROW(dw::_run({"sleep", "5"}, 30, std::nullopt, &cancel), dw::Cancelled);
        EXPECT_LT(seconds_since(t0), 1.5);
        // Joined before the event goes out of scope, because the thread uses it; a thread still
        // joinable when destroyed would end the program.
        setter.join();
        expect_clean(fds);
    }
}

TEST(RunKilledFromOutside, ReturnsTheKilledStatusAsAResult) {
    std::thread closer([] {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // Waits until the child is in the live set, since a kill before that would hit nothing.
        // The deadline keeps the thread from looping forever if no child appears.
        while (dw::live_processes().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        dw::kill_all_children();
    });
    // exec puts sleep in the shell's place, so killing that one process also closes the output
    // pipes.
    const dw::Result r = dw::_run({"sh", "-c", "echo started; exec sleep 5"}, 30);
    closer.join();
    EXPECT_EQ(r.returncode, -SIGKILL);
    EXPECT_EQ(dw::live_set_size(), 0u);
}

// A program that cannot be started is an exception, unlike a failing exit code, which comes back
// in the result.
TEST(RunStartError, MissingProgramRaisesAndLeavesNothing) {
    const std::size_t fds = dwtest::own_fd_count();
    EXPECT_THROW(dw::_run({"/nonexistent/ffmpeg", "-version"}, 5), dw::FileNotFound);
    expect_clean(fds);
}

/*
 * Runs the engine's child-process layer against real programs such as sleep, sh and printf:
 * starting, waiting, killing, reading pipes, the set of live children and the parent-death signal.
 * Typically a test starts a child with _popen, waits for it or kills it, and then hands it to
 * _forget. That last step matters, because the live set and the job counters belong to the whole
 * test process, and one test expects the set to be empty when it starts. Two tests watch a
 * grandchild instead, through a driver program started by start_helper.
 */
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/stamp_engine.h"
#include "tests/engine/child_helpers.h"
#include "tests/engine/test_util.h"

using namespace std::chrono_literals;

namespace {

// The helper and the `sleep` it started; a sleep still running at the end is killed,
// so a failing test leaves nothing behind.
struct Helper {
    dw::ChildPtr helper;
    // -1 means no sleeper is known. The destructor must test for a positive value before it
    // signals, since kill(-1, SIGKILL) would reach every process this user may signal.
    pid_t sleeper = -1;
    Helper() = default;
    // The source gives up its pid, so its destructor does not kill the sleep that now belongs to
    // the new object.
    Helper(Helper&& o) noexcept : helper(std::move(o.helper)), sleeper(std::exchange(o.sleeper, -1)) {}
    ~Helper() {
        if (sleeper > 0 && !dwtest::process_ended(sleeper)) ::kill(sleeper, SIGKILL);
        if (helper) dw::_forget(helper);
    }
};

// A file that cannot be opened gives an empty line rather than an error, so polling a /proc entry
// whose process has gone just runs on to the caller's deadline.
std::string first_line_of(const std::string& path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
}

std::string comm_of(pid_t pid) { return first_line_of("/proc/" + std::to_string(pid) + "/comm"); }

// The test driver starts `sleep 30` (through the layer, or plainly) and reports its pid.
Helper start_helper(bool plain) {
    std::vector<std::string> cmd{DW_CLI_PATH, "spawn-and-wait"};
    if (plain) cmd.push_back("--plain");
    cmd.insert(cmd.end(), {"--", "sleep", "30"});
    dw::PopenOptions options;
    options.stdout = dw::Stream::pipe();
    Helper h;
    h.helper = dw::_popen(cmd, options);
    const std::string line = dwtest::read_line(h.helper->stdout_fd(), 10s);
    // Output that is not a number gives -1, which skips the loop below and lets the caller's
    // ASSERT_GT stop the test.
    h.sleeper = static_cast<pid_t>(dw::parse_int(line).value_or(-1));
    // A plain fork prints the pid before the child has replaced itself with sleep.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The kernel changes comm at exec, so the name sleep shows that the replacement has happened.
    // Reaching the deadline is not reported here; the callers check comm_of again themselves.
    while (h.sleeper > 0 && comm_of(h.sleeper) != "sleep" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    return h;
}

}  // namespace

// The program dies by SIGKILL (no chance to clean up): its child must die with it.
TEST(ProcessKillOnClose, ChildDiesWhenItsParentIsKilled) {
    Helper h = start_helper(false);
    ASSERT_GT(h.sleeper, 0);
    ASSERT_EQ(comm_of(h.sleeper), "sleep");
    ASSERT_FALSE(dwtest::process_ended(h.sleeper));

    h.helper->kill();
    // An end by signal is returned as the negative signal number, here -9. The sleep is not a
    // child of this process, so its end has to be polled for, and one second is far below the 30
    // it would run by itself.
    EXPECT_EQ(h.helper->wait(), -SIGKILL);
    EXPECT_TRUE(dwtest::wait_until_ended(h.sleeper, 1000ms)) << "sleep " << h.sleeper << " outlived its parent";
}

// Control: the same helper starting its child with a plain fork and exec leaves it running.
TEST(ProcessKillOnClose, PlainForkExecChildSurvivesItsParent) {
    Helper h = start_helper(true);
    ASSERT_GT(h.sleeper, 0);
    ASSERT_EQ(comm_of(h.sleeper), "sleep");

    h.helper->kill();
    h.helper->wait();
    EXPECT_FALSE(dwtest::wait_until_ended(h.sleeper, 500ms));
}

TEST(ProcessStart, ChildHasOnlyItsThreeStandardStreams) {
    // Descriptors the program holds without close-on-exec must still not reach the child.
    const int stray = ::open("/dev/null", O_RDONLY);
    int stray_pipe[2];
    // pipe() sets no close-on-exec flag, so both ends would pass through an exec unless the layer
    // closes them.
    ASSERT_EQ(::pipe(stray_pipe), 0);

    dw::PopenOptions options;
    options.stdout = dw::Stream::pipe();
    options.stderr = dw::Stream::pipe();
    // Five seconds of sleep outlast the three-second polling limit below, so /proc still has the
    // child when its descriptors are read.
    const dw::ChildPtr child = dw::_popen({"sleep", "5"}, options);
    // The dynamic loader and the start-up of `sleep` open files for a moment; look once
    // it sleeps, when only what it was given is left.
    const std::string wchan = "/proc/" + std::to_string(child->pid()) + "/wchan";
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    // wchan names the kernel function a process is waiting in; for a sleeping process that name
    // contains nanosleep.
    while (first_line_of(wchan).find("nanosleep") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(dwtest::open_fds(child->pid()), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(child->pid()) + "/fd/0"), "/dev/null");
    child->kill();
    child->wait();
    dw::_forget(child);
    ::close(stray);
    ::close(stray_pipe[0]);
    ::close(stray_pipe[1]);
}

TEST(ProcessStart, ArgumentsArriveUnchanged) {
    const std::vector<std::string> hostile{
        "two words", "\"double\"", "'single'", "a;b",   "; rm -rf /nonexistent", "$(echo injected)", "`id`",
        "-rf",       "--version",  "*",        "$HOME", "back\\slash",           "line\nbreak",      "",
        "tab\there", "über",       "|&><",
    };
    // printf repeats its format until the arguments run out, so each one comes back followed by a
    // NUL. No argument can contain that byte, which keeps embedded newlines intact and makes the
    // empty argument visible as two NULs in a row.
    std::vector<std::string> cmd{"printf", "%s\\0"};
    cmd.insert(cmd.end(), hostile.begin(), hostile.end());
    const dw::Result r = dw::_run(cmd, 10);
    ASSERT_EQ(r.returncode, 0) << r.stderr;
    std::vector<std::string> got;
    std::string cur;
    for (char c : r.stdout) {
        if (c == '\0') {
            got.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    EXPECT_EQ(got, hostile);
}

TEST(ProcessStart, EnvironmentEntriesAreAddedForThatChildOnly) {
    dw::PopenOptions options;
    options.stdout = dw::Stream::pipe();
    options.env = {"DW_TEST_VALUE=a b;$(x)", "HOME=/nowhere"};
    const dw::ChildPtr child = dw::_popen({"sh", "-c", "printf '%s|%s' \"$DW_TEST_VALUE\" \"$HOME\""}, options);
    // The child's shell expands the variable once and does not run the $(x) inside its value, so
    // the text must come back as it was set.
    EXPECT_EQ(dwtest::read_to_end(child->stdout_fd()), "a b;$(x)|/nowhere");
    child->wait();
    dw::_forget(child);
    EXPECT_EQ(std::getenv("DW_TEST_VALUE"), nullptr);
}

TEST(ProcessStart, FailuresRaiseTheStartErrorAndLeaveNothingBehind) {
    const dwtest::TempDir t;
    dwtest::write_script(t / "not_executable", "exit 0", 0644);
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> cwd;
        bool not_found;
        int err;
        std::string text;
    };
    // A missing working folder gives the same ENOENT as a missing program, so the last case
    // requires the message to name the folder. A folder given as the program fails with EACCES,
    // like a file without the execute bit.
    const std::vector<Case> cases{
        {{t / "missing"}, {}, true, ENOENT, "Cannot start " + (t / "missing") + ": the program does not exist."},
        {{"dw-no-such-program-anywhere"}, {}, true, ENOENT, "Cannot start dw-no-such-program-anywhere:"},
        {{t / "not_executable"}, {}, false, EACCES, "Cannot start " + (t / "not_executable") + ": Permission denied."},
        {{t.path()}, {}, false, EACCES, "Cannot start " + t.path() + ": Permission denied."},
        {{"true"}, t / "gone", true, ENOENT, "the working folder " + (t / "gone") + " does not exist."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const std::size_t live_before = dw::live_set_size();
        dw::PopenOptions options;
        options.cwd = c.cwd;
        try {
            dw::_popen(c.args, options);
            ADD_FAILURE() << "started";
        } catch (const dw::OSError& e) {
            // FileNotFound arrives here through its base OSError, so the cast tells them apart: a
            // missing program or folder must give the narrower type, a refused permission must
            // not.
            EXPECT_EQ(dynamic_cast<const dw::FileNotFound*>(&e) != nullptr, c.not_found) << e.what();
            EXPECT_EQ(e.error_number(), c.err);
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        }
        EXPECT_EQ(dw::live_set_size(), live_before);
        EXPECT_TRUE(dwtest::has_no_children());
    }
}

TEST(ChildWait, TimeOutLeavesTheChildRunningUntilKilled) {
    const dw::ChildPtr child = dw::_popen({"sleep", "5"});
    EXPECT_THROW(child->wait(0.05), dw::TimeoutExpired);
    EXPECT_TRUE(child->running());
    EXPECT_FALSE(child->returncode());
    child->kill();
    EXPECT_EQ(child->wait(), -SIGKILL);
    EXPECT_FALSE(child->running());
    child->kill();  // ended and collected: a second kill does nothing
    dw::_forget(child);
    EXPECT_TRUE(dwtest::has_no_children());
}

TEST(ChildWait, ExitCodeIsRecorded) {
    const dw::ChildPtr child = dw::_popen({"sh", "-c", "exit 7"});
    EXPECT_EQ(child->wait(5), 7);
    EXPECT_EQ(child->returncode(), 7);
    dw::_forget(child);
}

TEST(ChildWait, DroppedRunningChildIsKilledAndCollected) {
    pid_t pid;
    {
        const dw::ChildPtr child = dw::_popen({"sleep", "30"});
        pid = child->pid();
        dw::_forget(child);
    }
    // Checked without polling: the kill and the collection must be complete by the time the block
    // ends.
    EXPECT_TRUE(dwtest::process_ended(pid));
    EXPECT_TRUE(dwtest::has_no_children());
}

// The progress of an encode is read while the child runs.
TEST(ChildPipe, OutputArrivesWhileTheChildRuns) {
    dw::PopenOptions options;
    options.stdout = dw::Stream::pipe();
    options.stderr = dw::Stream::pipe();
    const dw::ChildPtr child = dw::_popen({"sh", "-c", "echo one; echo warn >&2; sleep 0.3; echo two"}, options);
    EXPECT_EQ(dwtest::read_line(child->stdout_fd(), 5s), "one");
    EXPECT_TRUE(child->running());
    EXPECT_EQ(dwtest::read_line(child->stderr_fd(), 5s), "warn");
    EXPECT_EQ(dwtest::read_to_end(child->stdout_fd()), "two\n");
    EXPECT_EQ(child->wait(5), 0);
    child->close_pipes();
    EXPECT_EQ(child->stdout_fd(), -1);
    dw::_forget(child);
}

TEST(ChildLiveSet, KillAllEndsEveryRunningChildAndItsOwnerForgetsIt) {
    const std::size_t before = dw::live_set_size();
    // Sized in advance so that each thread writes its own element and the vector never moves; the
    // joins below come before the codes are read.
    std::vector<int> codes(2, 0);
    std::vector<std::thread> owners;
    for (int i = 0; i < 2; ++i)
        owners.emplace_back([&codes, i] {
            // Each owner waits on the child it started, on its own thread.
            const dw::ChildPtr child = dw::_popen({"sleep", "30"});
            codes[i] = child->wait();
            dw::_forget(child);
        });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Both children must be listed before the kill. One started later would miss it, and its owner
    // would keep join waiting for the full 30 seconds.
    while (dw::live_processes().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(dw::live_processes().size(), 2u);
    dw::kill_all_children();
    for (auto& t : owners) t.join();
    EXPECT_EQ(codes, (std::vector<int>{-SIGKILL, -SIGKILL}));
    EXPECT_EQ(dw::live_set_size(), before);
    EXPECT_TRUE(dwtest::has_no_children());
}

TEST(ChildLiveSet, EndedChildIsNotListedUntilForgottenAndForgetIsIdempotent) {
    dw::kill_all_children();  // an empty set: nothing happens
    const dw::ChildPtr done = dw::_popen({"true"});
    done->wait();
    // live_set_size counts a child until it is forgotten, while live_processes leaves out one that
    // has ended. The absolute sizes need earlier tests in this process to have forgotten their
    // children.
    EXPECT_EQ(dw::live_set_size(), 1u);
    EXPECT_TRUE(dw::live_processes().empty());
    // The ended child must be passed over: its code stays 0 and does not turn into -9.
    dw::kill_all_children();
    EXPECT_EQ(done->returncode(), 0);
    dw::_forget(done);
    dw::_forget(done);
    EXPECT_EQ(dw::live_set_size(), 0u);
}

TEST(JobProtection, EveryChildHasTheParentDeathSignal) {
    const dw::ChildPtr child = dw::_popen({"true"});
    EXPECT_TRUE(child->has_death_signal());
    EXPECT_TRUE(dw::_job().contains(*child));
    child->wait();
    dw::_forget(child);
    EXPECT_TRUE(dw::job_active());
    EXPECT_EQ(dw::job_failures(), 0);
}

// Starts a and b while the signal is refused and c after the refusal is lifted, which gives two
// failures; job_active stays false although c has its signal. These counters are process-wide, so
// the check runs in a process of its own, or EveryChildHasTheParentDeathSignal could fail after
// it.
[[noreturn]] static void refused_signal_is_counted() {
    dw::simulate_death_signal_refusal(EPERM);
    const dw::ChildPtr a = dw::_popen({"sh", "-c", "exit 4"});
    const dw::ChildPtr b = dw::_popen({"true"});
    dw::simulate_death_signal_refusal(0);
    const dw::ChildPtr c = dw::_popen({"true"});
    const bool ok = a->wait() == 4 && !a->has_death_signal() && !dw::_job().contains(*b) && c->has_death_signal() &&
                    dw::job_failures() == 2 && dw::_job().last_error == EPERM && !dw::job_active();
    b->wait();
    c->wait();
    std::_Exit(ok ? 0 : 1);
}

TEST(JobProtection, RefusedSignalIsCountedAndTheChildStillRuns) {
    EXPECT_EXIT(refused_signal_is_counted(), ::testing::ExitedWithCode(0), "");
}

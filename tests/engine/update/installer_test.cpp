/*
 * Exercises the hand-over to an installer from start to end: the file is locked and hashed again,
 * started from the lock's descriptor, watched through its log, and then left to finish or called
 * off. The tests that start one pass the lock from lock_and_verify to spawn_installer, while a
 * WaitedProgram plays the program whose exit the installer waits for. They look for the waiting
 * line in the log before they release that program or cancel, since only then is the installer
 * known to be up. The choice of start flags is tested with a fake start function, so no process is
 * made there.
 */
#include "engine/update/installer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/base/errors.h"
#include "engine/update/manifest.h"
#include "tests/engine/child_helpers.h"
#include "tests/engine/update/standin_util.h"

namespace fs = std::filesystem;
using dwtest::StandinAttempt;
using dwtest::WaitedProgram;

namespace {

std::string upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Turns the outcome of lock_and_verify into text whose prefix names the exception type, so one
// string comparison checks both type and message. The returned lock is a discarded temporary that
// ends with the statement, so a call that is accepted does not hold off the next one. Other
// exception types pass through and fail the test.
std::string rejection(const std::string& path, const std::string& sha) {
    try {
        dw::lock_and_verify(path, sha);
    } catch (const dw::UpdateRejected& e) {
        return std::string("UpdateRejected: ") + e.what();
    } catch (const dw::OSError& e) {
        return std::string("OSError: ") + e.what();
    }
    return "accepted";
}

// ---- lock and re-hash --------------------------------------------------------------

TEST(InstallerLock, AcceptsOnlyTheVerifiedBytes) {
    StandinAttempt a;
    const std::string changed = std::string("UpdateRejected: ") + std::string(dw::INSTALLER_CHANGED);
    EXPECT_EQ(rejection(a.installer, a.sha), "accepted");
    EXPECT_EQ(rejection(a.installer, upper(a.sha)), "accepted");  // compared in lower case
    EXPECT_EQ(rejection(a.installer, ""), changed);               // no digest never matches
    EXPECT_EQ(rejection(a.installer, std::string(64, '0')), changed);
    // The first 63 digits are right and only the last is missing, so a comparison by prefix would
    // wrongly accept this.
    EXPECT_EQ(rejection(a.installer, a.sha.substr(0, 63)), changed);
}

// The right digest is passed for each path, and the link even leads to the right bytes. The
// refusal therefore has to come from opening the path, before the content matters.
TEST(InstallerLock, RefusesWhatItCannotOpenExclusively) {
    StandinAttempt a;
    fs::create_directory(a.dir + "/folder");
    fs::create_symlink(a.installer, a.dir + "/link.exe");
    for (const std::string& path : {a.dir + "/missing.exe", a.dir + "/folder", a.dir + "/link.exe"}) {
        const std::string r = rejection(path, a.sha);
        // rfind with position 0 can match only at the start, so this is a "starts with" test. The
        // rest of the message is left open because it differs by path.
        EXPECT_EQ(r.rfind("OSError: could not open the installer exclusively", 0), 0u) << path << ": " << r;
    }
}

TEST(InstallerLock, RefusesAnInstallerOpenForWritingInAnotherProcess) {
    StandinAttempt a;
    {
        // The writer is another process; this process lets go of its own descriptor.
        dw::UniqueFd w(::open(a.installer.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        ASSERT_TRUE(w);
        dw::PopenOptions o;
        o.stdout = dw::Stream::to_fd(w.get());
        // The child holds the installer open for writing simply by having it as its stdout, for as
        // long as the child lives.
        WaitedProgram writer(o);
        // Without this the test could pass because of the descriptor in this very process, and
        // would prove nothing about other processes.
        w.reset();
        const std::string r = rejection(a.installer, a.sha);
        EXPECT_EQ(r.rfind("OSError: could not open the installer exclusively", 0), 0u) << r;
    }
    // Leaving the block ended the writer. Acceptance now shows that the refusal was temporary and
    // also that nothing was appended, since the digest still matches.
    EXPECT_EQ(rejection(a.installer, a.sha), "accepted");
}

// The two installers are separate files with equal bytes, in sibling folders under a.base. A lock
// on the file alone would let both through, so the refusal has to come from something the attempts
// under one base share.
TEST(InstallerLock, OneHandOverAtATimePerUpdateFolder) {
    StandinAttempt a;
    const std::string other_dir = a.base / "u_second";
    fs::create_directory(other_dir);
    fs::copy_file(a.installer, other_dir + "/Date_Weave_Setup_1.3.0.exe");
    {
        dw::InstallerLock first = dw::lock_and_verify(a.installer, a.sha);
        const std::string r = rejection(other_dir + "/Date_Weave_Setup_1.3.0.exe", a.sha);
        EXPECT_EQ(r, "OSError: could not open the installer exclusively: " + other_dir +
                         "/Date_Weave_Setup_1.3.0.exe (another update is being handed over)");
        // Another process (a second instance of the program) is held off the same way.
        const std::string out =
            dwtest::shell_output(dwtest::shell_quote(DW_CLI_PATH) + " start-update " +
                                 dwtest::shell_quote(other_dir + "/Date_Weave_Setup_1.3.0.exe") + " " + a.sha +
                                 " 1.3.0 --wait 1 --pending-dir " + dwtest::shell_quote(a.base.path()));
        EXPECT_NE(out.find("\"text\":\"the downloaded installer could not be opened\""), std::string::npos) << out;
        // A started installer would have created this log, so its absence shows that the command
        // stopped before the start.
        EXPECT_FALSE(fs::exists(other_dir + "/dateweave_iss.log"));
        // Released by hand while the object still exists: close() itself has to give up the shared
        // hold, as the acceptance below confirms.
        first.close();
    }
    EXPECT_EQ(rejection(other_dir + "/Date_Weave_Setup_1.3.0.exe", a.sha), "accepted");
}

TEST(InstallerLock, WhatStartsIsWhatWasHashedEvenWhenTheFileChangesLater) {
    StandinAttempt a;
    WaitedProgram program;
    dw::InstallerLock lock = dw::lock_and_verify(a.installer, a.sha);
    ASSERT_TRUE(lock.is_open());
    // Another writer replaces the file's bytes after the check.
    { std::ofstream(a.installer, std::ios::binary | std::ios::trunc) << "#!/bin/sh\necho swapped > swapped.txt\n"; }
    // A descriptor this program leaves inheritable must still not reach the installer.
    const int leak = ::open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 are expected in the installer anyway. Only a number from 3 upwards would
    // show up as an extra entry in its "fds" line if it leaked.
    ASSERT_GE(leak, 3);
    // The path passed here now leads to the swapped shell script. Only a start through the lock's
    // descriptor still runs the verified program.
    dw::StartedPtr p = dw::spawn_installer(lock, a.installer, a.iss_log, program.pid(), a.cancel);
    ::close(leak);
    ASSERT_TRUE(dwtest::eventually([&] { return a.log().find("to close") != std::string::npos; }));
    const std::string log = a.log();
    // The newlines on both sides make this an exact match of the line: "fds 0 1 2 5" would not
    // pass.
    EXPECT_NE(log.find("\nfds 0 1 2\n"), std::string::npos) << log;
    EXPECT_NE(log.find("self sha256 " + a.sha), std::string::npos) << log;
    // Its own session and group: no hang-up or group signal of ours reaches it.
    const std::string session = "session " + std::to_string(p->pid()) + " pid " + std::to_string(p->pid());
    EXPECT_NE(log.find(session), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(a.dir + "/swapped.txt"));
    program.release();
    ASSERT_TRUE(dwtest::eventually([&] { return p->poll().has_value(); }));
    // This polls again after the exit was already reported once, so the exit code must stay
    // available and not be handed out a single time.
    EXPECT_EQ(*p->poll(), 0);
    EXPECT_TRUE(a.installed());
}

// ---- command line and start ----------------------------------------------------------

TEST(InstallerArgs, NineItemsNothingQuoted) {
    // The folder name holds a space on purpose. Each switch is one list element that reaches the
    // program whole, so quotes would become part of the path.
    const auto args = dw::installer_args("/home/a b/u_x/Date_Weave_Setup_1.3.0.exe", "/home/a b/u_x/dateweave_iss.log",
                                         1234, "/home/a b/u_x/cancel");
    const std::vector<std::string> want = {"/home/a b/u_x/Date_Weave_Setup_1.3.0.exe",
                                           "/SILENT",
                                           "/SUPPRESSMSGBOXES",
                                           "/NORESTART",
                                           "/NOCANCEL",
                                           "/LOG=/home/a b/u_x/dateweave_iss.log",
                                           "/DWWAITPID=1234",
                                           "/DWRELAUNCH=1",
                                           "/DWCANCEL=/home/a b/u_x/cancel"};
    EXPECT_EQ(args, want);
}

// Keeps copies of what one call of the start function received, so the arguments and settings can
// be compared after spawn_installer has returned.
struct StartCall {
    std::vector<std::string> args;
    dw::StartSettings settings;
};

// Stands for a process that never ends: poll stays empty and terminate does nothing. The fixed pid
// lets the test see that spawn_installer returns the very object the start function made.
class FakeProcess : public dw::StartedProcess {
public:
    long long pid() const override { return 424242; }
    std::optional<int> poll() override { return std::nullopt; }
    void terminate() override {}
};

TEST(SpawnInstaller, BreakAwayOnlyWhenNeededAndRetriedWithout) {
    StandinAttempt a;
    dw::InstallerLock lock = dw::lock_and_verify(a.installer, a.sha);
    // One row is one spawn: whether break-away is needed (empty leaves the decision to
    // spawn_installer), whether the first start is refused, and the flags and notes expected.
    // 0x1000200 is 0x200 with one bit added for break-away. In the last row the flags go
    // 0x1000200, then 0x200, so the retry drops just that bit.
    const struct {
        std::optional<bool> need;
        bool refuse_first;
        std::vector<unsigned> flags;
        std::vector<std::string> notes;
    } cases[] = {
        {false, false, {0x200}, {}},
        {std::nullopt, false, {0x200}, {}},  // this platform's job test: no kill-on-close job
        {true, false, {0x1000200}, {"running inside a kill-on-close job: starting the installer with job break-away"}},
        {true,
         true,
         {0x1000200, 0x200},
         {"running inside a kill-on-close job: starting the installer with job break-away",
          "start with job break-away refused (OSError: not allowed) - starting without it"}},
    };
    for (const auto& c : cases) {
        std::vector<StartCall> calls;
        std::vector<std::string> notes;
        const dw::ProcessStart popen = [&](const std::vector<std::string>& args, const dw::StartSettings& s) {
            calls.push_back({args, s});
            // The call is recorded before the throw, so a refused start counts too: calls.size()
            // is 1 on the first try, and the second try gets through.
            if (c.refuse_first && calls.size() == 1) throw dw::OSError(EPERM, "not allowed");
            return dw::StartedPtr(new FakeProcess);
        };
        const dw::StartedPtr p = dw::spawn_installer(
            lock, a.installer, a.iss_log, 77, a.cancel, [&](const std::string& n) { notes.push_back(n); }, popen,
            c.need);
        EXPECT_EQ(p->pid(), 424242);
        // Has to be an ASSERT, because the loop below indexes c.flags by the number of calls made.
        ASSERT_EQ(calls.size(), c.flags.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].settings.flags, c.flags[i]);
            EXPECT_EQ(calls[i].settings.cwd, a.dir);
            // Holds for the retry as well: both tries must run the locked descriptor. One lock
            // serves all the rows, so spawn_installer must leave it open.
            EXPECT_EQ(calls[i].settings.exec_fd, lock.fd());
            EXPECT_EQ(calls[i].args, dw::installer_args(a.installer, a.iss_log, 77, a.cancel));
        }
        EXPECT_EQ(notes, c.notes);
    }
}

TEST(StartDetached, ReportsAFailedStart) {
    StandinAttempt a;
    dw::InstallerLock lock = dw::lock_and_verify(a.installer, a.sha);
    // The settings are working folder, flags and descriptor. This call has a good descriptor and a
    // missing folder, the next a good folder and descriptor -1, so each failure has a single
    // cause.
    EXPECT_THROW(dw::start_detached({a.installer}, {a.dir + "/missing", 0x200, lock.fd()}), dw::OSError);
    EXPECT_THROW(dw::start_detached({a.installer}, {a.dir, 0x200, -1}), dw::OSError);
}

// ---- the waiting line --------------------------------------------------------------

TEST(InstallerWaiting, MatchesOnlyThisProcessFollowedByTheClosingText) {
    dwtest::TempDir dir;
    const std::string log = dir / "dateweave_iss.log";
    EXPECT_FALSE(dw::_installer_waiting(log, 1234));  // not there yet
    // The pid must match whole: 1234 is not found in "(process 12345)", nor 12345 in "(process
    // 1234)", because the bracket has to follow the digits. The words after the bracket are
    // required too. Other text around the phrase, even bytes that are not valid UTF-8, does not
    // matter.
    const struct {
        const char* text;
        long long pid;
        bool waiting;
    } cases[] = {
        {"Waiting for DateWeave (process 1234) to close\n", 1234, true},
        {"Waiting for DateWeave (process 1234) to close\n", 12345, false},
        {"Waiting for DateWeave (process 12345) to close\n", 1234, false},
        {"2026-01-01 Setup: still Waiting for DateWeave (process 12345) to close, then installing\n", 12345, true},
        {"Waiting for DateWeave (process 1234)\n", 1234, false},
        {"\xff\xfe garbage (process 99) to close", 99, true},
    };
    for (const auto& c : cases) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the log is read.
        std::ofstream(log, std::ios::trunc) << c.text;
        EXPECT_EQ(dw::_installer_waiting(log, c.pid), c.waiting) << c.text << " / " << c.pid;
    }
    fs::remove(log);
    fs::create_directory(log);  // unreadable as a file
    EXPECT_FALSE(dw::_installer_waiting(log, 99));
}

// ---- calling off a started installer -------------------------------------------------

TEST(WriteCancel, WritesOneLineAndReplacesAnOldFile) {
    dwtest::TempDir dir;
    std::ofstream(dir / "cancel") << "an older and much longer cancel file text\n";
    dw::_write_cancel(dir / "cancel", "the window was closed before the update was handed over");
    EXPECT_EQ(dwtest::file_text(dir / "cancel"),
              "cancelled: the window was closed before the update was handed over\n");
    // A missing parent folder is an error and is not created. _cancel_installer depends on this
    // failure to know that it must stop the processes instead.
    EXPECT_THROW(dw::_write_cancel(dir / "missing/cancel", "x"), dw::OSError);
}

TEST(KillTree, NeverTheSystemNorThisProcess) {
    WaitedProgram canary;
    // For kill(), 0 means the caller's own group and -1 every process it may signal, so passing
    // these on would be disastrous. The canary was started by this process and would die if the
    // tree under our own pid were walked.
    for (long long pid : {-1LL, 0LL, 1LL, 4LL, static_cast<long long>(::getpid())})
        EXPECT_EQ(dw::_kill_tree(pid), 0) << pid;
    EXPECT_TRUE(canary.child->running());
}

TEST(KillTree, EndsTheTreeButNeverTheCaller) {
    // sh starts a sleeping child, then the killer inside its own tree: sh and the
    // sleeper end, the killer (this program's code in another process) lives on to
    // report the count.
    dwtest::TempDir dir;
    // $$ is the shell's pid and $! the sleeper's. The last sleep keeps the shell from ending by
    // itself, so its end can only come from the kill. Counted are the shell and the sleeper, which
    // gives 2; the killer leaves itself out.
    const std::string script =
        "sleep 60 & echo $! > sleeper.txt; " + dwtest::shell_quote(DW_CLI_PATH) + " kill-tree $$ > out.json; sleep 60";
    dw::PopenOptions o;
    o.cwd = dir.path();
    dw::ChildPtr sh = dw::_popen({"sh", "-c", script}, o);
    // Waits for the closing brace, because the file exists, still empty, as soon as the shell
    // redirects into it.
    ASSERT_TRUE(dwtest::eventually([&] { return dwtest::file_text(dir / "out.json").find('}') != std::string::npos; }));
    EXPECT_EQ(dwtest::file_text(dir / "out.json"), "{\"terminated\":2}\n");
    EXPECT_TRUE(sh->wait_for(5.0));
    EXPECT_EQ(sh->returncode(), -SIGKILL);
    // The sleeper is a child of the shell and not of this process, so it cannot be waited for like
    // sh and is watched by its pid.
    const pid_t sleeper = std::stoi(dwtest::file_text(dir / "sleeper.txt"));
    EXPECT_TRUE(dwtest::wait_until_ended(sleeper, std::chrono::milliseconds(5000)));
    dw::_forget(sh);
}

TEST(CancelInstaller, CancelFileLeavesTheInstallerRunningToDoNothing) {
    StandinAttempt a;
    WaitedProgram program;
    dw::InstallerLock lock = dw::lock_and_verify(a.installer, a.sha);
    dw::StartedPtr p = dw::spawn_installer(lock, a.installer, a.iss_log, program.pid(), a.cancel);
    ASSERT_TRUE(dwtest::eventually([&] { return dw::_installer_waiting(a.iss_log, program.pid()); }));
    std::vector<std::string> notes;
    EXPECT_EQ(dw::_cancel_installer(*p, a.cancel, "testing", [&](const std::string& n) { notes.push_back(n); }),
              "cancelled");
    EXPECT_EQ(notes, std::vector<std::string>{"update CANCELLED (testing) - cancel file written for the installer"});
    EXPECT_EQ(dwtest::file_text(a.cancel), "cancelled: testing\n");
    EXPECT_FALSE(p->poll().has_value());
    program.release();
    ASSERT_TRUE(dwtest::eventually([&] { return p->poll().has_value(); }));
    EXPECT_NE(a.log().find("cancel file found - nothing installed"), std::string::npos);
    EXPECT_FALSE(a.installed());
}

TEST(CancelInstaller, WithoutACancelFileTheWholeTreeIsEnded) {
    StandinAttempt a;
    WaitedProgram program;
    dwtest::EnvGuard env{{"DW_STANDIN_MODE", "children"}};
    dw::InstallerLock lock = dw::lock_and_verify(a.installer, a.sha);
    dw::StartedPtr p = dw::spawn_installer(lock, a.installer, a.iss_log, program.pid(), a.dir + "/gone/cancel");
    env.restore();
    ASSERT_TRUE(dwtest::eventually([&] { return dw::_installer_waiting(a.iss_log, program.pid()); }));
    // The stand-in's child and grandchild.
    std::vector<pid_t> tree{static_cast<pid_t>(p->pid())};
    ASSERT_TRUE(dwtest::eventually([&] {
        // Every try starts again from the installer alone; otherwise processes found earlier would
        // be added a second time.
        tree.resize(1);
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string n = e.path().filename().string();
            if (!std::all_of(n.begin(), n.end(), ::isdigit)) continue;
            const std::string stat = dwtest::file_text(e.path().string() + "/stat");
            // The command name in /proc/<pid>/stat stands in brackets and may itself hold brackets
            // or spaces, so the last ")" is the one that ends it. From "812 (a) b) S 800 ..." the
            // text two places on gives state "S" and parent 800.
            const auto close = stat.rfind(')');
            // A process can end between the listing and the read, which leaves no text to parse.
            if (close == std::string::npos) continue;
            std::istringstream rest(stat.substr(close + 2));
            std::string state;
            long long ppid = 0;
            rest >> state >> ppid;
            // The tree grows during the pass: from {500}, entry 501 with parent 500 is added, and
            // then 502 with parent 501 matches as well.
            if (std::find(tree.begin(), tree.end(), ppid) != tree.end()) tree.push_back(std::stoi(n));
        }
        return tree.size() >= 3;
    }));
    std::vector<std::string> notes;
    // Records the note and then throws, to show that a failing note callback does not keep the
    // installer from being stopped.
    const dw::Note raising = [&](const std::string& n) {
        notes.push_back(n);
        throw std::runtime_error("the note fails");
    };
    EXPECT_EQ(dw::_cancel_installer(*p, a.dir + "/gone/cancel", "testing", raising), "stopped");
    // Both notes arrive although the first one threw, so each call of the callback has to be
    // guarded separately.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].rfind("cancel file could not be written (OSError: ", 0), 0u) << notes[0];
    EXPECT_EQ(notes[1], "installer stopped (3 process(es) terminated)");
    for (pid_t pid : tree) EXPECT_TRUE(dwtest::wait_until_ended(pid, std::chrono::milliseconds(5000))) << pid;
    EXPECT_TRUE(dwtest::eventually([&] { return p->poll().has_value(); }));
    EXPECT_EQ(*p->poll(), -SIGKILL);
    EXPECT_FALSE(a.installed());
}

}  // namespace

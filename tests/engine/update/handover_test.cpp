/*
 * Runs start_update with a test installer as a real process and checks the result, the notes and
 * the files left behind. On the normal path the installer is locked and its SHA-256 checked, it is
 * started, its log or the end of the wait confirms it, and a marker records the attempt. It
 * installs only after the program it waits for has ended. An interruption or error after the start
 * writes a cancel file, which makes it end without installing. The last test goes through the
 * driver's start-update command.
 */
#include "engine/update/handover.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "engine/base/constants.h"
#include "engine/base/errors.h"
#include "engine/update/pending.h"
#include "tests/engine/update/standin_util.h"

namespace fs = std::filesystem;

namespace {

// The entire content of the cancel file, with its line end; the tests compare the whole file with
// it.
constexpr const char* CANCEL_TEXT = "cancelled: the update was not confirmed / the window was closed\n";

// Holds what one hand-over needs. `data` has to be declared before `env`, since members are
// initialised in that order and `env` takes its path. The functions made by options() capture this
// fixture, so the options must not outlive it.
struct HandOver : ::testing::Test {
    dwtest::StandinAttempt a;
    dwtest::WaitedProgram program;
    dwtest::TempDir data, pending;
    dwtest::EnvGuard env{{"LOCALAPPDATA", data.path()}};
    std::vector<std::string> notes;
    // -1 means that no installer was started; the start function in options() replaces it with the
    // real pid.
    pid_t started = -1;

    std::string marker() const { return pending / "pending_update.json"; }

    dw::StartUpdateOptions options() {
        dw::StartUpdateOptions o;
        o.pid = program.pid();
        o.note = [this](const std::string& n) { notes.push_back(n); };
        // Long enough for a normal start, and short for the tests that have to sit it out.
        o.wait = 1.0;
        o.pending_dir = pending.path();
        // Starts the process for real through start_detached and only notes its pid on the way, so
        // that finish() can collect it and tests can tell whether a start took place.
        o.popen = [this](const std::vector<std::string>& args, const dw::StartSettings& s) {
            dw::StartedPtr p = dw::start_detached(args, s);
            started = static_cast<pid_t>(p->pid());
            return p;
        };
        return o;
    }
    dw::HandOverResult run(const dw::StartUpdateOptions& o, const std::string& mode = "") {
        // The mode is in the environment only during this call, which covers the moment the
        // installer is started. An empty mode sets nothing.
        dwtest::EnvGuard m;
        if (!mode.empty()) m.set("DW_STANDIN_MODE", mode);
        return dw::start_update(a.installer, a.sha, "1.3.0", o);
    }
    // Lets the stand-in finish its wait and collects it.
    void finish() {
        // The release must come first: the installer waits for this program to end, so collecting
        // it before that would wait for nothing.
        program.release();
        if (started > 0) {
            EXPECT_TRUE(dwtest::reap(started)) << "the stand-in did not end";
        }
        // Makes a second call harmless: TearDown calls finish() again after tests that did so
        // themselves, and must not collect the same process twice.
        started = -1;
    }
    // Also runs when an ASSERT has ended the test early, so the installer is not left waiting.
    void TearDown() override { finish(); }
    bool has_note(const std::string& n) const { return std::find(notes.begin(), notes.end(), n) != notes.end(); }
};

TEST_F(HandOver, ConfirmedByTheWaitingLine) {
    // The count covers the whole process and may include locks kept by earlier tests, so only the
    // difference is checked.
    const std::size_t held = dw::held_lock_count();
    auto o = options();
    o.wait = 30.0;  // the line confirms it, long before the wait would
    const dw::HandOverResult r = run(o);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, a.iss_log);
    // ASSERT, because the lines below index into the notes.
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0], "installer locked and SHA-256 re-checked OK");
    EXPECT_EQ(notes[1], "installer started (pid " + std::to_string(started) + "), waiting for its log");
    EXPECT_EQ(notes[2], "installer confirmed running");
    // A successful hand-over returns with the installer still locked.
    EXPECT_EQ(dw::held_lock_count(), held + 1);

    const auto j = nlohmann::json::parse(dwtest::file_text(marker()));
    // The exact number of fields: adding one to the marker means changing this test too.
    EXPECT_EQ(j.size(), 4u);
    EXPECT_EQ(j.at("version"), "1.3.0");
    EXPECT_EQ(j.at("from"), std::string(dw::APP_VERSION));
    EXPECT_EQ(j.at("attempt"), "u_test");
    EXPECT_TRUE(std::regex_match(j.at("attempt").get<std::string>(), std::regex("u_[A-Za-z0-9_]{1,40}")));
    EXPECT_NEAR(j.at("time").get<double>(), static_cast<double>(std::time(nullptr)), 5.0);

    EXPECT_FALSE(a.installed());  // it waits for the program
    finish();
    EXPECT_TRUE(a.installed());
}

TEST_F(HandOver, WithoutHoldingTheLock) {
    const std::size_t held = dw::held_lock_count();
    auto o = options();
    o.hold_lock = false;
    EXPECT_TRUE(run(o).ok);
    EXPECT_EQ(dw::held_lock_count(), held);
}

TEST_F(HandOver, AnInstallerThatNeverLogsIsConfirmedOnlyByTheWait) {
    // A log of an earlier attempt already holds the waiting text for this process: it
    // must not confirm the new installer.
    std::ofstream(a.iss_log) << "Waiting for DateWeave (process " << program.pid() << ") to close\n";
    // steady_clock is not moved by changes of the system clock, so the measured wait can be relied
    // on.
    const auto began = std::chrono::steady_clock::now();
    const dw::HandOverResult r = run(options(), "silent");
    // At least the full second from options(). Had the old log line been accepted, the call would
    // have returned sooner.
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1000));
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(has_note("no installer log after 1s, but the installer is running - continuing"));
    EXPECT_TRUE(fs::exists(marker()));
    finish();
    EXPECT_TRUE(a.installed());
}

TEST_F(HandOver, AnInstallerThatEndsDuringTheWaitIsAFailure) {
    // Exit code 0 is a failure just like 3: the program is still running, so an installer that has
    // already ended cannot have waited for it.
    for (int rc : {0, 3}) {
        notes.clear();
        const dw::HandOverResult r = run(options(), "exit=" + std::to_string(rc));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, "the installer stopped at once (exit code " + std::to_string(rc) + ")");
        EXPECT_TRUE(has_note("the installer exited during start-up (exit code " + std::to_string(rc) +
                             ") - nothing installed"));
        EXPECT_FALSE(fs::exists(a.cancel));  // nobody left to read it
        EXPECT_FALSE(fs::exists(marker()));
    }
}

TEST_F(HandOver, InterruptedWhileWaitingCancelsTheInstaller) {
    auto o = options();
    int calls = 0;
    // The first two questions are answered no, the third and later ones yes. Another interruption
    // check inside start_update would move the point where this takes effect.
    o.is_interrupted = [&] { return ++calls >= 3; };  // after the start, in the second poll cycle
    const dw::HandOverResult r = run(o, "silent");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "cancelled");
    EXPECT_EQ(dwtest::file_text(a.cancel), CANCEL_TEXT);
    EXPECT_TRUE(
        has_note("update CANCELLED (the update was not confirmed / the window was closed) - cancel file written for "
                 "the installer"));
    EXPECT_FALSE(fs::exists(marker()));
    // Still running, and it installs nothing once the program is gone.
    ASSERT_GT(started, 0);
    // Signal 0 sends nothing and only asks whether the process exists. The assertion before it
    // matters, because a pid of -1 would address every process this user may signal.
    EXPECT_EQ(::kill(started, 0), 0);
    finish();
    // Read after finish(), when the installer has ended and its log is complete.
    EXPECT_NE(a.log().find("cancel file found - nothing installed"), std::string::npos);
    EXPECT_FALSE(a.installed());
}

TEST_F(HandOver, InterruptedAfterTheMarkerRemovesIt) {
    auto o = options();
    // Becomes true as soon as the marker is on disk, so the interruption falls after the writing
    // however many times the question was asked before.
    o.is_interrupted = [&] { return fs::exists(marker()); };
    const dw::HandOverResult r = run(o);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "cancelled");
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(dwtest::file_text(a.cancel), CANCEL_TEXT);
    finish();
    EXPECT_FALSE(a.installed());
}

TEST_F(HandOver, InterruptedBeforeTheStartStartsNothing) {
    auto o = options();
    o.is_interrupted = [] { return true; };
    const dw::HandOverResult r = run(o);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "cancelled");
    EXPECT_TRUE(has_note("interrupted before the installer was started - nothing started"));
    // The start function was never reached, so the pid keeps its initial value.
    EXPECT_EQ(started, -1);
}

TEST_F(HandOver, AStaleCancelFileIsRemovedBeforeTheStart) {
    // Left in place, this file would make the new installer end without installing, as if it had
    // been cancelled itself.
    std::ofstream(a.cancel) << "cancelled: an earlier attempt\n";
    EXPECT_TRUE(run(options()).ok);
    EXPECT_FALSE(fs::exists(a.cancel));
    finish();
    EXPECT_TRUE(a.installed());
}

TEST_F(HandOver, AnUnwritableMarkerIsOnlyAWarning) {
    auto o = options();
    // Writing into a folder that does not exist fails even for root, which a test based on
    // permissions could not promise.
    o.pending_dir = pending / "missing";
    const dw::HandOverResult r = run(o);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(has_note(
        "WARNING: the pending-update marker could not be written - a failed install would not be reported on the next "
        "start"));
    // The note carries the plain warning; the cause goes to the log in the data folder, which
    // LOCALAPPDATA points at.
    EXPECT_NE(dwtest::file_text(data / "DateWeave/update.log").find("pending marker NOT written (OSError: "),
              std::string::npos);
}

TEST_F(HandOver, RefusalsBeforeTheStartStartNothing) {
    // Each case breaks one thing through `arrange`: the file's bytes, its presence, or the start
    // itself. `text` is compared in full with the result, `note_prefix` only with the beginning of
    // the last note.
    const struct {
        const char* name;
        std::function<void(dw::StartUpdateOptions&)> arrange;
        std::string text;
        std::string note_prefix;
    } cases[] = {
        {"changed after the download",
         [&](dw::StartUpdateOptions&) { std::ofstream(a.installer, std::ios::binary | std::ios::app) << "tampered"; },
         std::string(dw::INSTALLER_CHANGED), "REFUSED: " + std::string(dw::INSTALLER_CHANGED)},
        {"missing", [&](dw::StartUpdateOptions&) { fs::remove(a.installer); },
         "the downloaded installer could not be opened",
         "could not lock the installer: OSError: could not open the installer exclusively"},
        {"start refused",
         [&](dw::StartUpdateOptions& o) {
             // Replaces the start function from options(), so `started` is not touched and stays
             // -1.
             o.popen = [](const std::vector<std::string>&, const dw::StartSettings&) -> dw::StartedPtr {
                 throw dw::OSError(EACCES, "Cannot start the installer: Permission denied");
             };
         },
         "the system would not start the installer",
         "could not start the installer: OSError: Cannot start the installer: Permission denied"},
    };
    for (const auto& c : cases) {
        dwtest::StandinAttempt fresh;
        // The first case alters the installer and the second deletes it, so each gets its own
        // copy. a.sha is not swapped: the copies must have the same bytes, or the third case would
        // stop at the hash check and never reach the start.
        std::swap(a.installer, fresh.installer);
        notes.clear();
        auto o = options();
        c.arrange(o);
        const dw::HandOverResult r = dw::start_update(a.installer, a.sha, "1.3.0", o);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.text, c.text) << c.name;
        ASSERT_FALSE(notes.empty()) << c.name;
        // rfind with position 0 looks only at the beginning, so 0 means that the note starts with
        // the prefix.
        EXPECT_EQ(notes.back().rfind(c.note_prefix, 0), 0u) << c.name << ": " << notes.back();
        EXPECT_EQ(started, -1) << c.name;
        EXPECT_FALSE(fs::exists(marker())) << c.name;
        // Gives `a` its own path back before `fresh` is destroyed.
        std::swap(a.installer, fresh.installer);
    }
}

TEST_F(HandOver, ANoteThatFailsBeforeTheStartLeavesAsTheError) {
    auto o = options();
    // Fails at the very first note. Nothing has been started yet, so there is nothing to cancel
    // and the exception passes through start_update to the caller.
    o.note = [](const std::string&) { throw std::runtime_error("the launch notes cannot be written"); };
    EXPECT_THROW(run(o), std::runtime_error);
    EXPECT_EQ(started, -1);
    EXPECT_FALSE(fs::exists(a.iss_log));
}

TEST_F(HandOver, AnErrorAfterTheStartCancelsTheInstaller) {
    auto o = options();
    o.note = [this](const std::string& n) {
        notes.push_back(n);
        // Throws for this one note only, so the later note about the error is still recorded. With
        // an installer already running, the error has to become a failed result and a cancel file,
        // not an exception.
        if (n.rfind("installer started", 0) == 0) throw std::logic_error("no more notes");
    };
    const dw::HandOverResult r = run(o);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "an error occurred while starting the installer (Exception)");
    EXPECT_TRUE(has_note("error while starting the installer: Exception: no more notes"));
    EXPECT_EQ(dwtest::file_text(a.cancel), CANCEL_TEXT);
    finish();
    EXPECT_FALSE(a.installed());
}

}  // namespace

namespace {

// The driver's start-update command is a whole program that hands over and quits:
// the installer waits for it, then installs.
TEST(StartUpdateCommand, TheInstallerGoesOnOnceTheCommandHasQuit) {
    dwtest::StandinAttempt a;
    dwtest::TempDir data;
    // The command's own output goes into a file, so the only text left for shell_output is the
    // exit code printed by echo.
    const std::string cmd = "LOCALAPPDATA=" + dwtest::shell_quote(data.path()) + " " +
                            dwtest::shell_quote(DW_CLI_PATH) + " start-update " + dwtest::shell_quote(a.installer) +
                            " " + a.sha + " 1.3.0 --wait 5 --pending-dir " + dwtest::shell_quote(data.path()) + " > " +
                            dwtest::shell_quote(data / "out.json") + " 2>&1; echo $?";
    EXPECT_EQ(dwtest::shell_output(cmd), "0\n");
    const auto out = nlohmann::json::parse(dwtest::file_text(data / "out.json"), nullptr, false);
    EXPECT_EQ(out.value("ok", false), true) << out.dump();
    EXPECT_EQ(out.value("text", ""), a.iss_log);
    EXPECT_EQ(out["notes"].back(), "installer confirmed running");
    // The installer outlives the command and is no child of this test, so its end cannot be
    // collected; the result is polled for.
    ASSERT_TRUE(dwtest::eventually([&] { return a.installed(); })) << a.log();
    // The line ends on both sides demand a line of its own, so "nothing installed" at the end of a
    // longer line does not match.
    EXPECT_NE(a.log().find("\ninstalled\n"), std::string::npos);
}

}  // namespace

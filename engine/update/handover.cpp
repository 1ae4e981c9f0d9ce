/*
 * Runs the last steps before the program quits for an update. start_update locks and checks the
 * installer, clears leftovers, starts it, then polls until it exits, logs its waiting line or
 * outlasts the wait. A scope guard calls the installer off on every way out before confirmation.
 * After success the lock can move into a process-wide list, so that it outlives the call.
 */
#include "engine/update/handover.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/base/errors.h"
#include "engine/platform/file_access.h"
#include "engine/update/manifest.h"
#include "engine/update/pending.h"

namespace dw {

namespace {
// Locks of installers that were handed over: open until the process ends.
std::mutex HELD_LOCK;
std::vector<InstallerLock> HELD_LOCKS;

void remove_if_present(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw os_error(errno, "Cannot remove", path);
}

std::string kind_of(const std::exception& e) {
    if (const auto* err = dynamic_cast<const Error*>(&e)) return err->kind();
    return "Exception";
}

// A steady clock keeps the wait right when the system time is changed.
double now_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

std::size_t held_lock_count() {
    std::lock_guard lock(HELD_LOCK);
    return HELD_LOCKS.size();
}

HandOverResult start_update(const std::string& installer, const std::string& sha256, const std::string& version,
                            const StartUpdateOptions& o) {
    const long long pid = o.pid ? *o.pid : static_cast<long long>(::getpid());
    const auto note = [&](const std::string& text) {
        if (o.note) o.note(text);
    };
    const auto interrupted = [&] { return o.is_interrupted && o.is_interrupted(); };
    const std::string abs = absolute_path(installer);
    // For "/setup.exe" the last slash is at 0, and the minimum length of 1 keeps "/" as the folder
    // instead of an empty text.
    const std::string folder = abs.substr(0, std::max<std::size_t>(1, abs.rfind('/')));
    const std::string iss_log = folder + "/" + INSTALLER_LOG_NAME;
    const std::string cancel_file = folder + "/" + CANCEL_FILE_NAME;

    InstallerLock lock;
    try {
        lock = lock_and_verify(installer, sha256);
    } catch (const UpdateRejected& e) {
        note(std::string("REFUSED: ") + e.what());
        return {false, e.what()};
    } catch (const OSError& e) {
        note("could not lock the installer: " + error_line(e));
        return {false, "the downloaded installer could not be opened"};
    }
    // From here the lock is held; it closes with this frame unless handed to HELD_LOCKS.

    note("installer locked and SHA-256 re-checked OK");
    if (interrupted()) {
        note("interrupted before the installer was started - nothing started");
        return {false, "cancelled"};
    }

    StartedPtr proc;
    try {
        // Both files must go before the start: an old log could already hold a waiting line for
        // this process id, and an old cancel file would make the new installer install nothing.
        remove_if_present(iss_log);
        remove_if_present(cancel_file);
        proc = spawn_installer(lock, installer, iss_log, pid, cancel_file, o.note, o.popen);
    } catch (const OSError& e) {
        note("could not start the installer: " + error_line(e));
        return {false, "the system would not start the installer"};
    }

    // Until success is recorded, every way out with the installer alive calls it off.
    bool confirmed = false;
    // Declared after proc and the lock, so it is destroyed first and can still use the process. If
    // poll throws, the installer counts as alive and is called off, because leaving it running
    // unconfirmed would be worse than one needless cancel.
    struct CancelUnlessConfirmed {
        StartedProcess& proc;
        const bool& confirmed;
        const std::string& cancel_file;
        const Note& note;
        ~CancelUnlessConfirmed() {
            if (confirmed) return;
            bool alive = true;
            try {
                alive = !proc.poll().has_value();
            } catch (...) {}
            if (alive) _cancel_installer(proc, cancel_file, NOT_CONFIRMED_REASON, note);
        }
    } guard{*proc, confirmed, cancel_file, o.note};

    try {
        const long long child = proc->pid();
        note("installer started (pid " + (child > 0 ? std::to_string(child) : std::string("?")) +
             "), waiting for its log");
        const double began = now_seconds();
        for (;;) {
            // The exit test comes first in each round, so an installer that has ended is reported
            // with its exit code even if an interruption arrives at the same time.
            if (const std::optional<int> rc = proc->poll()) {
                note("the installer exited during start-up (exit code " + std::to_string(*rc) +
                     ") - nothing installed");
                return {false, "the installer stopped at once (exit code " + std::to_string(*rc) + ")"};
            }
            if (interrupted()) return {false, "cancelled"};
            if (_installer_waiting(iss_log, pid)) break;
            // Reached only while the installer is running and has not logged its line, so a
            // timeout counts as success. A wait of 0 gives one round of checks without sleeping.
            if (now_seconds() - began >= o.wait) {
                note("no installer log after " + std::to_string(static_cast<long long>(std::nearbyint(o.wait))) +
                     "s, but the installer is running - continuing");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // A marker that cannot be written does not stop the update; it costs only the later
        // failure report.
        if (!write_pending(version, iss_log, installer, o.pending_dir))
            note(
                "WARNING: the pending-update marker could not be written - a failed install would not be reported "
                "on the next start");
        // Last look before confirming: the marker was just written, so it is taken back to keep
        // the next start from reporting an update that was called off.
        if (interrupted()) {
            drop_pending(o.pending_dir);
            return {false, "cancelled"};
        }
        note("installer confirmed running");
        // Set after the last note, so an error thrown by the note callback still calls the
        // installer off.
        confirmed = true;
    } catch (const std::exception& e) {
        // The note callback may itself be what failed, so a second error from it must not replace
        // the result.
        try {
            note("error while starting the installer: " + error_line(e));
        } catch (...) {}
        return {false, "an error occurred while starting the installer (" + kind_of(e) + ")"};
    }

    // Without hold_lock the lock closes when this function returns, although the installer goes on
    // running.
    if (o.hold_lock) {
        std::lock_guard held(HELD_LOCK);
        HELD_LOCKS.push_back(std::move(lock));
    }
    return {true, iss_log};
}

}  // namespace dw

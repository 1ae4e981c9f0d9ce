// The hand-over to the installer: lock and re-hash it, start it, and confirm that it
// took over (its waiting line, or still running after the wait) before the program
// quits for it. A started installer that is not confirmed is always called off.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "engine/update/installer.h"

namespace dw {

// Longest wait for the installer's waiting line, in seconds.
inline constexpr double UPDATE_START_WAIT = 15.0;
inline constexpr const char* INSTALLER_LOG_NAME = "dateweave_iss.log";
inline constexpr const char* CANCEL_FILE_NAME = "cancel";
inline constexpr const char* NOT_CONFIRMED_REASON = "the update was not confirmed / the window was closed";

struct HandOverResult {
    bool ok = false;
    std::string text;  // the installer log's path on success, else the reason
};

struct StartUpdateOptions {
    std::optional<long long> pid;          // the process the installer waits for; none: this one
    Note note;                             // every step, in order
    std::function<bool()> is_interrupted;  // true once the hand-over must stop
    double wait = UPDATE_START_WAIT;
    ProcessStart popen;                      // replaces the platform's start (tests)
    std::optional<std::string> pending_dir;  // the marker's folder; none: the data folder
    bool hold_lock = true;                   // keep the lock open until the process ends
};

// Runs the hand-over on the calling thread (the update start worker, never the GUI
// thread). Errors the steps do not turn into a result (an error of the note callback
// before the start, say) leave after the lock was closed.
HandOverResult start_update(const std::string& installer, const std::string& sha256, const std::string& version,
                            const StartUpdateOptions& options = {});

// How many locks of handed-over installers the process holds (tests).
std::size_t held_lock_count();

}  // namespace dw

// The pending-update marker: written just before the program quits for an installer,
// so the next start can tell whether the update went through, and the one message
// that start shows about an update that did not install.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/base/constants.h"

namespace dw {

inline constexpr const char* PENDING_UPDATE_FILE = "pending_update.json";
// An attempt folder that survived its removal holds the marker back this long.
inline constexpr double UPDATE_CLEANUP_AGE = 3600.0;
// A marker younger than this whose installer log is not closed: the installer is
// taken to be still at work.
inline constexpr double UPDATE_STILL_RUNNING_AGE = 600.0;
// The age given to a marker whose time cannot be used.
inline constexpr double UPDATE_UNREADABLE_AGE = 1000000000.0;
// The longest code kept from "--update-failed".
inline constexpr std::size_t UPDATE_FAILED_CODE_MAX = 24;

// The marker's path: "pending_update.json" in `pending_dir`, or in the data folder
// when none or empty.
std::string _pending_path(const std::optional<std::string>& pending_dir = std::nullopt);

// Writes "pending_update.json" into `pending_dir` (the data folder when none): the
// version being installed, the running version ("from"), the attempt folder's name
// ("attempt", the installer's folder, never a path) and the time in seconds since
// 1970, as one line {"version": ..., "from": ..., "attempt": ..., "time": ...}.
// `iss_log` is not stored. On a failed write logs "pending marker NOT written (...)"
// and returns false.
bool write_pending(const std::string& version, const std::string& iss_log, const std::string& installer,
                   const std::optional<std::string>& pending_dir = std::nullopt);

// Deletes the marker; a missing file and every error are ignored.
void drop_pending(const std::optional<std::string>& pending_dir = std::nullopt) noexcept;

// The start-time judgement of the marker: cleans up after an update that installed
// and returns the message about one that did not (none when there is nothing to
// say). `upd_base` replaces update_dir() as the folder of attempt folders;
// `failed_now` says the installer already reported failure, so it is not waited for.
// A damaged marker is deleted silently. Only the attempt folder's name is read from
// the marker; every path is built here.
std::optional<std::string> check_pending_update(const std::optional<std::string>& pending_dir = std::nullopt,
                                                const std::string& current = std::string(APP_VERSION),
                                                const std::optional<std::string>& upd_base = std::nullopt,
                                                bool failed_now = false);

// What to tell the user once at start about the last update: takes "--update-failed"
// and its value out of `args` (the first occurrence; only the switch when it is
// last) and judges the marker. None when there is nothing to say.
std::optional<std::string> startup_update_message(std::vector<std::string>& args,
                                                  const std::optional<std::string>& pending_dir = std::nullopt,
                                                  const std::optional<std::string>& upd_base = std::nullopt,
                                                  const std::string& current = std::string(APP_VERSION));

}  // namespace dw

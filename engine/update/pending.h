// The pending-update marker: written just before the program quits for an installer,
// so the next start can tell whether the update went through.
#pragma once

#include <optional>
#include <string>

namespace dw {

inline constexpr const char* PENDING_UPDATE_FILE = "pending_update.json";

// Writes "pending_update.json" into `pending_dir` (the data folder when none): the
// version being installed, the running version ("from"), the attempt folder's name
// ("attempt", the installer's folder, never a path) and the time in seconds since
// 1970. `iss_log` is not stored. On a failed write logs "pending marker NOT written
// (...)" and returns false.
bool write_pending(const std::string& version, const std::string& iss_log, const std::string& installer,
                   const std::optional<std::string>& pending_dir = std::nullopt);

// Deletes the marker; a missing file and every error are ignored.
void drop_pending(const std::optional<std::string>& pending_dir = std::nullopt) noexcept;

}  // namespace dw

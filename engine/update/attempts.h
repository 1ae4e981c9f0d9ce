// Update attempt folders: one private folder per download inside "DateWeaveUpdate",
// holding the installer, its log, the cancel file and the launch notes.
#pragma once

#include <string>
#include <string_view>

namespace dw {

// The attempt folders' base: "DateWeaveUpdate" in the per-user data folder, made
// (mode 0700) when missing. Throws OSError when it cannot be made, is not a folder of
// this user, or cannot be made private.
std::string update_dir();

// Removes attempt folders ("u_..." folders) of `base` (update_dir() when empty) last
// changed more than `max_age` seconds ago. Never throws; a failure ends it quietly.
void _clean_old_update_dirs(const std::string& base = {}, double max_age = 3600.0);

// A new attempt folder in `base`: "u_" + 16 random lower-case letters and digits,
// made exclusively with mode 0700. Throws OSError.
std::string make_attempt_dir(const std::string& base);

// The installer's file name inside its attempt folder.
std::string installer_file_name(std::string_view version);

}  // namespace dw

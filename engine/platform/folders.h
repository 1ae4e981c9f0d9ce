// The program folder, the per-user data folder, private work folders, and the
// development hooks ("DATEWEAVE_" variables) that only a development run honours.
#pragma once

#include <string>
#include <string_view>

namespace dw {

// True in the released program. A released build is marked before any engine code
// runs; the mark cannot be taken back.
bool frozen();
// Marks this process as the released program (one way; tests use it in a child).
void mark_released();

// The development hook `name`, blanks stripped; always "" in the released program.
std::string dev_env(std::string_view name);

// The program folder: beside the running executable in the released program, the
// source tree in a development run (where "ffmpeg", "assets" and "licenses" lie).
std::string app_dir();

// The per-user data folder, created (mode 0700) when missing, on every call:
// $LOCALAPPDATA/DateWeave when that is set, else $XDG_DATA_HOME/DateWeave,
// else ~/.local/share/DateWeave; a relative value counts as unset. An existing
// folder open to others is made 0700. Throws OSError when it cannot be created or
// made private, or when another user owns it.
std::string data_dir();

// The system's temporary folder: $TMPDIR when it names a folder this user can
// write in, else /tmp.
std::string temp_dir();

// A new private folder (0700) in the temporary folder named `prefix` + random
// characters, e.g. make_work_dir("dateweave_"). Throws OSError on failure.
std::string make_work_dir(std::string_view prefix);

// Removes a folder tree; errors are ignored (used for clean-up).
void remove_tree(const std::string& path) noexcept;

}  // namespace dw

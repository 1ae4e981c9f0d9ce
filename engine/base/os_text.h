// The system's own words for an error number and a signal number. Both are safe to
// call from several threads at once (two jobs run side by side), unlike strerror.
#pragma once

#include <string>

namespace dw {

// "No such file or directory" for ENOENT, in English whatever the process locale;
// "Unknown error N" for a number the system does not know.
std::string errno_text(int err);

// A signal's description starting in lower case, ready to follow a comma:
// "file size limit exceeded" for SIGXFSZ, "killed" for SIGKILL; "" for a number that
// is no signal.
std::string signal_text(int sig);

}  // namespace dw

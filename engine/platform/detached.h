// Programs started to run on by themselves: not children of any thread's lifetime,
// not in the live set, never killed with the program.
#pragma once

#include <string>
#include <vector>

namespace dw {

// Starts args[0] (a path, or a name looked up on PATH) with the rest as its arguments,
// detached: a session of its own (no controlling terminal, not in the program's
// process group), standard input, output and error on the null device, no other open
// file of the program, no parent-death signal. The program does not wait for it and
// leaves no zombie behind (it is handed to the system's reaper at once).
// Returns 0 once the program runs, or the error number of why it could not be
// started (ENOENT, EACCES, ...).
int spawn_detached(const std::vector<std::string>& args) noexcept;

}  // namespace dw

// Internals of report, reachable by its tests; not part of the engine's interface.
#pragma once

#include <string>

#include "engine/job/report.h"

namespace dw {

std::string _computer_name();  // the host name
std::string _user_name();      // the login name of the user running the program

}  // namespace dw

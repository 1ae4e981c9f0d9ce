// Data files that come with the program, in the "assets" folder of the program folder.
#pragma once

#include <string_view>

#include <QString>

namespace dw {

// The path of `name` in the program's "assets" folder; whether it exists is not tested.
QString asset(std::string_view name);

}  // namespace dw

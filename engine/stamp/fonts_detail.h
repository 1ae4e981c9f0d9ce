// Internals of fonts, reachable by its tests; not part of the engine's interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/stamp/fonts.h"

namespace dw {

// The font folders in search order: /usr/share/fonts, /usr/local/share/fonts and
// ~/.local/share/fonts, each searched with its subfolders. In a development run the
// hook DATEWEAVE_FONT_DIRS (folders separated by ":") replaces the list.
std::vector<std::string> _font_dirs();

// The full path of the font file `name` (letter case ignored) in the first font folder
// that has it, or nullopt.
std::optional<std::string> _font_path(std::string_view name);

}  // namespace dw

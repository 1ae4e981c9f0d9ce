// The TrueType files the stamp is drawn with. FONT_FILES names Windows files; this
// build also accepts a free substitute of the same kind of letter per family
// (Liberation, Carlito, DejaVu Sans, Sans Mono or Serif) installed on the system.
// Nothing is cached: every call looks at the folders again, so fonts installed or
// removed while the program runs are seen at the next call. Safe to call from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dw {

// The system's main font folder ("/usr/share/fonts").
std::string fonts_dir();

// The FONT_FILES families whose regular file, or its substitute, is installed, in the
// table's order: what the settings panel offers.
std::vector<std::string> available_fonts();

// An existing TrueType file for `family` in `style` (one of STYLES; anything else counts
// as "Normal"): the family's styled file, else its regular file, else the same for
// "Arial", "Segoe UI", "Tahoma" and "Verdana" in turn. Throws FileNotFound with "No
// usable TrueType font found in " and the folders when none of them is installed.
std::string font_file(std::string_view family, std::string_view style);

}  // namespace dw

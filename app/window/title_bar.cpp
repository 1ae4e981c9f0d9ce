/*
 * Builds the window title from the program's name constants and converts a hex colour string into
 * a single number, two digits at a time.
 */
#include "app/window/title_bar.h"

#include <string>

#include "app/shell/qt_text.h"
#include "engine/base/constants.h"

namespace dw {

namespace {

int hex_pair(std::string_view digits, std::size_t at) {
    // A pair that is cut short or is not hexadecimal counts as 0.
    if (at + 2 > digits.size()) return 0;
    const QString pair = utf8(digits.substr(at, 2));
    bool ok = false;
    const int v = pair.toInt(&ok, 16);
    return ok ? v : 0;
}
}  // namespace

QString window_title() {
    return utf8(APP_NAME) + QStringLiteral(" by ") + utf8(APP_ORG) + QStringLiteral("  -  ") + utf8(APP_TAGLINE);
}

std::uint32_t colorref(std::string_view color) {
    while (!color.empty() && color.front() == '#') color.remove_prefix(1);
    const auto red = std::uint32_t(hex_pair(color, 0));
    const auto green = std::uint32_t(hex_pair(color, 2));
    const auto blue = std::uint32_t(hex_pair(color, 4));
    // For "#c8a24c" the parts are 200, 162 and 76, giving 76 * 65536 + 162 * 256 + 200 = 5022408.
    return blue * 65536u + green * 256u + red;
}

}  // namespace dw

// The window title, and the desktop integration calls that only some systems have:
// the coloured caption and the taskbar identity.
#pragma once

#include <cstdint>
#include <string_view>

#include <QString>
#include <QtGlobal>

#include "app/window/theme.h"

namespace dw {

inline constexpr std::string_view APP_TAGLINE = "Burn/Add running Date & Time details into your videos and photos";

// The taskbar identity of the program's windows, and the desktop-entry name this
// build gives the windowing system for the same purpose.
inline constexpr std::string_view APP_USER_MODEL_ID = "Quillbridge.DateWeave";
inline constexpr std::string_view DESKTOP_FILE_NAME = "dateweave";

// "Date Weave by Quillbridge  -  Burn/Add running ...".
QString window_title();

// A "#rrggbb" colour (every leading "#" removed) as the window manager's 32-bit
// value: blue * 65536 + green * 256 + red.
std::uint32_t colorref(std::string_view color);

// Paints the system caption of the window `hwnd` in `bg` with `text` and hides the
// caption icon. True only when every call the system offers for it succeeded; a
// handle of 0 is refused at once. Where the system has no such calls the caption is
// left alone and the answer is false ("not applied").
bool style_title_bar(quintptr hwnd, std::string_view bg = NAVY, std::string_view text = "#ffffff");

// Gives the process its taskbar identity before any window exists. True when the
// system took it; false ("not applied") where it has no such call.
bool set_app_user_model_id(std::string_view id);

}  // namespace dw

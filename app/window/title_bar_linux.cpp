// Linux has no desktop window manager call for caption colours and no taskbar
// identity call: the window keeps the caption its window manager draws, and the
// desktop-entry name given at start-up groups the program's windows.
#include "app/window/title_bar.h"

namespace dw {

bool style_title_bar(quintptr hwnd, std::string_view, std::string_view) {
    if (hwnd == 0) return false;
    return false;  // not applied
}

bool set_app_user_model_id(std::string_view) { return false; }  // not applied

}  // namespace dw

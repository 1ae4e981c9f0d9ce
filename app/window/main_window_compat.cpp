// The window's side of the compatibility report: once per window, a little after the
// encoder check found a working encoder, the program starts itself again with
// "--compat-check" as a detached child. Whether a report is due, and everything the
// child does, is the child's business; every failure here is silent.
#include <QTimer>

#include "app/window/main_window.h"
#include "engine/compat/compat.h"
#include "engine/platform/detached.h"

namespace dw {

namespace {
constexpr int COMPAT_RETRY_MS = 60000;
constexpr int COMPAT_MAX_WAITS = 30;
}  // namespace

bool MainWindow::_schedule_compat_check() {
    if (_compat_scheduled) return false;
    if (!dw_compat::due()) return false;
    if (!startup_check_enabled()) return false;
    _compat_scheduled = true;
    _compat_waits = 0;
    if (_compat_arm)
        _compat_arm(COMPAT_DELAY_MS);
    else
        QTimer::singleShot(COMPAT_DELAY_MS, this, [this] { _start_compat_check(); });
    return true;
}

bool MainWindow::_start_compat_check() {
    if (_closing || !dw_compat::due() || !startup_check_enabled()) return false;
    if (_busy()) {
        // Never while the user's own batch runs: a minute later, at most 30 times.
        ++_compat_waits;
        if (_compat_waits <= COMPAT_MAX_WAITS) {
            if (_compat_arm)
                _compat_arm(COMPAT_RETRY_MS);
            else
                QTimer::singleShot(COMPAT_RETRY_MS, this, [this] { _start_compat_check(); });
        }
        return false;
    }
    // Started directly, not through the tool runner: the child is not one of the
    // window's children to wait for or kill, and it runs on after the window closed.
    return spawn_detached(dw_compat::child_command()) == 0;
}

}  // namespace dw

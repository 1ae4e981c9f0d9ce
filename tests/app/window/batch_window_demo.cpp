// The main window with the files named on the command line in its list, stamping
// them: it presses the stamp button once the window shows, and after --quit-after
// seconds closes as a system quit does (no question, the batch cancelled and cleaned
// up). For bench/batch_screenshot.sh; not a test.
//   batch_window_demo [--quit-after SECONDS] FILE...
#include <cstdio>
#include <string>

#include <QApplication>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include "app/shell/startup.h"
#include "app/window/main_window.h"
#include "tests/app/window/window_entries.h"

int main(int argc, char** argv) {
    // The program's own application object: its style sheet, fonts and icon.
    int qt_argc = 1;
    const auto app = dw::make_application(qt_argc, argv);
    double quit_after = 30;
    dw::MainWindow window;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--quit-after" && i + 1 < argc) {
                quit_after = std::stod(argv[++i]);
                continue;
            }
            dwtest::add_probed_entry(window, arg);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "batch_window_demo: %s\n", e.what());
        return 2;
    }
    window.show();
    window.slider->setValue(window.slider->maximum() / 2);
    window._update_stamp_now();
    window._schedule_preview(0);  // the selected entry's frame, as selecting a row asks for
    QTimer::singleShot(800, &window, [&window] { window.btn_go->click(); });
    QTimer::singleShot(int(quit_after * 1000), &window, [&window] {
        if (window.quit_without_asking()) QCoreApplication::quit();
    });
    return QApplication::exec();
}

// The real window with a list whose rows show every kind of status, for
// bench/file_list_screenshot.sh: adds the given folder, waits for the probes, gives
// the rows the batch's status texts, then writes the list's place in the window
// ("x y width height") to the file named by its second argument. A third argument
// names the row to select (default 0).
#include <cstdio>
#include <fstream>
#include <memory>

#include <QApplication>
#include <QListWidget>
#include <QTimer>

#include "app/shell/startup.h"
#include "app/window/main_window.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s FOLDER READY_FILE [ROW]\n", argv[0]);
        return 2;
    }
    int qt_argc = 1;
    auto app = dw::make_application(qt_argc, argv);
    auto window = std::make_unique<dw::MainWindow>();
    window->resize(1360, 1360);  // tall, so that every row shows
    window->show();
    window->add_paths(std::vector<std::string>{argv[1]});
    const std::string ready = argv[2];
    const int row = argc == 4 ? std::atoi(argv[3]) : 0;
    const char* statuses[] = {
        nullptr,  // as probed: "Ready"
        "Done (CPU (x264), 2.1 s)",
        "Done - CHECK: the copy has 2 frames fewer than the source",
        "Failed: no H.264 encoder on this PC - see the message",
        "Cancelled - unfinished copy deleted",
        "Working... 40% (0:03 left)",
        "Not started (cancelled)",
    };
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (window->_adding() || !window->_probers.isEmpty() || window->items.isEmpty()) return;
        poll.stop();
        for (qsizetype i = 0; i < window->items.size() && i < qsizetype(std::size(statuses)); ++i) {
            if (!statuses[i]) continue;
            window->items[i]->status = statuses[i];
            window->_render_item(window->items[i]);
        }
        window->list->setCurrentRow(row);
        const QPoint at = window->list->mapTo(window.get(), QPoint(0, 0));
        std::ofstream(ready) << at.x() << ' ' << at.y() << ' ' << window->list->width() << ' ' << window->list->height()
                             << '\n';
    });
    poll.start();
    return QApplication::exec();
}

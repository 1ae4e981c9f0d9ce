// Driver of bench/file_list.sh: adds one folder to the real window (offscreen) and
// prints, as "name value" lines, when every row was listed, when every probe had
// answered, and the longest stall of the GUI event loop meanwhile.
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTimer>

#include "app/shell/startup.h"
#include "app/window/main_window.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER COUNT\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int count = std::atoi(argv[2]);
    int qt_argc = 1;
    auto app = dw::make_application(qt_argc, argv);
    auto window = std::make_unique<dw::MainWindow>();
    window->show();

    QElapsedTimer clock;
    qint64 listed_ms = -1, probed_ms = -1, last_tick = -1, worst_gap = 0;
    // A 2 ms timer: the largest gap between its ticks, less its interval, is the
    // longest time the event loop could not run.
    QTimer ticker;
    ticker.setInterval(2);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (last_tick >= 0) worst_gap = std::max(worst_gap, now - last_tick);
        last_tick = now;
        if (listed_ms < 0 && window->items.size() >= count) listed_ms = now;
        if (listed_ms >= 0 && probed_ms < 0 && window->_probers.isEmpty()) {
            bool all = true;
            for (const auto& it : window->items) all = all && it->status != "Reading...";
            if (all) {
                probed_ms = now;
                QCoreApplication::quit();
            }
        }
    });
    QTimer::singleShot(500, [&] {  // once the start-up checks have settled
        clock.start();
        ticker.start();
        window->add_paths(QStringList{folder});
    });
    QApplication::exec();
    int ready = 0;
    for (const auto& it : window->items) ready += it->status == "Ready";
    std::printf("rows %lld\nready %d\nlisted_ms %lld\nprobed_ms %lld\nworst_stall_ms %lld\n",
                static_cast<long long>(window->items.size()), ready, listed_ms, probed_ms,
                std::max<qint64>(0, worst_gap - 2));
    window->close();
    window.reset();
    return 0;
}

/*
 * Supplies window tests with list entries by two routes. add_entry fills an item from ready-made
 * records and draws its row itself, while add_probed_entry hands a path to the window and waits
 * for the background probe to change the status. make_clip runs ffmpeg through the shell and can
 * provide the real file the second route needs.
 */
#include "tests/app/window/window_entries.h"

#include <QFileInfo>
#include <QListWidget>
#include <QSlider>
#include <QTest>

#include "tests/engine/test_util.h"

namespace dwtest {

dw::FileItemPtr add_entry(dw::MainWindow& window, const dw::MediaInfo& info, const dw::StartInfo& start, bool select) {
    auto it = std::make_shared<dw::FileItem>(info.path);
    it->info = info;
    it->detected = start;
    it->status = "Ready";
    // Item and empty row are appended together so that positions in items and list keep matching;
    // add_probed_entry selects its row by the item's index.
    window.items.append(it);
    window.list->addItem(QString());
    window._render_item(it);
    if (select) window.list->setCurrentRow(window.list->count() - 1);  // the card and stamp line follow
    window._refresh_ui();
    return it;
}

dw::FileItemPtr add_probed_entry(dw::MainWindow& window, const std::string& path, bool select) {
    // The way a user adds a file: the list probes it in the background.
    const qsizetype before = window.items.size();
    window.add_paths(QStringList{QString::fromStdString(path)});
    if (window.items.size() != before + 1) return nullptr;
    dw::FileItemPtr it = window.items.last();
    // qWaitFor keeps the event loop running, so results queued to this thread can still arrive; a
    // plain sleep would hold them back.
    if (!QTest::qWaitFor([&] { return it->status != "Reading..."; }, 60000)) return nullptr;
    if (select) window.list->setCurrentRow(int(window.items.indexOf(it)));
    return it;
}

std::string make_clip(const std::string& dir, const std::string& name, double seconds, const std::string& size,
                      const std::string& created) {
    const std::string out = dir + "/" + name;
    std::string cmd = "ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i testsrc=s=" + size + ":r=25 -t " +
                      std::to_string(seconds) + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p";
    if (!created.empty()) cmd += " -metadata creation_time=" + created;
    int status = 0;
    shell_output(cmd + " " + shell_quote(out) + " 1>&2", &status);
    return status == 0 ? out : std::string();
}

}  // namespace dwtest

#include "tests/app/window/window_entries.h"

#include <QFileInfo>
#include <QListWidget>
#include <QSlider>

#include "engine/probe/probe.h"
#include "engine/start/start_detect.h"
#include "tests/engine/test_util.h"

namespace dwtest {

dw::FileItemPtr add_entry(dw::MainWindow& window, const dw::MediaInfo& info, const dw::StartInfo& start, bool select) {
    auto it = std::make_shared<dw::FileItem>(info.path);
    it->info = info;
    it->detected = start;
    it->status = "Ready";
    window.items.append(it);
    window.list->addItem(QFileInfo(QString::fromStdString(it->path)).fileName());
    if (select) {
        window.list->setCurrentRow(window.list->count() - 1);
        window.slider->setRange(0, int(info.duration * 1000));
        window._update_stamp_now();
    }
    window._refresh_ui();
    return it;
}

dw::FileItemPtr add_probed_entry(dw::MainWindow& window, const std::string& path, bool select) {
    dw::MediaInfo info = dw::probe(path);
    const dw::StartInfo start = dw::detect_start(info);
    return add_entry(window, info, start, select);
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

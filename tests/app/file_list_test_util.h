// Helpers of the file-list and Start time card tests: a replaceable probe, clips made
// by ffmpeg, and waiting for a window's adds and probes to end.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QListWidget>

#include "app/window/main_window.h"
#include "app/workers/probe_worker_detail.h"
#include "tests/app/app_test_util.h"

namespace dwtest {

// Replaces the probe workers' engine calls for the object's life. Make it before the
// window and let every worker end before it goes.
class ProbeSeam {
public:
    using Probe = std::function<dw::MediaInfo(const std::string& path, const std::optional<double>& fps)>;
    using Detect = std::function<dw::StartInfo(dw::MediaInfo& info)>;
    explicit ProbeSeam(Probe probe, Detect detect = {}) : saved_(dw::detail::probe_calls()) {
        auto& calls = dw::detail::probe_calls();
        calls.probe = std::move(probe);
        if (detect) calls.detect = std::move(detect);
    }
    ~ProbeSeam() { dw::detail::probe_calls() = saved_; }
    ProbeSeam(const ProbeSeam&) = delete;
    ProbeSeam& operator=(const ProbeSeam&) = delete;

private:
    dw::detail::ProbeCalls saved_;
};

// True once no add waits for its walk and no probe worker runs.
inline bool list_idle(dw::MainWindow& w) { return !w._adding() && w._probers.isEmpty(); }
inline bool wait_list_idle(dw::MainWindow& w, int ms = 60000) {
    return wait_until([&w] { return list_idle(w); }, ms);
}

// A one-second 160x120 H.264 MP4 at `path` (made by ffmpeg); false when that failed.
inline bool make_clip(const std::string& path, double seconds = 1.0) {
    int status = 0;
    shell_output("ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i testsrc=s=160x120:r=25 -t " +
                     std::to_string(seconds) + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p " + shell_quote(path) +
                     " 1>&2",
                 &status);
    return status == 0;
}

// The text lines of row `row`.
inline QStringList row_lines(dw::MainWindow& w, int row) { return w.list->item(row)->text().split('\n'); }

}  // namespace dwtest

#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QString>
#include <QThread>

#include "app/workers/worker_types.h"
#include "engine/base/cancel.h"
#include "engine/base/records.h"
#include "engine/time/start_info.h"

namespace dw {

// Renders one preview frame on its own thread; started once, never reused.
class PreviewWorker : public QThread {
    Q_OBJECT
public:
    static constexpr std::int64_t MAX_WIDTH = 1600;

    // Writes the picture and returns its path; render_preview unless a test puts
    // something else here.
    using RenderFn =
        std::function<std::string(const MediaInfo&, const StartInfo&, const StampSettings&, double at,
                                  const std::string& png, std::int64_t max_width, const CancelEvent* cancel)>;
    static RenderFn default_render();

    // The six values of one render, in this order.
    struct Args {
        int generation = 0;
        MediaInfoPtr info;
        StartInfo start;
        StampSettings st;
        double at = 0;
        std::string png;
    };

    explicit PreviewWorker(QObject* parent = nullptr);
    PreviewWorker(Args args, QObject* parent = nullptr);

    Args args;
    // Set only by the window's shutdown.
    CancelEvent cancel;
    RenderFn render;

signals:
    // The render's generation number; the picture's path or ""; the error or "".
    void done(int generation, QString path, QString error);

protected:
    void run() override;
};

}  // namespace dw

/*
 * Renders one picture on a worker thread through a replaceable function and reports the outcome in
 * a done signal. The signal carries the generation number from the arguments, so the receiver can
 * match a result to its request. A failure has an empty path and an error text that is never
 * empty.
 */
#include "app/workers/preview_worker.h"

#include <exception>

#include "engine/base/errors.h"
#include "engine/job/preview.h"

namespace dw {

PreviewWorker::RenderFn PreviewWorker::default_render() {
    return [](const MediaInfo& info, const StartInfo& start, const StampSettings& st, double at, const std::string& png,
              std::int64_t max_width,
              const CancelEvent* cancel) { return render_preview(info, start, st, at, png, max_width, 60, cancel); };
}

PreviewWorker::PreviewWorker(QObject* parent) : PreviewWorker(Args{}, parent) {}

PreviewWorker::PreviewWorker(Args a, QObject* parent) : QThread(parent), args(std::move(a)), render(default_render()) {
    register_signal_types();
}

void PreviewWorker::run() {
    const Args a = args;
    try {
        // Thrown inside the try, so a missing record is reported through done like a failed
        // render.
        if (!a.info) throw RuntimeError("Preview failed:\nno probe record");
        const std::string png = render(*a.info, a.start, a.st, a.at, a.png, MAX_WIDTH, &cancel);
        // A render function that returns "" is taken to have written to the requested path.
        emit done(a.generation, QString::fromStdString(png.empty() ? a.png : png), QString());
    } catch (const Cancelled&) {
        emit done(a.generation, QString(), QStringLiteral("Cancelled"));
    } catch (const std::exception& e) {
        QString text = QString::fromUtf8(e.what());
        if (text.isEmpty()) text = QStringLiteral("unknown error");
        emit done(a.generation, QString(), text);
    } catch (...) {
        emit done(a.generation, QString(), QStringLiteral("unknown error"));
    }
}

}  // namespace dw

#include "app/workers/encoder_worker.h"

#include <exception>

#include "engine/base/constants.h"
#include "engine/base/errors.h"
#include "engine/ffmpeg/encoder.h"
#include "engine/ffmpeg/tools.h"

namespace dw {

EncoderWorker::EncoderWorker(QObject* parent) : QThread(parent) { register_signal_types(); }

void EncoderWorker::run() {
    // Reads the FFmpeg version line once, so the About box can show it without
    // starting a process itself.
    try {
        ffmpeg_version();
    } catch (...) {}
    QString name, message;
    try {
        name = QString::fromStdString(detect_encoder());
    } catch (const NoEncoder& e) {
        message = QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        name = QString::fromUtf8(CPU_ENCODER.data(), qsizetype(CPU_ENCODER.size()));
        message = QString::fromUtf8(e.what());
    }
    emit found(name, message);
}

}  // namespace dw

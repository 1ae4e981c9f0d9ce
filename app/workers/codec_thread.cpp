#include "app/workers/codec_thread.h"

#include "engine/base/errors.h"
#include "engine/ffmpeg/openh264.h"

namespace dw {

CodecThread::CodecThread(QObject* parent) : QThread(parent) { register_signal_types(); }

void CodecThread::run() {
    QString error;
    try {
        download_openh264();
    } catch (const Error& e) {
        error = QString::fromUtf8(e.what());
        // A failure never arrives as "": an error without text is named by its kind.
        if (error.isEmpty()) error = QString::fromUtf8(e.kind()) + QStringLiteral("()");
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        if (error.isEmpty()) error = QStringLiteral("exception()");
    }
    emit done(error);
}

}  // namespace dw

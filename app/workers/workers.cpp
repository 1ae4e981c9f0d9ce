/*
 * Registers the pointer types that worker signals carry, from each constructor here, because a
 * queued signal can copy an argument to another thread only if Qt knows its type.
 */
#include "app/workers/workers.h"

namespace dw {

void register_signal_types() {
    // The static's initialiser runs once, even if two threads arrive together.
    static const bool registered = [] {
        qRegisterMetaType<FileItemPtr>("dw::FileItemPtr");
        qRegisterMetaType<MediaInfoPtr>("dw::MediaInfoPtr");
        qRegisterMetaType<StartInfoPtr>("dw::StartInfoPtr");
        return true;
    }();
    (void)registered;
}

ProbeWorker::ProbeWorker(QObject* parent) : QThread(parent) { register_signal_types(); }
PreviewWorker::PreviewWorker(QObject* parent) : QThread(parent) { register_signal_types(); }
CodecThread::CodecThread(QObject* parent) : QThread(parent) { register_signal_types(); }
EncoderWorker::EncoderWorker(QObject* parent) : QThread(parent) { register_signal_types(); }
EncodeWorker::EncodeWorker(QObject* parent) : QThread(parent) { register_signal_types(); }

}  // namespace dw

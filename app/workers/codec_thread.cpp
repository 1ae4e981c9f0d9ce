#include "app/workers/codec_thread.h"

namespace dw {

CodecThread::CodecThread(QObject* parent) : QThread(parent) { register_signal_types(); }

}  // namespace dw

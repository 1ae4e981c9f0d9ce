#include "app/workers/encoder_worker.h"

namespace dw {

EncoderWorker::EncoderWorker(QObject* parent) : QThread(parent) { register_signal_types(); }

}  // namespace dw

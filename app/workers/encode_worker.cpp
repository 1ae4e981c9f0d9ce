#include "app/workers/encode_worker.h"

namespace dw {

EncodeWorker::EncodeWorker(QObject* parent) : QThread(parent) { register_signal_types(); }

}  // namespace dw

#include "app/workers/preview_worker.h"

namespace dw {

PreviewWorker::PreviewWorker(QObject* parent) : QThread(parent) { register_signal_types(); }

}  // namespace dw

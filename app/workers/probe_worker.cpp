#include "app/workers/probe_worker.h"

namespace dw {

ProbeWorker::ProbeWorker(QObject* parent) : QThread(parent) { register_signal_types(); }

}  // namespace dw

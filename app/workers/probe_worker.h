#pragma once

#include <atomic>

#include <QString>
#include <QThread>

#include "app/workers/worker_types.h"

namespace dw {

// Probes new list entries one after another.
class ProbeWorker : public QThread {
    Q_OBJECT
public:
    explicit ProbeWorker(QObject* parent = nullptr);
    // Read by the probe loop before each file; it ends once this is true.
    std::atomic<bool> stop{false};
signals:
    // The entry itself; its MediaInfo and StartInfo, or null on failure; the error
    // text, empty on success.
    void probed(dw::FileItemPtr item, dw::MediaInfoPtr info, dw::StartInfoPtr start, QString error);

protected:
    void run() override {}
};

}  // namespace dw

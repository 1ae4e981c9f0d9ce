#pragma once

#include <atomic>

#include <QList>
#include <QString>
#include <QThread>

#include "app/workers/worker_types.h"

namespace dw {

// Probes list entries one after another, off the GUI thread: the media probe, then
// the start detection, and one `probed` report per entry. The entries are shared with
// the list, so one that is removed while it is probed stays alive until its report has
// been handled (and ignored). The only field of an entry written here is `not_video`,
// before its report is sent.
class ProbeWorker : public QThread {
    Q_OBJECT
public:
    ProbeWorker(QList<FileItemPtr> items, QObject* parent = nullptr);
    explicit ProbeWorker(QObject* parent = nullptr);
    // The entries to probe, in this order.
    const QList<FileItemPtr> items;
    // Read by the probe loop before each file; it ends once this is true. The file
    // being probed is never interrupted.
    std::atomic<bool> stop{false};
signals:
    // The entry itself; its MediaInfo and StartInfo, or null on failure; the error
    // text, empty on success.
    void probed(dw::FileItemPtr item, dw::MediaInfoPtr info, dw::StartInfoPtr start, QString error);

protected:
    void run() override;
};

}  // namespace dw

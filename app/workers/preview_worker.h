#pragma once

#include <QString>
#include <QThread>

#include "app/workers/worker_types.h"
#include "engine/base/cancel.h"

namespace dw {

// Renders one preview frame.
class PreviewWorker : public QThread {
    Q_OBJECT
public:
    explicit PreviewWorker(QObject* parent = nullptr);
    CancelEvent cancel;
signals:
    // The render's generation number; the picture's path or ""; the error or "".
    void done(int generation, QString path, QString error);

protected:
    void run() override {}
};

}  // namespace dw

#pragma once

#include <QString>
#include <QThread>

#include "app/workers/worker_types.h"

namespace dw {

// Finds the H.264 encoder that works on this computer, once at start.
class EncoderWorker : public QThread {
    Q_OBJECT
public:
    explicit EncoderWorker(QObject* parent = nullptr);
signals:
    // The encoder to use, "" when none works; a message, "" on success.
    void found(QString encoder, QString message);

protected:
    void run() override;
};

}  // namespace dw

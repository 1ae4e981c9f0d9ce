#pragma once

#include <QString>
#include <QThread>

#include "app/workers/worker_types.h"

namespace dw {

// Downloads the OpenH264 codec (never started in this build).
class CodecThread : public QThread {
    Q_OBJECT
public:
    explicit CodecThread(QObject* parent = nullptr);
signals:
    void done(QString error);  // "" on success

protected:
    void run() override {}
};

}  // namespace dw

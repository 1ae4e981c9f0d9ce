#pragma once

#include <QString>
#include <QThread>

#include "app/workers/worker_types.h"

namespace dw {

// Downloads the OpenH264 codec once (only a build that needs the codec starts it).
// The download cannot be stopped; it ends at the latest by its own network time-out.
class CodecThread : public QThread {
    Q_OBJECT
public:
    explicit CodecThread(QObject* parent = nullptr);
signals:
    // "" when the codec was installed, else the error's text (never empty).
    void done(QString error);

protected:
    void run() override;
};

}  // namespace dw

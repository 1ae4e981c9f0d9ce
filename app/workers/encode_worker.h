#pragma once

#include <QString>
#include <QThread>

#include "app/workers/worker_types.h"
#include "engine/base/cancel.h"

namespace dw {

// Stamps one batch, at most PARALLEL files at a time on job threads of its own.
class EncodeWorker : public QThread {
    Q_OBJECT
public:
    static constexpr int PARALLEL = 2;
    explicit EncodeWorker(QObject* parent = nullptr);
    // Once set, jobs not yet started are skipped and running ones are cancelled.
    CancelEvent cancel;
signals:
    // Emitted on the job threads: job index, batch fraction 0..1, seconds left or -1, status.
    void progress(int index, double fraction, double seconds_left, QString status);
    // Job index, success, output path ("" when none), the text for the file's row.
    void file_done(int index, bool ok, QString output, QString text);
    // After every job has returned: files done, files failed, cancelled.
    void finished_all(int done, int failed, bool cancelled);
    void no_encoder(QString message);

protected:
    void run() override {}
};

}  // namespace dw

#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QString>
#include <QThread>

#include "app/workers/worker_types.h"
#include "engine/base/cancel.h"
#include "engine/base/records.h"
#include "engine/job/encode_run.h"
#include "engine/time/start_info.h"

namespace dw {

// One file of a batch as it was when Stamp was pressed: its probe record and the start
// it is stamped with. Later edits of the list entry do not reach it.
struct BatchJob {
    MediaInfoPtr info;
    StartInfo start;
};

// Stamps one batch, at most PARALLEL files at a time on job threads of its own.
//
// Files start in list order; a third starts only when one of the running two has
// ended. Every signal but finished_all is emitted on a job thread; the window receives
// them queued on the GUI thread. finished_all comes only after every job thread has
// been joined, so its counts are final.
class EncodeWorker : public QThread {
    Q_OBJECT
public:
    static constexpr int PARALLEL = 2;

    // Stamps one file; run_job unless a test puts something else here.
    using JobFn = std::function<JobResult(const MediaInfo&, const StartInfo&, const StampSettings&, const ProgressFn&,
                                          const CancelEvent*)>;
    // Picks the encoder once before the jobs start; detect_encoder unless a test
    // replaces it.
    using DetectFn = std::function<void()>;

    explicit EncodeWorker(QObject* parent = nullptr);
    EncodeWorker(std::vector<BatchJob> jobs, StampSettings st, QObject* parent = nullptr);

    std::vector<BatchJob> jobs;  // in list order; a job's index is the index of its signals
    StampSettings st;            // the one record every job of the batch uses
    // Once set, jobs not yet started are skipped and running ones are cancelled.
    CancelEvent cancel;
    JobFn run_one;
    DetectFn detect;

signals:
    // Emitted on the job threads: job index, batch fraction 0..1, seconds left or -1, status.
    void progress(int index, double fraction, double seconds_left, QString status);
    // Job index, success, output path ("" when none), the text for the file's row.
    void file_done(int index, bool ok, QString output, QString text);
    // After every job has returned: files done, files failed, cancelled.
    void finished_all(int done, int failed, bool cancelled);
    void no_encoder(QString message);

protected:
    void run() override;
};

// The row text of a file that ended with an error other than a cancel or a missing
// encoder: "Failed: " and the last 400 characters of the error's text on one line.
QString failed_row_text(const std::string& what, const char* kind);
// The row text of a stamped copy.
QString done_row_text(const JobResult& result);

}  // namespace dw

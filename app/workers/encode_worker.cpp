#include "app/workers/encode_worker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include <pthread.h>

#include "app/shell/qt_text.h"
#include "engine/base/errors.h"
#include "engine/base/numtext.h"
#include "engine/ffmpeg/encoder.h"
#include "engine/job/job.h"

namespace dw {

namespace {

// What one run of the batch shares between its job threads.
struct RunState {
    double total = 0;
    std::chrono::steady_clock::time_point began;
    std::mutex lock;
    // Taken around working out and emitting one progress signal, so that signals leave
    // in the order their sums were taken: with two job threads the later (larger) sum
    // could otherwise overtake the earlier one, and the bar would step back. The
    // counters' lock is never held while a signal is emitted.
    std::mutex emit_order;
    std::map<int, double> done_media;  // job index -> media seconds processed
    int ok = 0;
    int fail = 0;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> stop{false};  // no encoder: start no further job
};

}  // namespace

QString failed_row_text(const std::string& what, const char* kind) {
    std::string text = one_line(what);
    if (text.empty()) text = std::string(kind) + "()";
    return QStringLiteral("Failed: ") + utf8(last_chars(text, 400));
}

QString done_row_text(const JobResult& result) {
    if (!result.warnings.empty()) {
        std::string joined;
        for (const auto& w : result.warnings) {
            if (!joined.empty()) joined += ' ';
            joined += w;
        }
        return QStringLiteral("Done - CHECK: ") + utf8(first_chars(joined, 300));
    }
    if (result.encoder == "photo") return QStringLiteral("Done (photo)");
    const auto secs = static_cast<long long>(std::nearbyint(result.seconds));
    return QStringLiteral("Done (%1, %2s)").arg(utf8(encoder_label(result.encoder))).arg(secs);
}

EncodeWorker::EncodeWorker(QObject* parent) : EncodeWorker({}, StampSettings{}, parent) {}

EncodeWorker::EncodeWorker(std::vector<BatchJob> jobs_, StampSettings st_, QObject* parent)
    : QThread(parent), jobs(std::move(jobs_)), st(std::move(st_)) {
    register_signal_types();
    run_one = [](const MediaInfo& info, const StartInfo& start, const StampSettings& s, const ProgressFn& p,
                 const CancelEvent* c) { return run_job(info, start, s, p, c); };
    detect = [] { detect_encoder(); };
}

void EncodeWorker::run() {
    RunState state;
    for (const auto& job : jobs) state.total += std::max(0.1, job.info ? job.info->duration : 0.0);
    state.began = std::chrono::steady_clock::now();

    // Tests the encoders once for the whole batch (at once when the window's check has
    // already chosen one). A missing encoder is met again, and reported, by the jobs.
    try {
        detect();
    } catch (const NoEncoder&) {}

    const auto emit_progress = [&](int i, const std::string& msg) {
        std::lock_guard<std::mutex> in_order(state.emit_order);
        double processed = 0;
        {
            std::lock_guard<std::mutex> g(state.lock);
            for (const auto& [index, secs] : state.done_media) processed += secs;
        }
        const double el = std::chrono::duration<double>(std::chrono::steady_clock::now() - state.began).count();
        const double speed = el > 0.5 && processed > 0 ? processed / el : 0.0;
        const double left = speed > 0 ? (state.total - processed) / speed : -1.0;
        emit progress(i, std::min(1.0, processed / state.total), left, utf8(msg));
    };

    const auto one = [&](int i) {
        if (cancel.is_set() || state.stop.load()) return;  // skipped: no signal, no count
        const BatchJob& job = jobs[static_cast<std::size_t>(i)];
        const double dur = std::max(0.1, job.info->duration);
        const ProgressFn prog = [&, i, dur](double frac, double, const std::string& msg) {
            {
                std::lock_guard<std::mutex> g(state.lock);
                state.done_media[i] = frac * dur;
            }
            emit_progress(i, msg);
        };
        bool ok = false;
        bool tell_no_encoder = false;
        QString output, text, no_encoder_text;
        try {
            const JobResult result = run_one(*job.info, job.start, st, prog, &cancel);
            {
                std::lock_guard<std::mutex> g(state.lock);
                ++state.ok;
            }
            ok = true;
            output = utf8(result.output);
            text = done_row_text(result);
        } catch (const Cancelled&) {
            state.cancelled = true;
            text = QStringLiteral("Cancelled - unfinished copy deleted");
        } catch (const NoEncoder& e) {
            bool first = false;
            {
                std::lock_guard<std::mutex> g(state.lock);
                ++state.fail;
                first = !state.stop.load();
                state.stop = true;
            }
            text = QStringLiteral("Failed: no H.264 encoder on this PC - see the message");
            tell_no_encoder = first;
            no_encoder_text = QString::fromUtf8(e.what());
        } catch (const Error& e) {
            {
                std::lock_guard<std::mutex> g(state.lock);
                ++state.fail;
            }
            text = failed_row_text(e.what(), e.kind());
        } catch (const std::exception& e) {
            {
                std::lock_guard<std::mutex> g(state.lock);
                ++state.fail;
            }
            text = failed_row_text(e.what(), "Exception");
        } catch (...) {
            {
                std::lock_guard<std::mutex> g(state.lock);
                ++state.fail;
            }
            text = failed_row_text("", "Exception");
        }
        emit file_done(i, ok, output, text);
        if (tell_no_encoder) emit no_encoder(no_encoder_text);
        // A file that ended counts in full, whatever the outcome.
        std::lock_guard<std::mutex> g(state.lock);
        state.done_media[i] = dur;
    };

    // A pool of at most PARALLEL threads that take the jobs in list order.
    const int n = static_cast<int>(jobs.size());
    const int size = std::max(1, std::min(PARALLEL, n));
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < size; ++t) {
        pool.emplace_back([&, t] {
            const std::string name = "stamp-" + std::to_string(t);
            pthread_setname_np(pthread_self(), name.c_str());
            for (int i; (i = next.fetch_add(1)) < n;) one(i);
        });
    }
    for (auto& th : pool) th.join();

    const bool cancelled = state.cancelled.load() || cancel.is_set();
    emit finished_all(state.ok, state.fail, cancelled);
}

}  // namespace dw

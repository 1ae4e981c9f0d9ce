// Stamps the files named on the command line as one batch of the window's batch
// worker (two at a time) and prints, as JSON: the wall-clock seconds, the tally, and
// whether the batch's progress ever went backwards. For bench/batch.sh; not a test.
//   batch_bench [--out DIR] FILE...
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "app/workers/encode_worker.h"
#include "engine/probe/probe.h"
#include "engine/start/start_detect.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    dw::StampSettings st;
    std::vector<dw::BatchJob> jobs;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--out" && i + 1 < argc) {
                st.out_dir = argv[++i];
                continue;
            }
            dw::MediaInfo info = dw::probe(arg);
            const dw::StartInfo start = dw::detect_start(info);
            jobs.push_back({std::make_shared<const dw::MediaInfo>(info), start});
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "batch_bench: %s\n", e.what());
        return 2;
    }
    dw::EncodeWorker worker(std::move(jobs), st);
    double last = -1, drop = 0;
    int received = 0, done = 0, failed = 0;
    bool cancelled = false;
    QObject::connect(&worker, &dw::EncodeWorker::progress, &app, [&](int, double frac, double, QString) {
        ++received;
        if (frac < last) drop = std::max(drop, last - frac);
        last = frac;
    });
    QObject::connect(&worker, &dw::EncodeWorker::file_done, &app, [](int i, bool ok, QString, QString text) {
        std::fprintf(stderr, "file %d: %s %s\n", i, ok ? "ok" : "not ok", text.toUtf8().constData());
    });
    QObject::connect(&worker, &dw::EncodeWorker::finished_all, &app,
                     [&](int d, int f, bool c) { done = d, failed = f, cancelled = c; });
    QObject::connect(&worker, &QThread::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    const auto began = std::chrono::steady_clock::now();
    worker.start();
    app.exec();
    worker.wait();
    QCoreApplication::processEvents();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf(
        "{\"seconds\": %.2f, \"done\": %d, \"failed\": %d, \"cancelled\": %s, \"progress_signals\": %d, "
        "\"last_fraction\": %.4f, \"largest_step_back\": %.6f}\n",
        secs, done, failed, cancelled ? "true" : "false", received, last, drop);
    return failed == 0 && !cancelled ? 0 : 1;
}

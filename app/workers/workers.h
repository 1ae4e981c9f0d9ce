// The window's worker threads and the signals through which they report.
//
// A worker is created on the GUI thread with the main window as its parent and stays
// owned there; its run() executes on the new thread and reports only by these
// signals, which reach their receivers on the GUI thread through its event queue.
// Each class is filled in by the part of the program that starts it; the shell only
// needs the stop requests (cancel events and stop flags) and the running state.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <QMetaType>
#include <QString>
#include <QThread>

#include "engine/base/cancel.h"
#include "engine/base/records.h"
#include "engine/time/start_info.h"

namespace dw {

// One entry of the file list. Owned by the window; only the GUI thread changes it.
struct FileItem {
    std::string path;
};

using FileItemPtr = std::shared_ptr<FileItem>;
using MediaInfoPtr = std::shared_ptr<const MediaInfo>;
using StartInfoPtr = std::shared_ptr<const StartInfo>;

// Registers the argument types of every cross-thread signal for queued delivery.
// Idempotent; the workers' constructors call it.
void register_signal_types();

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

// Finds the H.264 encoder that works on this computer, once at start.
class EncoderWorker : public QThread {
    Q_OBJECT
public:
    explicit EncoderWorker(QObject* parent = nullptr);
signals:
    // The encoder to use, "" when none works; a message, "" on success.
    void found(QString encoder, QString message);

protected:
    void run() override {}
};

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

Q_DECLARE_METATYPE(dw::FileItemPtr)
Q_DECLARE_METATYPE(dw::MediaInfoPtr)
Q_DECLARE_METATYPE(dw::StartInfoPtr)

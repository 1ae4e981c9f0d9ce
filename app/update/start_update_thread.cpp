/*
 * Runs start_update on a worker thread and implements the dialog that ignores close events until
 * finish() is called. run() works on its own copy of the options, turns any exception into a
 * failed result, and publishes the outcome first in confirmed_, then through the result signal.
 */
#include "app/update/start_update_thread.h"

#include <unistd.h>

#include <exception>

#include <QCloseEvent>
#include <QKeyEvent>

#include "engine/base/errors.h"
#include "engine/platform/file_access.h"
#include "engine/update/installer.h"

namespace dw {

StartUpdateThread::StartUpdateThread(const QString& installer, const QString& sha256, const QString& version,
                                     std::function<void(const std::string&)> note, QObject* parent,
                                     StartUpdateOptions options)
    : QThread(parent),
      inst_(installer.toStdString()),
      sha_(sha256.toStdString()),
      ver_(version.toStdString()),
      note_(std::move(note)),
      kw_(std::move(options)) {}

QString StartUpdateThread::cancel_file() const {
    const std::string abs = absolute_path(inst_);
    // Cuts at the last slash: "/tmp/u/setup" gives "/tmp/u/" followed by CANCEL_FILE_NAME.
    return QString::fromStdString(abs.substr(0, abs.rfind('/')) + "/" + CANCEL_FILE_NAME);
}

void StartUpdateThread::run() {
    HandOverResult r;
    try {
        StartUpdateOptions o = kw_;
        if (!o.pid) o.pid = static_cast<long long>(::getpid());
        o.note = note_;
        o.is_interrupted = [this] { return isInterruptionRequested(); };
        r = start_update(inst_, sha_, ver_, o);
    } catch (const std::exception& e) {
        r = {false, error_line(e)};
    } catch (...) {
        r = {false, "Exception: unknown error"};
    }
    // Stored before the emit, so a slot handling result already reads the final value from
    // confirmed().
    confirmed_.store(r.ok);
    emit result(r.ok, QString::fromStdString(r.text));
}

void NoDismissProgress::finish() {
    // Must be set before close(), which calls closeEvent at once and would otherwise be ignored.
    allow_close_ = true;
    close();
}

void NoDismissProgress::closeEvent(QCloseEvent* event) {
    if (allow_close_)
        QProgressDialog::closeEvent(event);
    else
        event->ignore();
}

void NoDismissProgress::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QProgressDialog::keyPressEvent(event);
}

}  // namespace dw

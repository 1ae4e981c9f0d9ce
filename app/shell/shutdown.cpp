// Closing the main window: confirm while stamping, save, stop every worker and child
// process, remove the preview folder.
#include <cstdio>
#include <exception>

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QSettings>

#include "app/window/main_window.h"
#include "engine/base/constants.h"
#include "engine/platform/folders.h"
#include "engine/platform/process.h"

namespace dw {

namespace {

// GUI thread only.
QList<QPointer<QThread>>& abandoned() {
    static QList<QPointer<QThread>> threads;
    return threads;
}

// A thread still running must never be destroyed (that aborts the process). Detach
// it from the window so the window's destruction leaves it alone; the thread object
// then deletes itself once its thread has ended.
void abandon_if_running(QThread* thread) {
    if (!thread || !thread->isRunning()) return;
    if (thread->parent()) {
        thread->setParent(nullptr);
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater, Qt::UniqueConnection);
    }
    if (!abandoned().contains(thread)) abandoned().append(thread);
}

template <typename F>
void report_errors(const char* step, F&& f) noexcept {
    try {
        f();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", step, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unknown error\n", step);
    }
}

}  // namespace

bool abandoned_threads_running() {
    for (const auto& t : abandoned())
        if (t && t->isRunning()) return true;
    return false;
}

QList<QPointer<QThread>> MainWindow::_all_threads() const {
    QList<QPointer<QThread>> threads;
    const auto add = [&threads](QThread* t) {
        if (t) threads.append(t);
    };
    add(_worker);
    add(_pv_worker);
    for (const auto& p : _probers) add(p);
    add(_enc_worker);
    add(_codec_thread);
    add(_cleanup_thread);
    for (const auto& t : _upd_threads) add(t);
    // A worker the window no longer points to (an encoder check that a newer one
    // replaced) is still its child, and is stopped and waited for like the others.
    for (QThread* t : findChildren<QThread*>(Qt::FindDirectChildrenOnly))
        if (!threads.contains(t)) threads.append(t);
    return threads;
}

MainWindow::~MainWindow() {
    for (const auto& t : _all_threads()) abandon_if_running(t);
}

void MainWindow::_stop_children(double timeout) {
    // Stop requests, all at once, without waiting.
    if (_worker) _worker->cancel.set();
    if (_pv_worker) _pv_worker->cancel.set();
    for (const auto& p : _probers)
        if (p) p->stop = true;
    // Finishing update threads remove themselves from _upd_threads while events are
    // processed below, so this snapshot is what is waited for.
    const QList<QPointer<QThread>> threads = _all_threads();
    for (const auto& t : _upd_threads)
        if (t) t->requestInterruption();

    QElapsedTimer clock;  // monotonic: a clock change cannot stretch or cut the limit
    clock.start();
    for (;;) {
        QList<QPointer<QThread>> running;
        for (const auto& t : threads)
            if (t && t->isRunning()) running.append(t);  // a deleted thread has ended
        if (running.isEmpty()) return;
        // Every round: a child that a worker started late is killed too.
        kill_all_children();
        for (const auto& t : running)
            if (t) t->wait(100);
        QCoreApplication::processEvents();
        if (double(clock.elapsed()) > timeout * 1000.0) {
            for (const auto& t : threads) abandon_if_running(t);
            return;
        }
    }
}

bool MainWindow::quit_without_asking() {
    _signal_quitting = true;
    if (_close_question) {  // the user is being asked; the request is the answer
        _close_question->done(QMessageBox::Yes);
        return false;
    }
    if (_in_close) return false;  // the stop loop runs and finishes the close
    return close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (_closed) {  // already shut down; the window only goes
        QMainWindow::closeEvent(event);
        return;
    }
    // The question box and the stop loop process events, where a second close
    // request (the close button again, a quit) would re-enter here; it is refused,
    // and the close already under way decides.
    if (_in_close) {
        event->ignore();
        return;
    }
    _in_close = true;
    _closing = true;

    bool stay = false;
    report_errors("close", [&] {
        if (_busy() && !_update_quitting && !_signal_quitting) {
            QMessageBox question(
                QMessageBox::Question, QString::fromUtf8(APP_NAME.data(), qsizetype(APP_NAME.size())),
                QStringLiteral(
                    "A video is still being stamped. Stop and quit?\n(The unfinished copy will be deleted.)"),
                QMessageBox::Yes | QMessageBox::No, this);
            _close_question = &question;
            const int answer = question.exec();
            _close_question = nullptr;
            stay = answer != QMessageBox::Yes;
        }
    });
    if (stay) {
        _closing = false;
        _in_close = false;
        event->ignore();
        return;
    }

    report_errors("saving the settings", [&] {
        settings->setValue(QStringLiteral("geometry"), saveGeometry());
        settings->setValue(QStringLiteral("stamp"), QString::fromStdString(collect().to_json()));
        settings->sync();
    });
    report_errors("closing", [&] {
        status->setText(QStringLiteral("Closing - stopping FFmpeg..."));
        setEnabled(false);  // nothing the user does can start new work from here on
        _stop_children();
    });
    report_errors("cancelling the update", [&] { _cancel_unhanded_update(); });
    if (!_pv_dir.isEmpty()) remove_tree(_pv_dir.toStdString());

    _closed = true;
    _in_close = false;
    QMainWindow::closeEvent(event);
}

}  // namespace dw

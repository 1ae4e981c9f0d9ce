// The window's side of the updater: the quiet check at start and the menu check, the
// offer, the download dialog, the hand-over to the installer and the quit, the
// high-water mark that refuses rollbacks, and the withdrawal of an installer that was
// started but not handed over when the window closes.
#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>

#include <QApplication>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include "app/shell/qt_text.h"
#include "app/update/update_check_thread.h"
#include "app/update/update_download_thread.h"
#include "app/update/update_ui.h"
#include "app/window/main_window.h"
#include "engine/base/constants.h"
#include "engine/platform/folders.h"
#include "engine/update/channel.h"
#include "engine/update/installer.h"
#include "engine/update/pending.h"
#include "engine/update/update_log.h"
#include "engine/update/version.h"

namespace dw {

namespace {

// Carries one update from check to quit as a chain of steps on the window, with the slow parts in
// worker threads whose signals bring the results back. A check ends in _on_update_check, an
// accepted offer in _download_and_install, and a finished download in _run_installer_and_quit,
// which quits the application once the installer is reported running. Since time passes between
// the steps, they test _closing and _busy() again instead of relying on an earlier answer. The
// stored highest version goes into both the check and the download, and moves up when a download
// reports a verified version.
const QString HIGHEST_SEEN_KEY = QStringLiteral("update/highest_seen");

QString app_name() { return utf8(APP_NAME); }
QString app_version() { return utf8(APP_VERSION); }

// The local time as 2025-03-01T14:05:09.123456, the fraction left out when it is 0.
std::string local_iso_now() {
    // The seconds and the fraction come from the same gettimeofday reading, so they can't disagree
    // across a second boundary.
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    std::tm tm{};
    const time_t secs = tv.tv_sec;
    ::localtime_r(&secs, &tm);
    char buf[48];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = buf;
    if (tv.tv_usec != 0) {
        // The fraction is padded to six digits, so 42 microseconds give ".000042" and not ".42",
        // which would read as 420000.
        std::snprintf(buf, sizeof buf, ".%06ld", long(tv.tv_usec));
        out += buf;
    }
    return out;
}

// One launch note: to the update log, then appended to "launch.txt" (a failure
// there is ignored, the update log has it).
void launch_note(const std::string& launch_txt, const std::string& text) {
    // The update log gets the note first, so the text is already passed on there when the file
    // can't be written.
    update_log("launch: " + text);
    try {
        std::ofstream out(launch_txt, std::ios::binary | std::ios::app);
        out << text << '\n';
    } catch (...) {}
}

}  // namespace

// ---- settings ------------------------------------------------------------------------

void MainWindow::set_startup_check(bool on) {
    // The key is passed with its length, so it needs no terminating zero. sync() writes the choice
    // out now instead of leaving it to a later flush.
    settings->setValue(QString::fromLatin1(STARTUP_CHECK_KEY.data(), qsizetype(STARTUP_CHECK_KEY.size())), on);
    settings->sync();
    update_log(std::string("setting: check for updates at start = ") + (on ? "on" : "off"));
}

// Returns whether a check was scheduled. The timer is a single shot of 2.5 seconds and a child of
// the window, so it goes away with the window. If a batch is running when it fires,
// check_for_updates drops the quiet check and nothing here starts it again.
bool MainWindow::_schedule_startup_check() {
    if (!startup_check_enabled()) {
        update_log("start: update check skipped (turned off in the settings)");
        return false;
    }
    _startup_timer = new QTimer(this);
    _startup_timer->setSingleShot(true);
    connect(_startup_timer, &QTimer::timeout, this, [this] { check_for_updates(true); });
    _startup_timer->start(2500);
    return true;
}

// ---- the check -----------------------------------------------------------------------

void MainWindow::check_for_updates(bool silent) {
    if (_closing) return;
    if (silent && _busy()) return;  // the quiet check never runs during a batch
    // One check at a time: a request during a running check is dropped before _upd_silent is
    // touched, so the running check still reports in the mode it was started with.
    if (_upd_check_thread && _upd_check_thread->isRunning()) return;
    _upd_silent = silent;
    if (!silent) status->setText(QStringLiteral("Checking for updates..."));
    auto* worker = new UpdateCheckThread(QString::fromStdString(update_url_in_use()), app_version(), this, _upd_pubkey,
                                         _highest_seen());
    // The signal is connected and the thread registered before start(), so even a very quick
    // answer finds its receiver.
    connect(worker, &UpdateCheckThread::done, this, &MainWindow::_on_update_check);
    _upd_check_thread = worker;
    _track_update_thread(worker);
    worker->start();
}

// Tells three answers apart by the map's content: an "__error__" key means the check failed, an
// empty map means there is nothing newer, and anything else is an offer. The error test has to
// come before the other two, or a failure would be shown as an offer.
void MainWindow::_on_update_check(const QVariantMap& info) {
    if (_closing) return;
    const QString title = QStringLiteral("Check for Updates");
    if (info.contains(QStringLiteral("__error__"))) {
        const bool rejected = info.value(QStringLiteral("__rejected__")).toBool();
        const QString error = info.value(QStringLiteral("__error__")).toString();
        // A refused answer is shown in the status line even after a quiet check, while a plain
        // connection error stays silent there. Only a menu check goes on to open a box.
        if (rejected)
            status->setText(QStringLiteral("An update was offered but REFUSED: it failed the security check."));
        if (_upd_silent) return;
        if (!rejected) status->setText(QStringLiteral("Ready."));
        _umsg(QMessageBox::Warning, title,
              rejected ? QStringLiteral("The update server's answer failed the security check and was ignored. "
                                        "Nothing was downloaded.\n\n") +
                             error
                       : QStringLiteral("Couldn't reach the update server.\n\n") + error);
        return;
    }
    if (info.isEmpty()) {
        if (_upd_silent) return;
        status->setText(QStringLiteral("Ready."));
        _umsg(QMessageBox::Information, title,
              QStringLiteral("You're up to date.\n\n") + app_name() + QLatin1Char(' ') + app_version() +
                  QStringLiteral(" is the latest version."));
        return;
    }
    _prompt_update(info);
}

// Decides what may be done with an offer, in this order: a source run and a running batch only get
// an information box, test mode with its autoinstall variable set to 1 goes straight to the
// download, and otherwise the user chooses.
void MainWindow::_prompt_update(const QVariantMap& info) {
    if (_closing) return;
    const QString version = info.contains(QStringLiteral("version")) ? info.value(QStringLiteral("version")).toString()
                                                                     : QStringLiteral("?");
    QString text = app_name() + QLatin1Char(' ') + version + QStringLiteral(" is available.\nYou have ") +
                   app_version() + QLatin1Char('.');
    const QString notes = info.value(QStringLiteral("notes")).toString().trimmed();
    if (!notes.isEmpty()) text += QStringLiteral("\n\nWhat's new:\n") + notes;
    const QString title = QStringLiteral("Update available");

    // After a menu check the status line still says "Checking for updates...".
    const auto settle_status = [this] {
        if (status->text() == QLatin1String("Checking for updates...")) status->setText(QStringLiteral("Ready."));
    };
    // Outside the installed app the offer is for information only, unless _upd_allow_source lifts
    // that limit.
    if (!frozen() && !_upd_allow_source) {
        settle_status();
        _umsg(QMessageBox::Information, title,
              text + QStringLiteral(
                         "\n\n(Running from source - automatic install is only available in the installed app.)"));
        return;
    }
    if (_busy()) {
        settle_status();
        _umsg(QMessageBox::Information, title,
              text + QStringLiteral("\n\nFinish the current stamping first, then use Check for Updates."));
        return;
    }
    if (update_test_mode() && dev_env(UPDATE_TEST_AUTOINSTALL_ENV) == "1") {
        update_log("TEST MODE (" + update_url_in_use() + "): auto-accepting update " + version.toStdString());
        _download_and_install(info);
        return;
    }
    const auto box = make_box(this, QMessageBox::Information, title, text);
    // The doubled ampersand shows as a single "&" on the button; a lone one would be taken as a
    // keyboard shortcut marker.
    QPushButton* install = box->addButton(QStringLiteral("Download && Install"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    box->exec();
    // Only a click on the install button starts the download. Closing the box in any other way
    // counts as "Later", and the same version can be offered again by the next check.
    if (box->clickedButton() == install) {
        _download_and_install(info);
        return;
    }
    settle_status();
}

// ---- boxes, the high-water mark, the worker registry ------------------------------------

void MainWindow::_umsg(QMessageBox::Icon icon, const QString& title, const QString& text) {
    make_box(this, icon, title, text)->exec();
}

void MainWindow::_refuse_update_busy() {
    status->setText(QStringLiteral("Update postponed - a video is being stamped."));
    _umsg(QMessageBox::Information, QStringLiteral("Update"),
          QStringLiteral("A video is being stamped, so the update was not installed now (installing closes ") +
              app_name() + QStringLiteral(").\n\nWhen the stamping has finished, use Check for Updates again."));
}

// Lifts the mark to the running version when that is higher, for example after a first start,
// where the empty mark counts as "0". A mark that is already higher stays, so starting an older
// copy of the app doesn't lower it.
void MainWindow::_ensure_highest_seen() {
    const QString mark = _highest_seen();
    if (_version_gt(APP_VERSION, mark.isEmpty() ? std::string("0") : mark.toStdString())) {
        settings->setValue(HIGHEST_SEEN_KEY, app_version());
        settings->sync();
    }
}

void MainWindow::_record_seen(const QString& version) {
    const std::string v = version.toStdString();
    // Text that is not a strict version is never stored, because the mark is later compared as a
    // version and handed to the check and download threads.
    if (!strict_version(v)) return;
    const QString mark = _highest_seen();
    if (_version_gt(mark.isEmpty() ? std::string("0") : mark.toStdString(), v)) return;  // never lowered
    settings->setValue(HIGHEST_SEEN_KEY, version);
    settings->sync();
    update_log("high-water mark: " + v);
}

// Keeps the thread in _upd_threads until it finishes. The handler only compares the address of t
// and never follows it, and it also clears out entries whose thread has been deleted meanwhile.
void MainWindow::_track_update_thread(QThread* t) {
    _upd_threads.append(t);
    connect(t, &QThread::finished, this, [this, t] {
        _upd_threads.removeIf([t](const QPointer<QThread>& p) { return p.isNull() || p.data() == t; });
    });
}

// ---- download ------------------------------------------------------------------------

void MainWindow::_download_and_install(const QVariantMap& info) {
    // Everything is tested again here because the offer box may have been open for a long time:
    // the window can be closing, a batch can have started, or another download can be running.
    if (_closing || (_upd_dl_thread && _upd_dl_thread->isRunning())) return;
    if (_busy()) {
        _refuse_update_busy();
        return;
    }
    auto* dlg = new QProgressDialog(QStringLiteral("Downloading update..."), QStringLiteral("Cancel"), 0, 100, this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle(app_name() + QStringLiteral(" Update"));
    dlg->setWindowModality(Qt::WindowModal);
    dlg->setMinimumDuration(0);
    // With auto-close and auto-reset off, reaching 100 doesn't hide the dialog. It stays until the
    // thread reports ok or failed, whose handlers close it.
    dlg->setAutoClose(false);
    dlg->setAutoReset(false);
    dlg->setValue(0);

    auto* t =
        new UpdateDownloadThread(info, this, _upd_pubkey, QString::fromStdString(update_url_in_use()), _highest_seen());
    _upd_dl_thread = t;
    _track_update_thread(t);
    // The dialog deletes itself when closed, so the handlers hold a guarded pointer that turns
    // null instead of dangling when the user closed it first.
    const QPointer<QProgressDialog> dialog = dlg;
    connect(t, &UpdateDownloadThread::verified_ok, this, &MainWindow::_record_seen);
    connect(t, &UpdateDownloadThread::progress, dlg, &QProgressDialog::setValue);
    connect(t, &UpdateDownloadThread::failed, this, [this, dialog](const QString& msg) {
        if (dialog) dialog->close();
        // This compares the exact message text, so the wording must stay the same as the one the
        // download thread emits. Otherwise a cancel would be reported as a failed update.
        if (msg == QLatin1String("Cancelled.")) return;  // the user cancelled, or the window closes
        status->setText(QStringLiteral("Update not installed - see the message."));
        _umsg(QMessageBox::Warning, QStringLiteral("Update failed"),
              QStringLiteral("The update was not installed:\n\n") + msg);
    });
    connect(t, &UpdateDownloadThread::ok, this, [this, dialog, t](const QString& path) {
        if (dialog) dialog->close();
        if (_closing) return;  // no hand-over; the installer stays in its attempt folder
        // The hash and version handed on come from the thread's verified map, not from the info
        // the offer was made with.
        const QVariantMap verified = t->verified();
        _run_installer_and_quit(path, verified.value(QStringLiteral("sha256")).toString(),
                                verified.value(QStringLiteral("version")).toString());
    });
    // Cancelling only asks the thread to stop. The direct connection sets that request at once, in
    // the thread that emits the signal.
    connect(dlg, &QProgressDialog::canceled, t, &QThread::requestInterruption, Qt::DirectConnection);
    t->start();
    dlg->show();
}

// ---- hand-over -------------------------------------------------------------------------

void MainWindow::_run_installer_and_quit(const QString& installer_path, const QString& sha256, const QString& version) {
    if (_busy()) {  // a batch started while the download ran
        // The downloaded file is deleted, since this attempt is over and the message sends the
        // user back to a new check.
        std::remove(installer_path.toStdString().c_str());
        _refuse_update_busy();
        return;
    }
    const std::string abs = absolute_path(installer_path.toStdString());
    // The notes go beside the installer: "/a/b/setup" gives "/a/b/launch.txt". The path is made
    // absolute first, so there is a slash to cut at.
    const std::string launch_txt = abs.substr(0, abs.rfind('/')) + "/launch.txt";
    // The path is captured by value because the thread and the result handler use this function
    // after the method has returned.
    const auto note = [launch_txt](const std::string& text) { launch_note(launch_txt, text); };
    note("=== launch attempt " + local_iso_now() + " ===");
    status->setText(QStringLiteral("Starting the installer..."));

    // A range of 0 to 0 shows a busy bar without a percentage, as there is no progress to measure
    // here.
    auto* dlg = new NoDismissProgress(QStringLiteral("Starting the installer..."), QString(), 0, 0, this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setCancelButton(nullptr);
    dlg->setWindowTitle(app_name() + QStringLiteral(" Update"));
    dlg->setWindowModality(Qt::WindowModal);
    dlg->setMinimumDuration(0);
    dlg->setAutoClose(false);
    dlg->setAutoReset(false);
    _upd_start_dlg = dlg;
    // Disables the window's controls while the installer starts. The result handler enables them
    // again unless the window is closing.
    if (QWidget* central = centralWidget()) central->setEnabled(false);
    dlg->show();

    auto* t = new StartUpdateThread(installer_path, sha256, version, note, this, _upd_start_kw);
    _upd_start_thread = t;
    _track_update_thread(t);
    const std::string installer = installer_path.toStdString();
    connect(
        t, &StartUpdateThread::result, this,
        [this, dlg = QPointer<NoDismissProgress>(dlg), note, installer](bool ok, const QString& msg) {
            // The handler calls finish() rather than close(), as this dialog is of a type of its
            // own and not a plain progress dialog.
            if (dlg) dlg->finish();
            if (!_closing)
                if (QWidget* central = centralWidget()) central->setEnabled(true);
            // A success that arrives during closing must not lead to an install, so it is
            // withdrawn. This test comes before the hand-over below, which would set
            // _update_quitting and so block the withdrawal.
            if (ok && _closing) {
                note("result arrived while closing - update cancelled instead of handed over");
                _cancel_unhanded_update();
                return;
            }
            if (!ok) {
                note("installer NOT started: " + msg.toStdString());
                std::remove(installer.c_str());  // may fail while a withdrawn installer still holds it
                if (_closing) return;
                status->setText(QStringLiteral("Update not installed - see the message."));
                _umsg(
                    QMessageBox::Warning, QStringLiteral("Update"),
                    QStringLiteral("The update was downloaded and verified, but it could not be started (") + msg +
                        QStringLiteral("). Nothing was installed and nothing was changed.\n\nPlease install the update "
                                       "manually from:\n") +
                        QString::fromStdString(update_stable_url()));
                return;
            }
            // The meaning of msg depends on ok: the installer's log on success, the reason on
            // failure.
            note("installer running (log " + msg.toStdString() + ") - quitting so it can install");
            // Must be set before quit(). The flag tells _cancel_unhanded_update that the installer
            // now has the update; without it, the closing that follows could withdraw the
            // installer just started.
            _update_quitting = true;
            QApplication::quit();
        });
    t->start();
}

// Does nothing if no start thread exists, if the hand-over has already happened, or if the
// thread's confirmed() is false. Otherwise it writes the cancel file first and drops the pending
// record second, so a throw while writing leaves that record in place. Standard exceptions are
// logged and don't disturb the closing of the window.
void MainWindow::_cancel_unhanded_update() {
    StartUpdateThread* t = _upd_start_thread;
    if (!t || _update_quitting || !t->confirmed()) return;
    try {
        _write_cancel(t->cancel_file().toStdString(), "the window was closed before the update was handed over");
        update_log("launch: window closed before hand-over - update CANCELLED (cancel file written)");
        drop_pending(t->options().pending_dir);
    } catch (const std::exception& e) {
        update_log("launch: could not cancel the started installer on close: " + error_line(e));
    }
}

}  // namespace dw

// The window's side of the OpenH264 codec: the offer to download it at start, the
// download behind a busy dialog, reading again the entries that could not be read
// without it, and the About box's codec button. Only a build that needs the codec
// (needs_openh264) ever calls these.
#include <QLabel>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>

#include "app/update/update_ui.h"
#include "app/window/main_window.h"
#include "engine/base/constants.h"
#include "engine/ffmpeg/openh264.h"

namespace dw {

namespace {
// The notice is passed with its explicit length, so the conversion does not depend on a
// terminating zero.
QString notice() { return QString::fromUtf8(OPENH264_NOTICE.data(), qsizetype(OPENH264_NOTICE.size())); }

void show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    make_box(parent, icon, title, text)->exec();
}
}  // namespace

// Sorted by codec state: "ok" goes straight to the encoder check, "disabled" respects the user's
// choice with a status line and no dialog, "unsupported" explains why. What remains leads to the
// question whether to download.
void MainWindow::_offer_openh264() {
    if (_closing) return;
    const std::string state = openh264_state();
    if (state == "ok") {
        _start_encoder_check();
        return;
    }
    if (state == "disabled") {
        status->setText(
            QStringLiteral("The OpenH264 video codec is turned off - turn it on in About to stamp videos."));
        return;
    }
    if (state == "unsupported") {
        show_box(this, QMessageBox::Warning, QStringLiteral("Video codec"),
                 QString::fromStdString(codec_missing_message(state)));
        return;
    }
    auto box = make_box(this, QMessageBox::Information, QStringLiteral("Video codec needed"),
                        QStringLiteral("Date Weave uses the free OpenH264 video codec to read and write video.\n\n") +
                            notice() +
                            QStringLiteral("\n\nIt is downloaded once, directly from Cisco (about 1 MB), and checked "
                                           "against Cisco's published fingerprint. After that Date Weave works "
                                           "offline."));
    QPushButton* download = box->addButton(QStringLiteral("Download from Cisco"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
    box->exec();
    // The answer is read before the box is released, because the button pointer belongs to the box
    // and is gone with it. The box itself goes before the download opens its own dialog.
    const bool chosen = box->clickedButton() == download;
    box.reset();
    if (chosen)
        _download_openh264();
    else
        status->setText(
            QStringLiteral("The OpenH264 video codec is not downloaded yet - videos can't be stamped until it is "
                           "(About > Download OpenH264)."));
}

void MainWindow::_download_openh264() {
    if (_codec_thread && _codec_thread->isRunning()) return;  // one download, one dialog
    // A guarded pointer, since the dialog is a child of the window and may be destroyed before the
    // thread reports. The range 0 to 0 makes it a busy bar without a percentage, and without a
    // cancel button the download offers no way to stop it.
    QPointer<QProgressDialog> busy = new QProgressDialog(this);
    busy->setLabelText(QStringLiteral("Downloading OpenH264 from Cisco..."));
    busy->setCancelButton(nullptr);
    busy->setRange(0, 0);
    busy->setWindowTitle(QStringLiteral("Video codec"));
    busy->setWindowModality(Qt::WindowModal);
    busy->setMinimumDuration(0);

    auto* thread = new CodecThread(this);
    _codec_thread = thread;
    // With the window as context the handler runs on the window's thread. The busy dialog is
    // closed first, because _on_codec_done may open a message box that blocks until it is
    // answered.
    connect(thread, &CodecThread::done, this, [this, busy](const QString& error) {
        if (busy) {
            busy->close();
            busy->deleteLater();
        }
        _on_codec_done(error);
    });
    thread->start();
    busy->show();
}

// An empty error text means success. A failure changes no entry, so the user can try again from
// About.
void MainWindow::_on_codec_done(const QString& error) {
    if (_closing) return;
    if (!error.isEmpty()) {
        status->setText(QStringLiteral("OpenH264 was not downloaded - see the message."));
        show_box(
            this, QMessageBox::Warning, QStringLiteral("Video codec"),
            error + QStringLiteral("\n\nCheck the internet connection and try again (About > Download OpenH264)."));
        return;
    }
    status->setText(QStringLiteral("OpenH264 video codec installed. ") + notice());
    _start_encoder_check();
    for (const FileItemPtr& item : items)
        if (!item->error.empty() && !item->info) item->error.clear();
    _reprobe_missing();
}

// Goes by missing info, not by the error text, so entries still being probed are replaced as well;
// the late report for the old record is dropped by _on_probed. The old entries have to leave the
// list before add_paths, because _add_found passes over a path that is already listed. Counting
// down keeps the remaining indexes valid while rows are removed.
void MainWindow::_reprobe_missing() {
    if (_busy()) return;
    QStringList paths;  // from the last entry to the first
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        if (items.at(i)->info) continue;
        paths.append(QString::fromStdString(items.at(i)->path));
        items.removeAt(i);
        delete list->takeItem(int(i));
    }
    if (paths.isEmpty()) return;
    _on_select(list->currentRow());
    add_paths(paths);
}

void MainWindow::_toggle_openh264() {
    // Turning the codec off is refused while a batch runs. Turning it on asks for the state a
    // second time, because being enabled does not prove that the library is usable. In a state
    // other than the three tested here the button does nothing.
    const std::string state = openh264_state();
    if (state == "ok") {
        if (_busy()) {
            show_box(this, QMessageBox::Information, QStringLiteral("OpenH264"),
                     QStringLiteral("Finish the current stamping first."));
            return;
        }
        set_openh264_enabled(false);
        status->setText(QStringLiteral("OpenH264 turned off - videos can't be read or stamped until it is turned on."));
    } else if (state == "disabled") {
        set_openh264_enabled(true);
        if (openh264_state() == "ok") {
            status->setText(QStringLiteral("OpenH264 turned on."));
            _start_encoder_check();
            _reprobe_missing();
        } else {
            _offer_openh264();  // the library went missing or no longer verifies
        }
    } else if (state == "missing") {
        _download_openh264();
    }
}

}  // namespace dw

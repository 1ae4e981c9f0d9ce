// The main window's construction and start-up work, and the operations of the file
// list, the Start time card, the preview and the batch that are not built yet: those
// do nothing, so the window stands and stores its settings without them.
#include "app/window/main_window.h"

#include <memory>

#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVariant>

#include "app/shell/assets.h"
#include "app/shell/settings_store.h"
#include "app/shell/standins.h"
#include "app/widgets/preview_label.h"
#include "app/window/title_bar.h"
#include "engine/job/part_files.h"
#include "engine/platform/folders.h"
#include "engine/time/localtime.h"
#include "engine/update/manifest.h"

namespace dw {

MainWindow::MainWindow() : QMainWindow(nullptr) {
    setWindowTitle(window_title());
    setWindowIcon(QIcon(asset("app.ico")));
    setAcceptDrops(true);

    settings = _qsettings();
    st = StampSettings::from_json(settings->value(QStringLiteral("stamp"), QString()).toString().toStdString());
    // Copies stamped before reports were opt-in had the report on; turn it off once
    // per user.
    if (!settings->value(QStringLiteral("migrate/report_off_1114"), false).toBool()) {
        st.report = false;
        settings->setValue(QStringLiteral("stamp"), QString::fromStdString(st.to_json()));
        settings->setValue(QStringLiteral("migrate/report_off_1114"), true);
    }

    _pv_dir = QString::fromStdString(make_work_dir("dateweave_ui_"));

    _build();
    _build_menu();
    _apply_settings(st);

    _pv_timer = new QTimer(this);
    _pv_timer->setSingleShot(true);
    _pv_timer->setInterval(350);
    connect(_pv_timer, &QTimer::timeout, this, &MainWindow::_render_preview);

    const QVariant geometry = settings->value(QStringLiteral("geometry"));
    if (geometry.isValid())
        restoreGeometry(geometry.toByteArray());
    else
        resize(1360, 860);

    // The OpenH264 switch is off in this build, so the encoder check always starts here.
    if (needs_openh264() && openh264_state() != "ok") {
        // The codec offer arrives with the codec manager; nothing is tested then.
    } else {
        _start_encoder_check();
    }

    _refresh_ui();
    // Reading the pending folder and testing processes must not hold up the window.
    _start_stale_part_cleanup();

    _upd_silent = true;
    _upd_pubkey = QString::fromLatin1(UPDATE_PUBKEY_HEX.data(), qsizetype(UPDATE_PUBKEY_HEX.size()));
    _closing = false;

    _ensure_highest_seen();
    zone_changed();  // the first call only records the zone, so the watch starts quiet
    _zone_timer = new QTimer(this);
    _zone_timer->setInterval(10000);
    connect(_zone_timer, &QTimer::timeout, this, &MainWindow::_check_zone);
    _zone_timer->start();

    if (dev_env("DATEWEAVE_NO_UPDATE_CHECK").empty()) _schedule_startup_check();
}

void MainWindow::_start_stale_part_cleanup() {
    auto removed = std::make_shared<int>(0);
    _cleanup_thread = QThread::create([removed] { *removed = int(cleanup_stale_parts().size()); });
    _cleanup_thread->setParent(this);
    // `finished` comes from the clean-up thread; the window reads the count on its own
    // thread once the thread has ended.
    connect(_cleanup_thread, &QThread::finished, this, [this, removed] { _on_stale_parts_removed(*removed); });
    _cleanup_thread->start();
}

void MainWindow::_on_stale_parts_removed(int removed) {
    // The clean-up ends after the window is up: a message that the list or the batch
    // put into the status line meanwhile is newer and stays.
    if (removed <= 0 || status->text() != QLatin1String("Ready.")) return;
    status->setText(QStringLiteral("Removed %1 unfinished file(s) left by an interrupted run.").arg(removed));
}

void MainWindow::_start_encoder_check() {
    auto* worker = new EncoderWorker(this);
    _enc_worker = worker;
    connect(worker, &EncoderWorker::found, this, &MainWindow::_on_encoder);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void MainWindow::_on_encoder(const QString& name, const QString& message) {
    // Kept for the encoder line and the no-encoder dialog, which arrive with the batch run.
    _encoder_name = name;
    _encoder_message = message;
    _encoder_reported = true;
    if (!name.isEmpty()) _schedule_compat_check();
}

bool MainWindow::startup_check_enabled() const {
    return check_on_start_value(
        settings->value(QString::fromLatin1(STARTUP_CHECK_KEY.data(), qsizetype(STARTUP_CHECK_KEY.size()))));
}

QString MainWindow::_highest_seen() const {
    return plain_version_value(settings->value(QStringLiteral("update/highest_seen"), QString()));
}

// ---- the batch run's part of the window ---------------------------------------------

bool MainWindow::_busy() const { return _worker && _worker->isRunning(); }

QList<FileItemPtr> MainWindow::_ready_items() const {
    return {};  // no entry carries a probe result before the file list probes them
}

void MainWindow::_refresh_ui() {
    const bool busy = _busy();
    const qsizetype n = _ready_items().size();
    btn_go->setEnabled(n > 0 && !busy);
    btn_go->setText(n <= 1 ? QStringLiteral("Stamp Video") : QStringLiteral("Stamp %1 Videos").arg(n));
    btn_cancel->setEnabled(busy);
    for (QPushButton* b : {btn_add, btn_folder, btn_remove, btn_clear}) b->setEnabled(!busy);
    _sync_start_enabled();
    if (items.isEmpty()) {
        preview->set_image();
        stack->setCurrentIndex(0);
    } else {
        stack->setCurrentIndex(1);
    }
}

// Not built yet: each of these does nothing until its part of the window arrives.
void MainWindow::_update_stamp_now() {}
void MainWindow::_schedule_preview(int ms) {
    if (_pv_timer) _pv_timer->start(ms);
}
void MainWindow::_render_preview() {}
void MainWindow::_browse_out() {}
void MainWindow::_start() {}
void MainWindow::_cancel() {}
void MainWindow::_open_out() {}

// ---- the file list and the Start time card (not built yet) ----------------------------

void MainWindow::add_paths(const QStringList& paths) { pending_paths += paths; }
void MainWindow::_on_probed(FileItemPtr, MediaInfoPtr, StartInfoPtr, const QString&) {}
FileItemPtr MainWindow::_current() const { return nullptr; }
MediaInfoPtr MainWindow::_current_info() const { return nullptr; }
void MainWindow::_add_files() {}
void MainWindow::_add_folder() {}
void MainWindow::_remove_selected() {}
void MainWindow::_clear() {}
void MainWindow::_render_item(const FileItemPtr& it) {
    const qsizetype row = items.indexOf(it);
    if (row < 0 || row >= list->count()) return;
    list->item(int(row))->setText(QString::fromStdString(it->path) + QLatin1Char('\n') +
                                  QString::fromStdString(it->status));
}
void MainWindow::_on_select(int) {}
void MainWindow::_sync_start_enabled() {}
void MainWindow::_on_start_mode(bool) {}
void MainWindow::_on_custom_dt(const QDateTime&) {}
void MainWindow::_on_fold(int) {}
void MainWindow::_apply_fps() {}
void MainWindow::_on_shift(int) {}
void MainWindow::_on_shift_all_toggled(bool) {}
void MainWindow::_custom_to_all() {}
void MainWindow::_on_scrub(int) {}
void MainWindow::_check_zone() {}

void MainWindow::_toggle_openh264() {}  // the codec manager is switched off in this build

QString openh264_words(const QString& state) {
    if (state == QLatin1String("ok")) return QStringLiteral("installed and on");
    if (state == QLatin1String("disabled")) return QStringLiteral("turned off");
    if (state == QLatin1String("missing")) return QStringLiteral("not downloaded yet");
    if (state == QLatin1String("unsupported")) return QStringLiteral("not available for this processor");
    return QStringLiteral("?");
}

QString MainWindow::_openh264_label() { return openh264_words(QString::fromStdString(openh264_state())); }

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (_title_styled) return;
    _title_styled = true;  // before the attempt: a failed one is not repeated
    try {
        style_title_bar(quintptr(winId()));
    } catch (...) {
        // The window keeps the caption the system draws.
    }
}

}  // namespace dw

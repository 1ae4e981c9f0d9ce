// The main window's construction and start-up work, and the operations of the file
// list and the Start time card that are not built yet: those do nothing, so the window
// stands and stores its settings without them. The preview and the batch run are in
// main_window_batch.cpp.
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
#include "app/widgets/preview_label.h"
#include "app/window/title_bar.h"
#include "engine/ffmpeg/openh264.h"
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
    if (needs_openh264() && openh264_state() != "ok")
        QTimer::singleShot(400, this, &MainWindow::_offer_openh264);
    else
        _start_encoder_check();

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

bool MainWindow::startup_check_enabled() const {
    return check_on_start_value(
        settings->value(QString::fromLatin1(STARTUP_CHECK_KEY.data(), qsizetype(STARTUP_CHECK_KEY.size()))));
}

QString MainWindow::_highest_seen() const {
    return plain_version_value(settings->value(QStringLiteral("update/highest_seen"), QString()));
}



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

#include "app/window/main_window.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QSettings>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QVariant>

#include "app/shell/assets.h"
#include "app/shell/settings_store.h"
#include "app/shell/standins.h"
#include "app/window/title_bar.h"
#include "engine/platform/folders.h"

namespace dw {

MainWindow::MainWindow() : QMainWindow(nullptr) {
    setWindowTitle(window_title());
    setWindowIcon(QIcon(asset("app.ico")));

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

    const QVariant geometry = settings->value(QStringLiteral("geometry"));
    if (geometry.isValid())
        restoreGeometry(geometry.toByteArray());
    else
        resize(1360, 860);
}

void MainWindow::_build() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);

    auto* footer = new QFrame(central);
    footer->setObjectName(QStringLiteral("footer"));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(16, 10, 16, 10);
    status = new QLabel(QStringLiteral("Ready."), footer);
    row->addWidget(status, 1);
    column->addWidget(footer);

    setCentralWidget(central);
}

StampSettings MainWindow::collect() const { return st; }

bool MainWindow::startup_check_enabled() const {
    return check_on_start_value(
        settings->value(QString::fromLatin1(STARTUP_CHECK_KEY.data(), qsizetype(STARTUP_CHECK_KEY.size()))));
}

QString MainWindow::_highest_seen() const {
    return plain_version_value(settings->value(QStringLiteral("update/highest_seen"), QString()));
}

void MainWindow::add_paths(const QStringList& paths) { pending_paths += paths; }

bool MainWindow::_busy() const { return _worker && _worker->isRunning(); }

void MainWindow::check_for_updates(bool silent) {
    (void)silent;  // the update check arrives with the updater
}

void MainWindow::_cancel_unhanded_update() {}  // no installer can have been started yet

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

// The settings panel and the StampSettings record kept in step: every handled change
// builds a fresh record and stores it at once under "stamp".
#include <exception>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>

#include "app/widgets/color_button.h"
#include "app/widgets/position_grid.h"
#include "app/window/loading_guard.h"
#include "app/window/main_window.h"
#include "engine/base/constants.h"
#include "engine/stamp/drawtext.h"

namespace dw {

namespace {

// An empty box has no current item; its data is then an invalid QVariant, which turns into an
// empty string.
std::string data_of(const QComboBox* box) { return box->currentData().toString().toStdString(); }

// The item whose data is `key`, else the first one.
void select_by_data(QComboBox* box, const std::string& key) {
    const int at = box->findData(QString::fromStdString(key));
    // On an empty box index 0 does not exist and the selection stays at -1. collect() tests the
    // font box for that case.
    box->setCurrentIndex(at >= 0 ? at : 0);
}

}  // namespace

// Reads the controls only and leaves st and the stored settings as they are, so _auto_size_toggled
// can use the result as a scratch copy.
StampSettings MainWindow::collect() const {
    StampSettings r;
    r.date_fmt = data_of(cb_date);
    r.time_fmt = data_of(cb_time);
    // The font list comes from the fonts found on the system and may be empty, so a default stands
    // in for a missing selection.
    r.font_family = cb_font->currentIndex() >= 0 ? data_of(cb_font) : std::string(DEFAULT_FONT);
    r.font_style = data_of(cb_style);
    // Size 0 means automatic. _apply_settings reads it back the same way, ticking Auto for any
    // size of 0 or less.
    r.font_size = chk_auto->isChecked() ? 0 : sp_size->value();
    r.color = btn_color->color().toStdString();
    r.box = false;  // the window offers no background box
    r.outline = chk_outline->isChecked();
    r.outline_color = btn_outline_color->color().toStdString();
    r.shadow = chk_shadow->isChecked();
    r.position = pos_grid->value().toStdString();
    r.margin_x = sp_mx->value();
    r.margin_y = sp_my->value();
    r.motion = data_of(cb_motion);
    r.interval = sp_interval->value();
    r.quality = "high";
    r.encoder = _opt_encoder.toStdString();
    r.deinterlace = _opt_deint.toStdString();
    // An empty out_dir stands for "same folder as each video", and _apply_settings picks the radio
    // button by that test.
    r.out_dir = rb_same->isChecked() ? std::string() : ed_folder->text().trimmed().toStdString();
    r.report = _opt_report;
    return r;
}

// Fills the controls from `rec` without storing anything: the change handlers return early while
// _loading is set. Otherwise the first control set would trigger collect() on a half-filled panel
// and save that mixture.
void MainWindow::_apply_settings(const StampSettings& rec) {
    {
        const LoadingGuard guard(_loading);
        select_by_data(cb_date, rec.date_fmt);
        select_by_data(cb_time, rec.time_fmt);
        select_by_data(cb_font, rec.font_family);
        select_by_data(cb_style, rec.font_style);
        chk_auto->setChecked(rec.font_size <= 0);
        // The 64-bit size is capped before the cast so that it cannot wrap, and the spin box then
        // applies its own range of 10 to 300: 5000000000 becomes 1073741824, then 300. An
        // automatic size shows 32.
        sp_size->setValue(rec.font_size > 0 ? int(std::min<std::int64_t>(rec.font_size, 1 << 30)) : 32);
        btn_color->set_color(QString::fromStdString(rec.color));
        chk_outline->setChecked(rec.outline);
        btn_outline_color->set_color(QString::fromStdString(rec.outline_color));
        chk_shadow->setChecked(rec.shadow);
        pos_grid->set_value(QString::fromStdString(rec.position));
        // Margins are narrowed the same way, and the box's range of 0 to 2000 turns a stored -5
        // into 0.
        sp_mx->setValue(int(std::clamp<std::int64_t>(rec.margin_x, -(1 << 30), 1 << 30)));
        sp_my->setValue(int(std::clamp<std::int64_t>(rec.margin_y, -(1 << 30), 1 << 30)));
        select_by_data(cb_motion, rec.motion);
        sp_interval->setValue(rec.interval);
        if (rec.out_dir.empty())
            rb_same->setChecked(true);
        else
            rb_folder->setChecked(true);
        ed_folder->setText(QString::fromStdString(rec.out_dir));
    }
    // _changed did nothing while loading, so the enabled states and labels are brought up to date
    // here.
    _sync_enabled();
}

// Works from the controls and not from st, so _changed can call it before the new record exists.
void MainWindow::_sync_enabled() {
    sp_size->setEnabled(!chk_auto->isChecked());
    btn_outline_color->setEnabled(chk_outline->isChecked());
    const QString motion = cb_motion->currentData().toString();
    const bool moving = motion != QLatin1String("fixed");
    sp_interval->setEnabled(moving);
    lbl_interval->setText(motion == QLatin1String("random") ? QStringLiteral("Jump every")
                          : moving                          ? QStringLiteral("Cross in")
                                                            : QStringLiteral("Interval"));
    pos_grid->set_dimmed(moving);
    lbl_pos_hint->setVisible(moving);
    pos_grid->setToolTip(moving ? QStringLiteral("The stamp is set to move. Click a square to fix it in that spot.")
                                : QStringLiteral("Click a square to place the stamp in that corner, edge or centre."));
    ed_folder->setEnabled(rb_folder->isChecked());
    btn_browse->setEnabled(rb_folder->isChecked());
}

// Choosing "fixed" fires the combo box's change signal, and _changed then stores the new motion.
void MainWindow::_on_pos_picked(const QString&) {
    if (cb_motion->currentData().toString() != QLatin1String("fixed")) select_by_data(cb_motion, "fixed");
}

// When Auto is switched off, puts the size that Auto would give for the current file into the size
// box, so editing starts from there. With no file or no known width the box keeps its value.
void MainWindow::_auto_size_toggled(bool on) {
    if (on || _loading) return;
    const FileItemPtr item = _current();
    if (!item) return;
    const MediaInfoPtr info = _current_info();
    if (!info || info->width == 0) return;
    int size = 0;
    try {
        StampSettings copy = collect();
        // Auto is already unticked at this point, so collect() returned the box's number; 0 asks
        // for the automatic size again.
        copy.font_size = 0;
        size = int(std::clamp<std::int64_t>(auto_font_size(copy, info->width, info->height), 0, 1 << 30));
    } catch (const std::exception&) {
        return;  // the size box keeps its value
    }
    // Keeps setValue from storing a record of its own. The guard ends with this method, before
    // _changed runs for the same toggle.
    const LoadingGuard guard(_loading);
    sp_size->setValue(size);
}

void MainWindow::_changed() {
    if (_loading) return;
    _sync_enabled();
    st = collect();
    // The whole record goes under one key as JSON text, so its fields are replaced together.
    settings->setValue(QStringLiteral("stamp"), QString::fromStdString(st.to_json()));
    _update_stamp_now();
    _schedule_preview();
}

}  // namespace dw

// The Start time card: what the selected entry's clock starts at and where that came
// from, the frame rate of a raw stream, the user's edits of the start (typed time,
// the doubled hour, the whole-hour camera-clock correction), the commands that apply
// them to every entry, and the watch that follows a change of this computer's zone.
//
// The card holds no value of its own: every change of an entry ends in _on_select or
// _after_start_change, which draw the card again from the entry. Widgets filled by
// code are filled under _loading, so their change signals are not taken for edits.
#include <algorithm>
#include <climits>
#include <cmath>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>

#include "app/widgets/hour_shift_box.h"
#include "app/widgets/time_texts.h"
#include "app/window/loading_guard.h"
#include "app/window/main_window.h"
#include "app/workers/probe_worker_detail.h"
#include "engine/base/constants.h"
#include "engine/base/numtext.h"
#include "engine/stamp/stamp_text.h"
#include "engine/time/localtime.h"

namespace dw {

namespace {

QString text_of(const std::string& s) { return QString::fromStdString(s); }
// File-derived text for the rich-text explanation: markup characters escaped.
QString esc(const std::string& s) { return html_escaped(text_of(s)); }

// A style-sheet selector that changed only applies once the label is polished again.
void set_look(QLabel* label, const QString& object_name) {
    label->setObjectName(object_name);
    label->style()->unpolish(label);
    label->style()->polish(label);
}

// The words follow the source key, not the rate itself, so an assumed 25 and a 25 set by the user
// read differently. A key outside the three gives an empty text.
QString fps_caption(const std::string& source) {
    if (source == "user") return QStringLiteral("set by you");
    if (source == "stream") return QStringLiteral("from the video stream");
    if (source == "assumed") return QStringLiteral("NOT in the file - 25 assumed");
    return {};
}

// "+1 hour", "-2 hours".
QString signed_hours(int hours) {
    // QString::number writes the minus by itself, so just the plus is added here. The plural drops
    // at both 1 and -1. Zero would read "0 hours", but shift_all_message words that case on its
    // own and does not come here.
    return (hours > 0 ? QStringLiteral("+") : QString()) + QString::number(hours) + QStringLiteral(" hour") +
           (hours == 1 || hours == -1 ? QString() : QStringLiteral("s"));
}

}  // namespace

// The word "all" appears just when no entry uses a Custom time. With 1, 3 and 0 the text is
// "Camera clock moved +1 hour on all 3 videos (and any you add next)."; with 0, 1 and 2 it is
// "Camera clock correction removed from 1 video (and any you add next). 2 videos use a Custom time
// and keep it."
QString shift_all_message(int hours, int video_count, int custom_count) {
    QString text = hours == 0 ? QStringLiteral("Camera clock correction removed from")
                              : QStringLiteral("Camera clock moved ") + signed_hours(hours) + QStringLiteral(" on");
    text += QLatin1Char(' ') + (custom_count == 0 ? QStringLiteral("all ") : QString()) + QString::number(video_count) +
            QStringLiteral(" video") + (video_count == 1 ? QString() : QStringLiteral("s")) +
            QStringLiteral(" (and any you add next).");
    if (custom_count > 0)
        text += QLatin1Char(' ') + QString::number(custom_count) + QStringLiteral(" video") +
                (custom_count == 1 ? QStringLiteral(" uses") : QStringLiteral("s use")) +
                QStringLiteral(" a Custom time and ") +
                (custom_count == 1 ? QStringLiteral("keeps") : QStringLiteral("keep")) + QStringLiteral(" it.");
    return text;
}

// ---- display ------------------------------------------------------------------------

void MainWindow::_on_select(int) {
    // The row number passed in is ignored and the entry is looked up through _current, so a caller
    // can use this as a plain redraw. An entry without info still has a text of its own: its
    // failure status, or that it is being read.
    const FileItemPtr it = _current();
    const bool has = it && it->info;
    {
        const LoadingGuard guard(_loading);
        if (!has) {
            rb_video->setChecked(true);
            if (!it)
                start_label->setText(QStringLiteral("Add a video or photo to see its start time."));
            else if (!it->error.empty())
                start_label->setText(esc(it->status));
            else
                start_label->setText(QStringLiteral("Reading the file..."));
            // Polished again too: a card emptied after a warning must lose that look.
            set_look(start_label, QStringLiteral("startInfo"));
        } else {
            const MediaInfo& info = *it->info;
            rb_custom->setChecked(it->mode == "custom");
            rb_video->setChecked(it->mode != "custom");
            sp_shift->setValue(it->shift_hours);
            if (const std::optional<WallTime> value = it->editor_value()) dt_edit->setDateTime(qdt_from_naive(*value));
            slider->setEnabled(info.fmt_name != "photo");
            // _on_scrub does not look at _loading, so the slider's own signals are blocked
            // instead. Otherwise a new range or value would count as a scrub and ask for a
            // preview.
            const QSignalBlocker blocker(slider);
            // The slider counts milliseconds: a clip of 12.5 s gets the range 0 to 12500. A length
            // of zero, or one that is not finite, gets 0 to 1, so the range is not empty.
            const double ms = info.duration * 1000.0;
            // A length the slider's integer range cannot hold is clamped, not wrapped.
            const int top = std::isfinite(ms) && ms > 1.0 ? int(std::min(ms, double(INT_MAX))) : 1;
            slider->setRange(0, top);
            // The position is kept from one entry to the next and cut to the new end: at 9000,
            // choosing a clip of 4000 ms leaves the slider at 4000.
            slider->setValue(std::min(slider->value(), top));
        }
    }
    _show_start_info();
    // _show_start_info returns early without info and so does not reach _show_fps_row; the row of
    // the entry shown before has to be hidden here.
    if (!has) fps_row->hide();
    _sync_start_enabled();
    _update_stamp_now();
    _refresh_ui();
    _schedule_preview(0);
}

void MainWindow::_show_start_info() {
    // Without info just the zone label is drawn. start_label is left alone, because _on_select has
    // already put the waiting or failure text there.
    const FileItemPtr it = _current();
    if (!it || !it->info) {
        _show_zone_label(nullptr);
        return;
    }
    const MediaInfo& info = *it->info;
    const std::optional<StartInfo> s = it->start();
    QString txt;
    bool warn = false;
    if (!s) {
        txt = QStringLiteral(
            "<b>This time does not exist</b> - the clocks jumped forward an hour then. Enter a different time.");
        warn = true;
    } else {
        // A Custom time is the user's own answer to the doubt about the recorded one, so it
        // silences this warning. The foreign-zone warning below is raised in either mode.
        warn = s->needs_check() && it->mode != "custom";
        txt = QStringLiteral("<b>") +
              (info.fmt_name == "photo" ? QStringLiteral("Photo taken") : QStringLiteral("Clock starts")) +
              QStringLiteral(":</b> ") + html_escaped(nice_dt(s->start)) + QStringLiteral("<br><b>From:</b> ") +
              esc(s->source);
        if (warn)
            txt += QStringLiteral(
                "<br><b>Please confirm:</b> this is a guess, not a recorded time - check it against the camera's "
                "clock (or a known event in the video) and pick <b>Custom</b> to correct it.");
        if (is_foreign_zone(s->zone())) {
            warn = true;
            txt += QStringLiteral("<br><b>Other time zone: ") + esc(zone_text(s->zone())) +
                   QStringLiteral("</b> - the stamp shows the clock where it was recorded, NOT this PC's time zone (") +
                   esc(zone_text()) + QStringLiteral(").");
        }
        if (it->custom_kind() == "ambiguous")
            txt += QStringLiteral("<br>This time happens twice (clocks went back) - choose which one above.");
    }
    if (!info.dropped.empty()) {
        // The names are cut to 300 characters before esc runs. The other way round, the cut could
        // fall inside an escaped character and leave broken markup in the label.
        std::string joined;
        for (const std::string& d : info.dropped) joined += (joined.empty() ? "" : "; ") + d;
        txt += QStringLiteral("<br><b>Note:</b> ") + QString::number(info.dropped.size()) +
               QStringLiteral(" extra track(s) won't be copied: ") + esc(first_chars(joined, 300));
    }
    if (const std::string hdr = info.hdr(); !hdr.empty())
        txt += QStringLiteral("<br>HDR video (") + esc(hdr) + QStringLiteral(") - converted to normal (SDR) colors.");
    // A probe note is normally plain information. It turns the card into a warning when it speaks
    // of the frame rate of a raw stream whose rate is still assumed, because the note's own
    // wording is what is searched for "frame rate".
    for (const std::string& note : info.probe_notes) {
        txt += QStringLiteral("<br><b>Note:</b> ") + esc(note);
        if (!info.raw.empty() && info.fps_source == "assumed" && note.find("frame rate") != std::string::npos)
            warn = true;
    }
    start_label->setText(txt);
    set_look(start_label, warn ? QStringLiteral("startWarn") : QStringLiteral("startInfo"));
    _show_fps_row(it);
    _show_zone_label(it);
}

void MainWindow::_show_zone_label(const FileItemPtr& it) {
    // Without a readable entry the label falls back to this computer's zone, which is why
    // _show_start_info may pass a null entry.
    const Zone z = it && it->info ? it->zone() : local_zone();
    const bool foreign = is_foreign_zone(z);
    QString txt = QStringLiteral("Time zone: ") + esc(zone_text(z));
    txt += foreign
               ? QStringLiteral(" - where the video was recorded, NOT this PC (") + esc(zone_text()) + QLatin1Char(')')
               : QStringLiteral(" (this PC)");
    zone_lbl->setText(txt);
    set_look(zone_lbl, foreign ? QStringLiteral("zoneWarn") : QStringLiteral("zoneInfo"));
}

// Enabled and visible states follow the radio buttons, not the entry's mode, so the buttons must
// already be set when this runs: _on_select fills them first, and _on_start_mode is called by
// them. While a batch runs the controls stay visible but are disabled.
void MainWindow::_sync_start_enabled() {
    const FileItemPtr it = _current();
    const bool has = it && it->info;
    const bool idle = !_busy();
    rb_video->setEnabled(has && idle);
    rb_custom->setEnabled(has && idle);
    dt_edit->setEnabled(has && idle && rb_custom->isChecked());
    btn_custom_all->setVisible(has && rb_custom->isChecked() && items.size() > 1);
    btn_custom_all->setEnabled(idle);
    const bool video_mode = has && !rb_custom->isChecked();
    // The entry is the master and the box follows it. The guard keeps setValue from coming back
    // through _on_shift as if the user had turned the box.
    if (has && sp_shift->value() != it->shift_hours) {
        const LoadingGuard guard(_loading);
        sp_shift->setValue(it->shift_hours);
    }
    shift_row->setVisible(video_mode);
    sp_shift->setEnabled(idle);
    chk_shift_all->setVisible(video_mode);
    chk_shift_all->setEnabled(idle);
    const bool amb = has && it->custom_kind() == "ambiguous";
    if (amb) {
        // An ambiguous time has two readings, and r.first and r.second are the same wall time
        // before and after the clocks went back. The dereference relies on custom_kind answering
        // "ambiguous" just when a typed time is present.
        const Resolution r = resolve_local(*it->custom_naive, it->zone());
        const std::string pattern = nz("%#I:%M:%S %p");
        // Clearing and refilling the box changes its current index several times. Without the
        // guard _on_fold would take the first item added as the user's choice and overwrite fold
        // before it is restored below.
        const LoadingGuard guard(_loading);
        cb_fold->clear();
        cb_fold->addItem(QStringLiteral("First ") + text_of(format_wall(r.first.wall, pattern)) + QStringLiteral(" (") +
                             text_of(r.first.tzname()) + QStringLiteral(", before the clocks went back)"),
                         0);
        cb_fold->addItem(QStringLiteral("Second ") + text_of(format_wall(r.second.wall, pattern)) +
                             QStringLiteral(" (") + text_of(r.second.tzname()) +
                             QStringLiteral(", after the clocks went back)"),
                         1);
        // The item order has to match the numbers of fold, 0 for the first reading and 1 for the
        // second, because fold is used directly as the index.
        cb_fold->setCurrentIndex(it->fold);
    }
    cb_fold->setVisible(amb);
    cb_fold->setEnabled(idle);
}

// ---- frame rate of a raw stream ---------------------------------------------------------

void MainWindow::_show_fps_row(const FileItemPtr& it) {
    const bool raw = it && it->info && !it->info->raw.empty();
    fps_row->setVisible(raw);
    if (!raw) return;
    {
        // Showing the stored rate must not look like an edit. The number in the box takes effect
        // when _apply_fps reads it.
        const QSignalBlocker blocker(sp_fps);
        sp_fps->setValue(it->info->fps);
    }
    lbl_fps->setText(QStringLiteral("Frame rate (") + fps_caption(it->info->fps_source) + QStringLiteral("):"));
    btn_fps->setEnabled(!_busy());
}

void MainWindow::_apply_fps() {
    const FileItemPtr it = _current();
    if (!it || !it->info || it->info->raw.empty() || _busy()) return;
    // Rounded to thousandths, so 29.9704 becomes 29.97. The comparison below allows half a
    // thousandth, which absorbs floating-point noise and ignores a rate that did not change. An
    // assumed rate passes even when the number is the same: confirming 25 turns the guess into the
    // user's value.
    const double v = std::nearbyint(sp_fps->value() * 1000.0) / 1000.0;
    if (std::abs(v - it->info->fps) < 0.0005 && it->info->fps_source != "assumed") return;
    it->fps_override = v;
    // What was read with the old rate is dropped before the redraw, so the card falls back to its
    // waiting text and the row shows "Reading...". The probe started at the end then fills the
    // entry again through _on_probed.
    it->info.reset();
    it->detected.reset();
    it->error.clear();
    it->status = "Reading...";
    _render_item(it);
    _on_select(list->currentRow());
    _start_probe({it});
}

// ---- the computer's zone ------------------------------------------------------------------

bool MainWindow::_check_zone() {
    if (!zone_changed()) return false;
    // Entries of the running batch keep their start, so a stamp under way does not change its
    // clock. They are noted in _zone_pending instead, once each. The raw pointers serve for
    // comparison alone.
    QList<FileItem*> running;
    if (_busy())
        for (const FileItemPtr& j : _job_items) running << j.get();
    // The detection the probe workers use (the engine's; a test's stand-in in tests).
    const auto& detect = detail::probe_calls().detect;
    int deferred = 0;
    int refreshed = 0;
    for (const FileItemPtr& it : items) {
        if (running.contains(it.get())) {
            if (!_zone_pending.contains(it)) _zone_pending.append(it);
            ++deferred;
            continue;
        }
        // An entry without info has nothing to detect from and is not counted as refreshed. One
        // whose detection throws is still drawn again and counted, with its old start.
        if (it->info) {
            try {
                it->detected = detect(*it->info);
            } catch (...) {
                // The entry keeps the start it had.
            }
            _render_item(it);
            ++refreshed;
        }
        _zone_stale.removeAll(it);
    }
    _on_select(list->currentRow());
    const QString z = QString::fromStdString(zone_text());
    QString tail = QStringLiteral(" - start times were updated.");
    // With two of five read entries in the batch, deferred is 2 and refreshed is 3, which gives
    // the "except" text. The first text is for the case where nothing outside the batch was
    // updated.
    if (deferred != 0 && refreshed == 0)
        tail = QStringLiteral(
            ". The videos being stamped keep the start times they started with; the list is updated when the batch "
            "ends.");
    else if (deferred != 0)
        tail = QStringLiteral(
            ". Start times were updated, except for the videos being stamped (they keep the start they started "
            "with).");
    status->setText(QStringLiteral("This PC's time zone changed to ") + z + tail);
    return true;
}

// ---- edits ------------------------------------------------------------------------------------

void MainWindow::_on_start_mode(bool) {
    if (_loading) return;
    const FileItemPtr it = _current();
    if (!it || !it->info) return;
    it->mode = rb_video->isChecked() ? "video" : "custom";
    // A time typed earlier is kept when the user comes back to Custom. Without one, the custom
    // start is seeded from the video's own start, so there is something to correct from.
    if (it->mode == "custom" && !it->custom_naive) {
        const std::optional<StartInfo> seed = it->video_start();
        if (seed) it->custom = seed->start;
    }
    _after_start_change(it);
}

void MainWindow::_on_custom_dt(const QDateTime& value) {
    if (_loading) return;
    const FileItemPtr it = _current();
    if (!it || it->mode != "custom") return;
    try {
        // When the conversion throws, the entry keeps its last valid time and nothing is drawn
        // again.
        it->custom_naive = naive_from_qdt(value);
    } catch (const std::invalid_argument&) {
        return;  // an editor value outside the years a start can have
    }
    // The choice between first and second belonged to the previous time, so a new time starts at
    // the first reading again.
    it->fold = 0;
    _after_start_change(it);
}

void MainWindow::_on_fold(int index) {
    if (_loading || index < 0) return;
    const FileItemPtr it = _current();
    if (!it || it->custom_kind() != "ambiguous") return;
    it->fold = cb_fold->itemData(index).toInt() == 1 ? 1 : 0;
    _after_start_change(it);
}

void MainWindow::_on_shift(int hours) {
    if (_loading) return;
    const FileItemPtr it = _current();
    // The correction belongs to the video's own start, so it is refused in Custom mode. With the
    // box for all entries ticked, _shift_to_all copies the hours just stored here, so they must be
    // set before it is called.
    if (!it || !it->info || it->mode == "custom" || _busy()) return;
    it->shift_hours = hours;
    if (chk_shift_all->isChecked())
        _shift_to_all();
    else
        _after_start_change(it);
}

void MainWindow::_after_start_change(const FileItemPtr& it) {
    _sync_start_enabled();
    _show_start_info();
    _render_item(it);
    _update_stamp_now();
    _schedule_preview();
}

void MainWindow::_on_scrub(int) {
    _update_stamp_now();
    // Dragging sends many values, so the preview is asked for with a delay of 180, while
    // _on_select asks with 0.
    _schedule_preview(180);
}

// From the slider's milliseconds to seconds: 12500 gives 12.5.
double MainWindow::_preview_time() const { return slider->value() / 1000.0; }

// ---- apply to all -----------------------------------------------------------------------------

void MainWindow::_on_shift_all_toggled(bool on) {
    if (_loading || _busy()) return;
    if (on) {
        _shift_to_all();
        return;
    }
    // New entries take their hours from _shift_all in _add_found, so zero means they start
    // uncorrected. Entries already listed are not touched.
    _shift_all = 0;
    status->setText(
        QStringLiteral("Camera clock correction now applies to the selected video only (the others keep theirs)."));
}

void MainWindow::_shift_to_all() {
    const FileItemPtr cur = _current();
    if (!cur || _busy()) return;
    const int hours = cur->shift_hours;
    _shift_all = hours;
    // Entries in Custom mode get the hours too. Their rows do not show them, but the value is
    // there when the user switches back to the video's own start. The message therefore counts
    // Custom entries apart.
    for (const FileItemPtr& it : items) {
        it->shift_hours = hours;
        _render_item(it);
    }
    _after_start_change(cur);
    const int videos =
        int(std::count_if(items.begin(), items.end(), [](const FileItemPtr& it) { return it->mode != "custom"; }));
    status->setText(shift_all_message(hours, videos, int(items.size()) - videos));
}

void MainWindow::_custom_to_all() {
    const FileItemPtr cur = _current();
    if (!cur || cur->mode != "custom" || _busy()) return;
    // Copied first: the selected entry is one of those written.
    const std::optional<AwareTime> custom = cur->custom;
    const std::optional<WallTime> naive = cur->custom_naive;
    const int fold = cur->fold;
    for (const FileItemPtr& it : items) {
        // An entry that is still being read, or could not be read, stays in the mode it had.
        if (!it->info) continue;
        it->mode = "custom";
        it->custom = custom;
        it->custom_naive = naive;
        it->fold = fold;
        _render_item(it);
    }
}

}  // namespace dw

// The window's road from a prepared list to stamped copies: the stamp text and preview
// frame of the selected entry, the encoder check at start, and the batch (checks and
// questions before it, progress, a result per row, the summary, Cancel, Open Folder).
//
// Everything here runs on the GUI thread. The workers report through queued signals;
// a report that arrives while the window closes is ignored.
#include <cmath>
#include <cstdio>
#include <exception>

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>

#include "app/shell/qt_text.h"
#include "app/update/update_ui.h"
#include "app/widgets/preview_label.h"
#include "app/widgets/time_texts.h"
#include "app/window/main_window.h"
#include "engine/base/constants.h"
#include "engine/base/numtext.h"
#include "engine/ffmpeg/encoder.h"
#include "engine/photo/photo_stamp.h"
#include "engine/platform/folders.h"
#include "engine/stamp/stamp_text.h"
#include "engine/start/start_detect.h"
#include "engine/time/localtime.h"

namespace dw {

namespace {

QString file_name(const std::string& path) { return QFileInfo(utf8(path)).fileName(); }

// How many questions list entries by name before "... and k more".
constexpr qsizetype LISTED = 15;

// "  - clip.mp4   (03/14/2024 9:05:07 AM, from the file name)"
QString start_line(const FileItem& it) {
    const std::optional<StartInfo> video = it.video_start();
    const std::string when = video ? format_wall(video->start.wall, nz("%m/%d/%Y %#I:%M:%S %p")) : std::string();
    const std::string key = it.detected ? it.detected->key : std::string();
    // The label starts as the raw key, so a source that has no entry in SOURCE_SHORT is still
    // named; without a detected start it stays empty.
    std::string label = key;
    for (const auto& [k, v] : SOURCE_SHORT)
        if (k == key) label = std::string(v);
    return QStringLiteral("  - ") + file_name(it.path) + QStringLiteral("   (") + utf8(when) +
           QStringLiteral(", from the ") + utf8(label) + QLatin1Char(')');
}

QString zone_line(const FileItem& it) {
    const std::optional<StartInfo> s = it.start();
    return QStringLiteral("  - ") + file_name(it.path) + QStringLiteral("   (") +
           (s ? utf8(zone_text(s->zone())) : QString()) + QLatin1Char(')');
}

// The first LISTED lines, then "  ... and k more".
QString listed(const QList<FileItemPtr>& entries, QString (*line)(const FileItem&)) {
    // With 17 entries this gives 15 lines and then "... and 2 more"; with exactly 15 the closing
    // line is left out.
    QStringList lines;
    for (qsizetype i = 0; i < entries.size() && i < LISTED; ++i) lines << line(*entries[i]);
    QString text = lines.join(QLatin1Char('\n'));
    if (entries.size() > LISTED) text += QStringLiteral("\n  ... and %1 more").arg(entries.size() - LISTED);
    return text;
}

// The percentage of the status line: no decimals, halves to even.
QString percent(double frac) {
    char buf[32];
    // 0.125 becomes 12.5 and prints "12", while 0.375 becomes 37.5 and prints "38".
    std::snprintf(buf, sizeof buf, "%.0f", frac * 100.0);
    return QString::fromLatin1(buf);
}

}  // namespace

// ---- stamp text and preview ----------------------------------------------------------

void MainWindow::_update_stamp_now() {
    const FileItemPtr it = _current();
    if (!it || !it->info) {
        time_lbl->setText(QStringLiteral("0:00 / 0:00"));
        stamp_now->clear();
        return;
    }
    const double t = slider->value() / 1000.0;
    const bool photo = it->info->fmt_name == "photo";
    time_lbl->setText(photo ? QStringLiteral("photo")
                            : fmt_dur(t) + QStringLiteral(" / ") + fmt_dur(it->info->duration));
    try {
        const std::optional<StartInfo> start = it->start();
        // An entry without a start takes the same way out as a failing text function: the catch
        // below clears the label, so no stamp of an earlier entry or moment stays on show.
        if (!start) throw ValueError("no start");
        // A photo has no running clock, so its stamp is made from the start alone; a video's text
        // also depends on the slider moment `t`.
        QString text = utf8(photo ? stamp_text(*start, st) : expected_text(*start, t, st));
        // The zone note is added only to a text that exists. Otherwise an empty stamp would pass
        // the check below and show the note alone.
        if (!text.isEmpty() && is_foreign_zone(start->zone()))
            text += QStringLiteral("   [") + utf8(zone_text(start->zone())) +
                    QStringLiteral(" - recording's time zone, not this PC's]");
        if (text.isEmpty()) {
            stamp_now->clear();
            return;
        }
        // A stamp of several lines is shown on one line here, each line break turned into a slash.
        stamp_now->setText((photo ? QStringLiteral("Stamp on this photo") : QStringLiteral("Stamp at this moment")) +
                           QStringLiteral(":  ") + text.replace(QLatin1Char('\n'), QStringLiteral("  /  ")));
    } catch (...) {
        stamp_now->clear();
    }
}

void MainWindow::_schedule_preview(int ms) {
    // Starting a QTimer that is already running begins its countdown anew, so a burst of changes
    // leads to one render: calls at 0, 100 and 200 ms with the default delay first time out at 550
    // ms.
    if (_pv_timer) _pv_timer->start(ms);
}

QString MainWindow::_ensure_pv_dir() {
    // The folder lives in the shared temporary folder under a name others can see: once
    // it has vanished, a folder of that name may be someone else's, so a new private
    // one takes its place instead of the old name being made again.
    const QFileInfo dir(_pv_dir);
    // isDir() follows a link to its target, so a link that now stands under the old name has to be
    // ruled out separately.
    if (!_pv_dir.isEmpty() && dir.isDir() && !dir.isSymLink()) {
        try {
            // The data folder is made private to this user, so its owner is this user.
            if (dir.ownerId() == QFileInfo(utf8(data_dir())).ownerId()) return _pv_dir;
        } catch (const std::exception&) {}
    }
    try {
        _pv_dir = utf8(make_work_dir("dateweave_ui_"));
    } catch (const std::exception&) {
        // The render then fails with FFmpeg's own words about the path.
    }
    return _pv_dir;
}

// Renders the selected entry's frame on a worker thread, at most one at a time. The result comes
// back through _on_preview; a request that arrives during a render only sets _pv_pending, which
// _on_preview or the finished handler below turns into the next call.
void MainWindow::_render_preview() {
    if (_closing) return;
    const FileItemPtr it = _current();
    if (!it || !it->info) return;
    if (_pv_worker && _pv_worker->isRunning()) {
        _pv_pending = true;  // every request made meanwhile collapses into this one
        return;
    }
    const std::optional<StartInfo> start = it->start();
    if (!start) return;
    // The number goes up only once a render is certain to be set up. Raised before the checks
    // above, it would make _on_preview drop the result of a running render with nothing to follow
    // it.
    ++_pv_gen;
    // Four file names are used in turn, so a render does not write over the pictures of the three
    // before it: number 5 writes pv1.png and number 8 writes pv0.png.
    const QString png = QDir(_ensure_pv_dir()).filePath(QStringLiteral("pv%1.png").arg(_pv_gen % 4));
    // The worker gets copies: nothing the GUI thread does to the entry meanwhile
    // reaches the render.
    PreviewWorker::Args args{
        _pv_gen,          std::make_shared<const MediaInfo>(*it->info), *start, collect(), slider->value() / 1000.0,
        png.toStdString()};
    auto* worker = new PreviewWorker(std::move(args), this);
    if (_pv_render) worker->render = _pv_render;
    connect(worker, &PreviewWorker::done, this, &MainWindow::_on_preview);
    // A request made after the result arrived but while the thread was still ending
    // would otherwise wait for the next change.
    connect(worker, &QThread::finished, this, [this, worker] {
        // Only the latest worker may start the follow-up; an older one that ends late just deletes
        // itself. QThread emits finished from the thread that is ending, so wait() lets it end
        // completely first. The flag is cleared here because _render_preview sets it but does not
        // reset it.
        if (worker == _pv_worker && _pv_pending && !_closing) {
            worker->wait();
            _pv_pending = false;
            _render_preview();
        }
        worker->deleteLater();
    });
    _pv_worker = worker;
    pv_note->setText(QStringLiteral("Rendering preview with FFmpeg..."));
    worker->start();
}

void MainWindow::_on_preview(int gen, const QString& png, const QString& err) {
    if (_closing) return;
    // The waiting request is taken up before the number is compared, so it is not lost when this
    // result is outdated. The new render starts from the event loop, after this picture has been
    // shown. If the old thread is still ending by then, _render_preview sets the flag again and
    // the finished handler picks it up.
    if (_pv_pending) {
        _pv_pending = false;
        QTimer::singleShot(0, this, &MainWindow::_render_preview);
    }
    if (gen != _pv_gen) return;  // a newer render was started; its result follows
    if (!err.isEmpty()) {
        preview->set_image();
        // A long error is cut to its last 300 characters. The note is cleared as well, or it would
        // go on saying that a preview is being rendered.
        preview->setText(QStringLiteral("Preview not available:\n") + utf8(last_chars(err.toStdString(), 300)));
        pv_note->clear();
        return;
    }
    preview->set_image(QPixmap(png));
    pv_note->setText(QStringLiteral("The preview frame is drawn by FFmpeg exactly as the finished video will look."));
}

// ---- encoder check at start ------------------------------------------------------------

void MainWindow::_start_encoder_check() {
    auto* worker = new EncoderWorker(this);
    _enc_worker = worker;
    connect(worker, &EncoderWorker::found, this, &MainWindow::_on_encoder);
    // The worker deletes itself when its thread ends, and the QPointer _enc_worker then becomes
    // null without further care.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void MainWindow::_on_encoder(const QString& name, const QString& message) {
    _encoder_name = name;
    _encoder_message = message;
    // An empty name can mean "not checked yet" or "no encoder works"; this flag tells the two
    // apart. The three fields are stored even while the window closes, but no widget is touched
    // then.
    _encoder_reported = true;
    if (_closing) return;
    if (name.isEmpty()) {
        lbl_encoder->setText(QStringLiteral("No H.264 encoder works on this PC - install an FFmpeg with libx264"));
        lbl_encoder->setStyleSheet(QStringLiteral("color:#a12a2a;font-weight:600;"));
        // The dialog opens 300 ms later from the event loop. The window may have begun to close by
        // then, which is why _show_no_encoder checks _closing again.
        if (dev_env("DATEWEAVE_NO_ENCODER_DIALOG").empty())
            QTimer::singleShot(300, this, [this, message] { _show_no_encoder(message); });
        return;
    }
    lbl_encoder->setText(
        QStringLiteral("Encoder available: %1 (tested OK)").arg(utf8(encoder_label(name.toStdString()))));
    // Takes away the red style that a report without an encoder sets on the same label.
    lbl_encoder->setStyleSheet(QString());
    _schedule_compat_check();  // does nothing while the report is switched off
}

void MainWindow::_show_no_encoder(const QString& msg) {
    // Both the check at start and a batch worker's no_encoder signal lead here; the shared flag
    // keeps them to one dialog per run of the program.
    if (_closing || _no_enc_shown) return;
    _no_enc_shown = true;  // before the box opens: a second call meanwhile shows nothing
    const auto box = make_box(this, QMessageBox::Warning, QStringLiteral("H.264 encoder needed"),
                              msg.isEmpty() ? utf8(NO_ENCODER_MESSAGE) : msg);
    QPushButton* get = box->addButton(QStringLiteral("Get FFmpeg"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Close"), QMessageBox::RejectRole);
    box->exec();
    if (box->clickedButton() == get) QDesktopServices::openUrl(QUrl(utf8(MEDIA_FEATURE_PACK_URL)));
}

// ---- starting a batch ----------------------------------------------------------------------

bool MainWindow::_busy() const { return _worker && _worker->isRunning(); }

void MainWindow::_refresh_ui() {
    const bool busy = _busy();
    // Only entries that probed successfully count for the Stamp button, whereas the centre page
    // depends on the whole list. A list of files still being read therefore shows the preview page
    // with the button disabled.
    const qsizetype n = _ready_items().size();
    btn_go->setEnabled(n > 0 && !busy);
    btn_go->setText(n <= 1 ? QStringLiteral("Stamp Video") : QStringLiteral("Stamp %1 Videos").arg(n));
    btn_cancel->setEnabled(busy);
    for (QPushButton* b : {btn_add, btn_folder, btn_remove, btn_clear}) b->setEnabled(!busy);
    _sync_start_enabled();
    stack->setCurrentIndex(items.isEmpty() ? 0 : 1);
    if (items.isEmpty()) preview->set_image();
}

void MainWindow::_browse_out() {
    QString from = ed_folder->text();
    if (from.isEmpty()) from = settings->value(QStringLiteral("last_dir"), QString()).toString();
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Save stamped videos in"), from);
    if (chosen.isEmpty()) return;
    // The folder is filled in before the radio button is switched, and both come before
    // _changed(), so the record collected there holds the new folder together with the new choice.
    ed_folder->setText(QDir::toNativeSeparators(QDir::cleanPath(chosen)));
    rb_folder->setChecked(true);
    _changed();
}

bool MainWindow::_confirm(const QString& title, const QString& text) {
    return QMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// Starts a batch in stages, each of which can end it with a message in the status line: outdated
// start times, the settings, missing start times, then up to two questions. Rows and jobs are
// touched only after the last answer, so a No leaves the list as it was.
void MainWindow::_start() {
    if (_busy()) return;
    const QList<FileItemPtr> ready = _ready_items();
    if (ready.isEmpty()) return;

    // _on_all_done marks entries that were already stamped when a zone change was waiting for
    // them. The first press only brings their start times up to date and stops, so that the user
    // can look at them; the next press goes on.
    QList<FileItemPtr> stale;
    for (const auto& it : ready)
        if (_zone_stale.contains(it)) stale << it;
    if (!stale.isEmpty()) {
        for (const auto& it : stale) {
            try {
                it->detected = detect_start(*it->info);
            } catch (...) {
                // The entry keeps its previous start.
            }
            // The mark is removed even when detection failed. Otherwise that entry would stop
            // every later press at this point.
            _zone_stale.removeAll(it);
            _render_item(it);
        }
        _on_select(list->currentRow());
        status->setText(QStringLiteral("The time zone changed since %1 of these video(s) were stamped - their start "
                                       "times are now updated. Check them, then press Stamp again.")
                            .arg(stale.size()));
        return;
    }

    // The settings are read once: the checks below and the worker use this same record, so later
    // changes in the widgets do not reach the batch.
    const StampSettings batch_st = collect();
    if (!batch_st.out_dir.empty() && !QFileInfo(utf8(batch_st.out_dir)).isDir()) {
        status->setText(QStringLiteral("Choose an existing folder to save into."));
        return;
    }
    if (!has_stamp(batch_st)) {
        status->setText(QStringLiteral("Nothing to stamp - choose a time, a date or both."));
        return;
    }
    // Every entry must have a start before going on, because the zone test below dereferences
    // start() without looking.
    for (const auto& it : ready) {
        if (!it->start()) {
            status->setText(QStringLiteral("%1: the custom start time does not exist (clocks jumped forward). Enter a "
                                           "different time.")
                                .arg(file_name(it->path)));
            return;
        }
    }

    QList<FileItemPtr> guessed, foreign;
    for (const auto& it : ready) {
        // An entry in custom mode does not use the detected start, so a guess there needs no
        // question. An entry can be in both lists and is then asked about twice, once for its time
        // and once for its zone.
        if (it->mode != "custom" && it->detected && it->detected->needs_check()) guessed << it;
        if (is_foreign_zone(it->start()->zone())) foreign << it;
    }
    if (!guessed.isEmpty()) {
        const qsizetype g = guessed.size();
        const QString text =
            QStringLiteral(
                "%1 video%2 no recorded date. The clock will start at a time guessed from the file name or "
                "the file's modified time (often when the recording ENDED, not when it started) - check it "
                "against the camera's clock:")
                .arg(g)
                .arg(g > 1 ? QStringLiteral("s have") : QStringLiteral(" has")) +
            QStringLiteral("\n\n") + listed(guessed, start_line) +
            QStringLiteral("\n\nStamp with these times anyway?  (Choose No, then pick Custom to correct them.)");
        if (!_confirm(QStringLiteral("Confirm start times"), text)) {
            status->setText(QStringLiteral("Not started - correct the start times first."));
            return;
        }
    }
    if (!foreign.isEmpty()) {
        const qsizetype f = foreign.size();
        const QString text =
            QStringLiteral(
                "%1 video%2 recorded in a different time zone from this PC (%3). The stamp will show the "
                "clock time WHERE IT WAS RECORDED:")
                .arg(f)
                .arg(f > 1 ? QStringLiteral("s were") : QStringLiteral(" was"))
                .arg(utf8(zone_text())) +
            QStringLiteral("\n\n") + listed(foreign, zone_line) +
            QStringLiteral(
                "\n\nStamp in the recording's time zone?  (Choose No, then pick Custom to enter a different "
                "time.)");
        if (!_confirm(QStringLiteral("Confirm time zone"), text)) {
            status->setText(QStringLiteral("Not started - check the time zones first."));
            return;
        }
    }

    // The questions let other events run: take the snapshot only now, and only of the
    // entries that are still listed and still have what the checks saw.
    std::vector<BatchJob> jobs;
    QList<FileItemPtr> job_items;
    for (const auto& it : ready) {
        if (!items.contains(it) || !it->info) continue;
        const std::optional<StartInfo> start = it->start();
        if (!start) continue;
        // jobs and job_items grow together, so the index in a worker's signal finds the right
        // entry. If A, B and C were ready and B left the list during a question, job 0 is A and
        // job 1 is C.
        jobs.push_back(BatchJob{std::make_shared<const MediaInfo>(*it->info), *start});
        job_items << it;
    }
    if (jobs.empty()) return;
    for (const auto& it : job_items) {
        // The first word of a status is also read by code: _on_progress counts rows that begin
        // with "Working", and _on_all_done looks for "Waiting", "Working" and "Done". Changing
        // these words means changing those tests too.
        it->status = "Waiting...";
        it->output.clear();
        _render_item(it);
    }
    _job_items = job_items;

    if (_worker) _worker->deleteLater();  // the previous batch's worker has finished
    auto* worker = new EncodeWorker(std::move(jobs), batch_st, this);
    if (_job_fn) worker->run_one = _job_fn;
    connect(worker, &EncodeWorker::progress, this, &MainWindow::_on_progress);
    connect(worker, &EncodeWorker::file_done, this, &MainWindow::_on_file_done);
    connect(worker, &EncodeWorker::finished_all, this, &MainWindow::_on_all_done);
    connect(worker, &EncodeWorker::no_encoder, this, &MainWindow::_show_no_encoder);
    // The replaceable job function and the connections are set before the thread starts, so the
    // first file already uses them and no early signal is missed.
    _worker = worker;

    bar->setValue(0);
    btn_open->hide();
    const qsizetype n = job_items.size();
    status->setText(QStringLiteral("Stamping %1 video%2...").arg(n).arg(n > 1 ? QStringLiteral("s") : QString()));
    worker->start();
    // This has to follow start(): the buttons depend on _busy(), which is true only once the
    // thread counts as running. Called earlier, it would leave Stamp enabled and Cancel disabled.
    _refresh_ui();
}

// ---- batch progress, results and summary -------------------------------------------------

void MainWindow::_on_progress(int i, double frac, double eta_s, const QString& msg) {
    if (_closing || i < 0 || i >= _job_items.size()) return;
    const FileItemPtr it = _job_items[i];
    // An entry that has left the list has no row to draw, and _render_item needs one. The overall
    // progress below is still shown.
    if (items.contains(it)) {
        it->status = "Working... " + msg.toStdString();
        _render_item(it);
    }
    // The bar counts in thousandths, rounded down: 0.4567 gives 456, and 1000 is not reached
    // before the fraction is 1.
    bar->setValue(int(std::floor(frac * 1000.0)));
    qsizetype working = 0;
    for (const auto& j : _job_items)
        if (QString::fromStdString(j->status).startsWith(QLatin1String("Working"))) ++working;
    // The file name goes in through the arg() call with several values, which fills its places in
    // one pass; a name that itself contains "%5" is therefore left alone.
    status->setText(
        QStringLiteral("Video %1 of %2: %3  -  %4% overall%5")
            .arg(i + 1)
            .arg(_job_items.size())
            .arg(file_name(it->path), percent(frac), working > 1 ? QStringLiteral("  (2 at a time)") : QString()));
    // A negative estimate means that there is none, and the message then stands without a
    // remaining time.
    eta->setText(eta_s >= 0 ? msg + QStringLiteral(".  About ") + fmt_dur(eta_s) + QStringLiteral(" left.") : msg);
}

void MainWindow::_on_file_done(int i, bool ok, const QString& output, const QString& msg) {
    if (_closing || i < 0 || i >= _job_items.size()) return;
    const FileItemPtr it = _job_items[i];
    if (items.contains(it)) {
        it->status = msg.toStdString();
        it->output = output.toStdString();
        _render_item(it);
    }
    // Open Folder leads to the folder of the copy that finished last; a failed file does not
    // change it.
    if (ok) _last_out_dir = QFileInfo(output).path();
}

void MainWindow::_on_all_done(int ok, int fail, bool cancelled) {
    if (_closing) return;
    // The list is emptied as it is taken over, so each waiting zone change is handled once.
    const QList<FileItemPtr> pending = std::exchange(_zone_pending, {});
    for (const auto& it : pending) {
        if (!items.contains(it) || !it->info) continue;
        // A stamped row keeps the start time it was stamped with and is only marked for _start to
        // refresh. The other entries get their start detected anew right away.
        if (QString::fromStdString(it->status).startsWith(QLatin1String("Done"))) {
            if (!_zone_stale.contains(it)) _zone_stale << it;
            continue;
        }
        try {
            it->detected = detect_start(*it->info);
        } catch (...) {
            // The entry keeps its previous start.
        }
        _render_item(it);
    }
    if (!pending.isEmpty()) QTimer::singleShot(0, this, [this] { _on_select(list->currentRow()); });

    for (const auto& it : _job_items) {
        const QString row = QString::fromStdString(it->status);
        // Rows that still begin with these words received no final text from _on_file_done. A
        // cancel gives them one; rows with a result keep it.
        if (!row.startsWith(QLatin1String("Waiting")) && !row.startsWith(QLatin1String("Working"))) continue;
        if (!items.contains(it)) continue;
        if (cancelled) it->status = "Not started (cancelled)";
        _render_item(it);
    }

    if (cancelled) {
        status->setText(QStringLiteral("Cancelled. %1 finished; unfinished copies were deleted.").arg(ok));
    } else if (fail > 0) {
        status->setText(QStringLiteral("Finished with problems: %1 done, %2 failed (see the list).").arg(ok).arg(fail));
    } else {
        status->setText(QStringLiteral("All done - %1 stamped video%2 saved.")
                            .arg(ok)
                            .arg(ok == 1 ? QString() : QStringLiteral("s")));
        // The bar is filled only after a batch without failures; otherwise it stays where the last
        // progress report left it.
        bar->setValue(1000);
    }
    eta->setText(QStringLiteral("Originals were not changed."));
    btn_open->setVisible(!_last_out_dir.isEmpty());
    // The worker's thread can still be ending when this signal is handled, and _busy() would then
    // keep the buttons locked. The wait comes before _refresh_ui() for that reason and is limited
    // to two seconds so that the window does not hang.
    if (_worker) _worker->wait(2000);
    _refresh_ui();
}

void MainWindow::_cancel() {
    if (!_busy()) return;
    // This only sets a flag for the worker. The buttons and the final status change later, when
    // its finished_all signal reaches _on_all_done.
    _worker->cancel.set();
    status->setText(QStringLiteral("Cancelling..."));
}

void MainWindow::_open_out() {
    if (_last_out_dir.isEmpty()) return;
    // The desktop's file manager, never a shell.
    QDesktopServices::openUrl(QUrl::fromLocalFile(_last_out_dir));
}

}  // namespace dw

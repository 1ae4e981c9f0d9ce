// The one main window. Its fields are the state that the file list, the preview and
// batch run, the updater and the shell share; they all run on the GUI thread.
//
// Worker threads are children of the window. Closing stops them all; one that is
// still running when the time limit has passed is detached from the window instead of
// being destroyed with it (see _stop_children).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include "app/update/start_update_thread.h"
#include "app/workers/codec_thread.h"
#include "app/workers/encode_worker.h"
#include "app/workers/encoder_worker.h"
#include "app/workers/preview_worker.h"
#include "app/workers/probe_worker.h"
#include "app/workers/worker_types.h"
#include "engine/base/records.h"
#include "engine/update/handover.h"

namespace dw {
namespace detail {
struct FoundPaths;
}
class ColorButton;
class FitScrollArea;
class HourShiftBox;
class PositionGrid;
class PreviewLabel;
}  // namespace dw

class QAbstractButton;
class QAction;
class QCheckBox;
class QComboBox;
class QDateTime;
class QDateTimeEdit;
class QDragEnterEvent;
class QDropEvent;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSettings;
class QSlider;
class QSpinBox;
class QSplitter;
class QStackedWidget;
class QTimer;

namespace dw {

// What the About box shows that is not fixed text.
struct AboutFacts {
    QString ffmpeg_version;  // "" until the encoder check has read it
    QString zone_name;
    bool needs_openh264 = false;
    QString openh264_state;  // read only when needs_openh264
    QString licenses_dir;
};

// The About box before it is run, and its OpenH264 button (null when it has none).
struct AboutBox {
    std::unique_ptr<QMessageBox> box;
    QAbstractButton* codec_button = nullptr;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int COMPAT_DELAY_MS = 20000;
    static constexpr std::string_view STARTUP_CHECK_KEY = "update/check_on_start";

    MainWindow();
    ~MainWindow() override;

    // ---- state shared by the file list, the preview, the batch and the updater ----
    QList<FileItemPtr> items;  // in the order of the rows of `list`
    std::unique_ptr<QSettings> settings;
    StampSettings st;       // replaced by a fresh record on every settings change
    bool _loading = false;  // widgets are being filled: change handlers do nothing
    int _shift_all = 0;
    int _pv_gen = 0;
    bool _pv_pending = false;
    QString _last_out_dir;
    bool _upd_silent = true;
    QPointer<QThread> _upd_check_thread;
    QPointer<QThread> _upd_dl_thread;
    QString _upd_pubkey;
    QList<FileItemPtr> _zone_pending;
    QList<FileItemPtr> _zone_stale;
    QStringList _not_videos;
    int _not_videos_auto = 0;
    QTimer* _pv_timer = nullptr;
    QTimer* _zone_timer = nullptr;
    QTimer* _startup_timer = nullptr;
    // What the encoder check reported last ("" until it has).
    QString _encoder_name;
    QString _encoder_message;
    bool _encoder_reported = false;

    bool startup_check_enabled() const;
    QString _highest_seen() const;

    // ---- settings binding ----------------------------------------------------------
    // A new record from the settings widgets.
    StampSettings collect() const;
    // Shows `rec` in the settings widgets under _loading, then applies the rules.
    void _apply_settings(const StampSettings& rec);
    // The enabling, visibility and caption rules of the settings panel.
    void _sync_enabled();
    void _on_pos_picked(const QString& key);
    void _auto_size_toggled(bool on);
    // The one handler of every settings change: rules, fresh record, stored at once.
    void _changed();

    // ---- frame, centre and footer ---------------------------------------------------
    QStackedWidget* stack = nullptr;  // page 0 `empty`, page 1 `preview`
    QWidget* empty = nullptr;
    PreviewLabel* preview = nullptr;
    QSlider* slider = nullptr;
    QLabel* time_lbl = nullptr;
    QLabel* stamp_now = nullptr;
    QLabel* pv_note = nullptr;
    QLabel* status = nullptr;  // the footer's status line
    QProgressBar* bar = nullptr;
    QLabel* eta = nullptr;
    QPushButton* btn_open = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_go = nullptr;
    QSplitter* splitter = nullptr;
    QAction* act_check = nullptr;  // "Check for &Updates"

    // ---- left panel ------------------------------------------------------------------
    FitScrollArea* left_panel = nullptr;
    QListWidget* list = nullptr;
    QPushButton* btn_add = nullptr;
    QPushButton* btn_folder = nullptr;
    QPushButton* btn_remove = nullptr;
    QPushButton* btn_clear = nullptr;
    QRadioButton* rb_video = nullptr;
    QRadioButton* rb_custom = nullptr;
    QDateTimeEdit* dt_edit = nullptr;
    QLabel* zone_lbl = nullptr;
    QComboBox* cb_fold = nullptr;
    QLabel* start_label = nullptr;
    QWidget* fps_row = nullptr;
    QLabel* lbl_fps = nullptr;
    QDoubleSpinBox* sp_fps = nullptr;
    QPushButton* btn_fps = nullptr;
    QWidget* shift_row = nullptr;
    HourShiftBox* sp_shift = nullptr;
    QCheckBox* chk_shift_all = nullptr;
    QPushButton* btn_custom_all = nullptr;

    // ---- settings panel ----------------------------------------------------------------
    FitScrollArea* right_panel = nullptr;
    QRadioButton* rb_same = nullptr;
    QRadioButton* rb_folder = nullptr;
    QLineEdit* ed_folder = nullptr;
    QPushButton* btn_browse = nullptr;
    QLabel* lbl_encoder = nullptr;
    QComboBox* cb_time = nullptr;
    QComboBox* cb_date = nullptr;
    QComboBox* cb_font = nullptr;
    QComboBox* cb_style = nullptr;
    QCheckBox* chk_auto = nullptr;
    QSpinBox* sp_size = nullptr;
    ColorButton* btn_color = nullptr;
    QCheckBox* chk_outline = nullptr;
    ColorButton* btn_outline_color = nullptr;
    QCheckBox* chk_shadow = nullptr;
    PositionGrid* pos_grid = nullptr;
    QSpinBox* sp_mx = nullptr;
    QSpinBox* sp_my = nullptr;
    QLabel* lbl_pos_hint = nullptr;
    QComboBox* cb_motion = nullptr;
    QDoubleSpinBox* sp_interval = nullptr;
    QLabel* lbl_interval = nullptr;
    QString _opt_deint;
    QString _opt_encoder;
    bool _opt_report = false;

    // ---- file list -------------------------------------------------------------------------
    // Adds files and folders to the list: new entries and rows, probed in the
    // background. Folders are walked on a thread of their own, and their rows appear
    // when the walk ends; adds finish in the order they were asked for.
    void add_paths(const QStringList& paths);
    void _on_probed(FileItemPtr item, MediaInfoPtr info, StartInfoPtr start, const QString& error);
    FileItemPtr _current() const;
    // The probe result of the selected entry; null when none is selected or read.
    MediaInfoPtr _current_info() const;
    void _add_files();
    void _add_folder();
    void _remove_selected();
    void _clear();
    // Rebuilds the row of `it` (an entry in `items` that has its row) from its state.
    void _render_item(const FileItemPtr& it);

    // ---- file list: byte paths, pending adds, dialogs ---------------------------------------
    // add_paths for paths as the system's bytes (names need not be UTF-8).
    void add_paths(const std::vector<std::string>& paths);
    // True while an add waits for its folder walk.
    bool _adding() const;
    // The open-files and choose-folder dialogs; empty: Qt's own. Tests set them.
    std::function<QStringList(QWidget* parent, const QString& title, const QString& dir, const QString& filter)>
        _files_dialog;
    std::function<QString(QWidget* parent, const QString& title, const QString& dir)> _folder_dialog;
    struct PendingAdd;
    std::deque<std::shared_ptr<PendingAdd>> _adds;
    void _finish_adds();
    void _add_found(const detail::FoundPaths& found);
    // Starts one probe worker for `entries`, kept in _probers until it has finished.
    void _start_probe(const QList<FileItemPtr>& entries);

    // ---- start-time card (slots filled with the card's logic) ------------------------------
    void _on_select(int row);
    void _sync_start_enabled();
    void _on_start_mode(bool from_video);
    void _on_custom_dt(const QDateTime& value);
    void _on_fold(int index);
    void _apply_fps();
    void _on_shift(int hours);
    void _on_shift_all_toggled(bool on);
    void _custom_to_all();
    void _on_scrub(int ms);
    // True when a change of the computer's zone was found (and handled) by this call.
    bool _check_zone();

    // ---- start-time card: display, edits, apply to all --------------------------------------
    void _show_start_info();
    void _show_zone_label(const FileItemPtr& it);
    void _show_fps_row(const FileItemPtr& it);
    // The one refresh after any change of an entry's start.
    void _after_start_change(const FileItemPtr& it);
    void _shift_to_all();
    // The preview moment in seconds: the slider counts milliseconds.
    double _preview_time() const;

    // ---- preview, encoder check and batch -------------------------------------------------
    void _update_stamp_now();
    void _schedule_preview(int ms = 350);
    void _render_preview();
    void _start_encoder_check();
    void _on_encoder(const QString& name, const QString& message);
    // The entries that probed successfully, in list order.
    QList<FileItemPtr> _ready_items() const;
    // Footer, list buttons and centre page in line with the list and the busy state.
    void _refresh_ui();
    void _browse_out();
    void _start();
    void _cancel();
    void _open_out();
    // The entries of the running (or last) batch, in job order: entry i is job i.
    QList<FileItemPtr> _job_items;
    // The no-encoder dialog was shown in this run of the program.
    bool _no_enc_shown = false;
    // Renders a preview picture; render_preview unless a test puts something else here.
    PreviewWorker::RenderFn _pv_render;
    // Stamps one file of a batch; run_job unless a test puts something else here.
    EncodeWorker::JobFn _job_fn;
    // A Yes/No question; true only on Yes.
    bool _confirm(const QString& title, const QString& text);
    void _on_progress(int i, double frac, double eta, const QString& msg);
    void _on_file_done(int i, bool ok, const QString& output, const QString& msg);
    void _on_all_done(int ok, int fail, bool cancelled);
    void _show_no_encoder(const QString& msg);
    // The preview folder, made again when it has vanished.
    QString _ensure_pv_dir();
    void _on_preview(int gen, const QString& png, const QString& err);

    // ---- workers (absent when none) ------------------------------------------------
    QList<QPointer<ProbeWorker>> _probers;
    QPointer<PreviewWorker> _pv_worker;
    QPointer<EncodeWorker> _worker;
    QPointer<EncoderWorker> _enc_worker;
    QPointer<CodecThread> _codec_thread;
    QPointer<QThread> _cleanup_thread;  // the stale-part clean-up of this start
    QList<QPointer<QThread>> _upd_threads;
    QString _pv_dir;  // the temporary preview folder
    // True while the batch worker exists and runs.
    bool _busy() const;
    // The stale-part clean-up reported `removed` deleted parts.
    void _on_stale_parts_removed(int removed);

    // ---- updater -----------------------------------------------------------------
    bool _update_quitting = false;  // the installer took over; the program quits for it
    // Lets an offer go on in a development run (tests); the program never sets it.
    bool _upd_allow_source = false;
    QPointer<StartUpdateThread> _upd_start_thread;  // the latest hand-over
    QPointer<NoDismissProgress> _upd_start_dlg;     // while the hand-over runs
    // Passed on to the hand-over unchanged; the program leaves it empty.
    StartUpdateOptions _upd_start_kw;
    // Stores "update/check_on_start" and logs it; no control of the window calls it.
    void set_startup_check(bool on);
    // Arms the quiet check, 2.5 s from now; false when the setting is off.
    bool _schedule_startup_check();
    // A quiet (`silent`) or menu check; does nothing while closing, while one runs,
    // or (quiet only) during a batch.
    void check_for_updates(bool silent = false);
    void _on_update_check(const QVariantMap& info);
    void _prompt_update(const QVariantMap& info);
    // Download behind a progress dialog, then the hand-over.
    void _download_and_install(const QVariantMap& info);
    void _run_installer_and_quit(const QString& installer_path, const QString& sha256, const QString& version = {});
    // Tells a confirmed installer that was not handed over to install nothing.
    void _cancel_unhanded_update();
    // A plain-text box with the window as parent, run modally.
    void _umsg(QMessageBox::Icon icon, const QString& title, const QString& text);
    void _refuse_update_busy();
    // The high-water mark: raised to the running version at start and to every
    // downloaded and verified version; never lowered.
    void _ensure_highest_seen();
    void _record_seen(const QString& version);
    // Keeps `t` in _upd_threads until it finishes.
    void _track_update_thread(QThread* t);

    // ---- compatibility report ---------------------------------------------------------
    bool _compat_scheduled = false;  // set when the first attempt is armed; never reset
    int _compat_waits = 0;           // attempts put off because a batch was running
    // Arms the first attempt, once per window, when the report is due and the update
    // check at start is on; true when it did.
    bool _schedule_compat_check();
    // One attempt: starts the detached child (true), or gives up, or puts it off for a
    // minute while a batch runs (false).
    bool _start_compat_check();
    // Arms a single-shot timer of `ms` milliseconds that calls _start_compat_check;
    // unset, a QTimer does it (tests count the attempts instead).
    std::function<void(int ms)> _compat_arm;

    // ---- OpenH264 (only a build that needs the codec calls these) ------------------
    static QString _openh264_label();
    void _toggle_openh264();
    void _offer_openh264();
    // Starts the download behind a busy dialog unless one runs.
    void _download_openh264();
    // The download's result: "" when the codec was installed, else the error's text.
    void _on_codec_done(const QString& error);
    // Takes every entry without a probe result out of the list and adds it again.
    void _reprobe_missing();

    // ---- menu and About box ----------------------------------------------------------
    void _about();
    static QString _licenses_dir();
    // The About box for `facts`, not yet run.
    static AboutBox make_about_box(QWidget* parent, const AboutFacts& facts);
    // What the box shows right now, from the engine; never starts FFmpeg.
    static AboutFacts current_about_facts();

    // ---- title and closing ------------------------------------------------------------
    bool _title_styled = false;
    bool _closing = false;
    // Stops every worker and child process: stop requests first, then rounds of
    // killing children, 100 ms waits on each running thread and event processing,
    // until none runs or `timeout` seconds have passed.
    void _stop_children(double timeout = 30.0);
    // A request of the system to end the program (a logout, `kill`): the close runs
    // without its question, and a question already showing is taken as answered
    // Yes. True when the window has closed; false when a close already under way
    // will finish it.
    bool quit_without_asking();
    bool _signal_quitting = false;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _build();
    QWidget* _build_center();
    QWidget* _build_empty();
    QWidget* _build_footer();
    FitScrollArea* _build_left();
    FitScrollArea* _build_right();
    void _build_menu();
    void _start_stale_part_cleanup();
    QList<QPointer<QThread>> _all_threads() const;

    bool _in_close = false;                 // a close is being handled: nested close requests wait
    bool _closed = false;                   // a close ran to its end
    QPointer<QMessageBox> _close_question;  // while the close asks whether to stop the batch
};

// The credit line of the empty page: name, publisher and web domain, escaped.
QString credit_line_html();
// The families the font box offers: those of the engine's font table whose file is
// installed, in table order.
QStringList offered_font_families();

// "ok" -> "installed and on" and so on; "?" for a state it does not know.
QString openh264_words(const QString& state);
// The "licenses" folder in `program_dir`, or `program_dir` itself when there is none.
QString licenses_dir_in(const QString& program_dir);
// `text` for rich text, with every markup character (the apostrophe too) escaped.
QString html_escaped(const QString& text);

// The status line after the camera-clock correction was applied to every entry.
QString shift_all_message(int hours, int video_count, int custom_count);

// Worker threads that outlived the shutdown limit and were detached from the window.
// True while any of them still runs: the process must then end without running the
// destructors of globals those threads may still use.
bool abandoned_threads_running();

}  // namespace dw

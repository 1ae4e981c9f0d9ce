// The one main window. Its fields are the state that the file list, the preview and
// batch run, the updater and the shell share; they all run on the GUI thread.
//
// Worker threads are children of the window. Closing stops them all; one that is
// still running when the time limit has passed is detached from the window instead of
// being destroyed with it (see _stop_children).
#pragma once

#include <memory>
#include <string_view>

#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include "app/workers/codec_thread.h"
#include "app/workers/encode_worker.h"
#include "app/workers/encoder_worker.h"
#include "app/workers/preview_worker.h"
#include "app/workers/probe_worker.h"
#include "engine/base/records.h"

class QAbstractButton;
class QAction;
class QLabel;
class QSettings;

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

    // ---- settings --------------------------------------------------------------
    std::unique_ptr<QSettings> settings;
    StampSettings st;
    bool _loading = false;
    // The stamp settings the widgets show (the current record while the settings
    // panel is not there).
    StampSettings collect() const;
    bool startup_check_enabled() const;
    QString _highest_seen() const;

    // ---- widgets ----------------------------------------------------------------
    QLabel* status = nullptr;      // the footer's status line
    QAction* act_check = nullptr;  // "Check for &Updates"

    // ---- file list ----------------------------------------------------------------
    // Adds files and folders to the list. Until the list exists the paths are kept,
    // in order, in pending_paths.
    void add_paths(const QStringList& paths);
    QStringList pending_paths;

    // ---- workers (absent when none) ------------------------------------------------
    QList<QPointer<ProbeWorker>> _probers;
    QPointer<PreviewWorker> _pv_worker;
    QPointer<EncodeWorker> _worker;
    QPointer<EncoderWorker> _enc_worker;
    QPointer<CodecThread> _codec_thread;
    QList<QPointer<QThread>> _upd_threads;
    QString _pv_dir;  // the temporary preview folder
    // True while the batch worker exists and runs.
    bool _busy() const;

    // ---- updater -----------------------------------------------------------------
    bool _update_quitting = false;
    void check_for_updates(bool silent = false);
    void _cancel_unhanded_update();

    // ---- OpenH264 ------------------------------------------------------------------
    static QString _openh264_label();
    void _toggle_openh264();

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
    void showEvent(QShowEvent* event) override;

private:
    void _build();
    void _build_menu();
    QList<QPointer<QThread>> _all_threads() const;

    bool _in_close = false;                 // a close is being handled: nested close requests wait
    bool _closed = false;                   // a close ran to its end
    QPointer<QMessageBox> _close_question;  // while the close asks whether to stop the batch
};

// "ok" -> "installed and on" and so on; "?" for a state it does not know.
QString openh264_words(const QString& state);
// The "licenses" folder in `program_dir`, or `program_dir` itself when there is none.
QString licenses_dir_in(const QString& program_dir);
// `text` for rich text, with every markup character (the apostrophe too) escaped.
QString html_escaped(const QString& text);

// Worker threads that outlived the shutdown limit and were detached from the window.
// True while any of them still runs: the process must then end without running the
// destructors of globals those threads may still use.
bool abandoned_threads_running();

}  // namespace dw

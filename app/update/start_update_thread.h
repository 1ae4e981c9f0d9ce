// The hand-over to a downloaded, verified installer, off the GUI thread, and the
// dialog shown meanwhile, which the user cannot send away.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include <QProgressDialog>
#include <QString>
#include <QThread>

#include "engine/update/handover.h"

namespace dw {

// Runs start_update once: re-hash, start and confirm the installer, write the
// pending-update marker. Emits `result` once, at the end of run.
class StartUpdateThread : public QThread {
    Q_OBJECT
public:
    // `options` are passed on to start_update; its note, interruption test and (unless
    // set) the waited-for process are this thread's own.
    StartUpdateThread(const QString& installer, const QString& sha256, const QString& version,
                      std::function<void(const std::string&)> note, QObject* parent = nullptr,
                      StartUpdateOptions options = {});

    // True exactly when start_update succeeded; false until run has ended. Read from
    // the GUI thread while the thread may still run.
    bool confirmed() const { return confirmed_.load(); }
    // The cancel file that start_update hands the installer: "cancel" beside it.
    QString cancel_file() const;
    const StartUpdateOptions& options() const { return kw_; }

signals:
    void result(bool ok, QString msg);

protected:
    void run() override;

private:
    const std::string inst_, sha_, ver_;
    const std::function<void(const std::string&)> note_;
    const StartUpdateOptions kw_;
    std::atomic<bool> confirmed_{false};
};

// The start dialog: no cancel, no close button, no Escape, no reject; only finish()
// closes it.
class NoDismissProgress : public QProgressDialog {
    Q_OBJECT
public:
    using QProgressDialog::QProgressDialog;
    void reject() override {}
    void finish();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool allow_close_ = false;
};

}  // namespace dw

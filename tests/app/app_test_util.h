// Helpers shared by the application-shell tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include "app/workers/encode_worker.h"
#include "tests/engine/test_util.h"

namespace dw {
class MainWindow;
}

namespace dwtest {

// The process's QApplication for tests that do not make their own; created on first
// use and deleted by the test main.
QApplication* app();
// True when this process already has an application object: a test that must create
// its own then skips (ctest gives every test a process of its own).
bool has_app();
void drop_app();

// A batch that runs until it is let go (or told to cancel, as the window's close
// does): the window is busy meanwhile.
class HeldBatch : public dw::EncodeWorker {
public:
    std::atomic<bool> release{false};

protected:
    void run() override {
        while (!release && !cancel.is_set()) QThread::msleep(5);
    }
};

// Points DATEWEAVE_SETTINGS_INI at a file in a private folder for the object's life.
class ScratchSettings {
public:
    ScratchSettings();
    ~ScratchSettings();
    const std::string& ini() const { return ini_; }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    std::string ini_;
};

// Waits (processing events) until the start-up work a window began on other threads
// (the encoder check, the stale-part clean-up) has ended; false when it has not
// within `ms`.
bool settle(dw::MainWindow& window, int ms = 120000);

// Processes events until `done` holds or `ms` pass; the final value of `done`.
bool wait_until(const std::function<bool()>& done, int ms = 5000);

// Calls `handler` once for every message box that becomes visible, from a timer on
// the GUI thread (so also while a box runs its own modal loop).
class BoxWatcher : public QObject {
public:
    explicit BoxWatcher(std::function<void(QMessageBox*)> handler);
    int seen() const { return seen_; }

private:
    void poll();
    std::function<void(QMessageBox*)> handler_;
    std::set<QMessageBox*> handled_;
    QTimer timer_;
    int seen_ = 0;
};

// Clicks the standard button `which` of `box` a little later, from the event loop.
void click_later(QMessageBox* box, QMessageBox::StandardButton which, int ms = 0);

// One run of a program: exit code (or minus the signal number), its outputs.
struct Run {
    int status = 0;
    std::string out;
    std::string err;
};
// Runs `args` (args[0] the program) with `env` set and `unset` removed, standard input
// the null device; kills it after `timeout_s` (status then -SIGKILL).
Run run_program(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                const std::vector<std::string>& unset = {}, double timeout_s = 30);

// Runs `body` in a forked child and returns its exit status (body's result), or -1
// when the child did not end normally. The child has no GUI object of its own.
int in_child_process(const std::function<int()>& body);

}  // namespace dwtest

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '{';
    for (const QString& s : list) *os << " \"" << s.toStdString() << '"';
    *os << " }";
}

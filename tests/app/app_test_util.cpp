/*
 * Gives the application tests one shared QApplication, waits that keep its event loop running,
 * automatic answers to message boxes, and two ways to run code in another process. The waits go
 * through wait_until, which processes events on the calling thread, so queued signals and timers,
 * BoxWatcher's included, still fire. run_program replaces its forked child with another executable
 * and collects the output through scratch files, while in_child_process runs a function in a copy
 * of the test process and passes back only an exit code.
 */
#include "tests/app/app_test_util.h"

#include "app/window/main_window.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <fstream>

#include <QAbstractButton>
#include <QThread>

#include "app/workers/worker_types.h"

namespace dwtest {

namespace {
QApplication* the_app = nullptr;
// QApplication keeps references to argc and argv, so both have to outlive it.
int app_argc = 1;
char app_name[] = "app_tests";
char* app_argv[] = {app_name, nullptr};

}  // namespace

QApplication* app() {
    if (!the_app) {
        the_app = new QApplication(app_argc, app_argv);
        // The object outlives a single test's windows; closing the last of them must not make the
        // event loop quit.
        QApplication::setQuitOnLastWindowClosed(false);
        dw::register_signal_types();
    }
    return the_app;
}

bool has_app() { return QCoreApplication::instance() != nullptr; }

void drop_app() {
    delete the_app;
    the_app = nullptr;
}

ScratchSettings::ScratchSettings() : ini_(dir_ / "settings.ini") {
    ::setenv("DATEWEAVE_SETTINGS_INI", ini_.c_str(), 1);
}
ScratchSettings::~ScratchSettings() { ::unsetenv("DATEWEAVE_SETTINGS_INI"); }

bool settle(dw::MainWindow& window, int ms) {
    return wait_until(
        [&window] {
            // A thread that has not started also counts as idle, so _encoder_reported has to hold
            // as well.
            const auto idle = [](QThread* t) { return !t || t->isFinished() || !t->isRunning(); };
            return idle(window._enc_worker) && idle(window._cleanup_thread) && window._encoder_reported;
        },
        ms);
}

bool wait_until(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // Asks once more at the deadline, so a condition met during the last pass still counts.
        if (clock.elapsed() > ms) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

BoxWatcher::BoxWatcher(std::function<void(QMessageBox*)> handler) : handler_(std::move(handler)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start();
}

void BoxWatcher::poll() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible() || handled_.count(box)) continue;
        // Recorded before the handler runs: if the handler spins an event loop, the next timer
        // tick must not hand it the same box again.
        handled_.insert(box);
        // Boxes built on the stack one after another share one address: a box that
        // has gone is forgotten, so the next one is seen.
        QObject::connect(box, &QObject::destroyed, this, [this, box] { handled_.erase(box); });
        ++seen_;
        handler_(box);
    }
}

void click_later(QMessageBox* box, QMessageBox::StandardButton which, int ms) {
    QPointer<QMessageBox> target(box);
    QTimer::singleShot(ms, [target, which] {
        if (target && target->button(which)) target->button(which)->click();
    });
}

Run run_program(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                const std::vector<std::string>& unset, double timeout_s) {
    TempDir scratch;
    const std::string out_path = scratch / "out", err_path = scratch / "err";
    Run run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Unset comes first, so a name given in both `unset` and `env` ends up set.
        for (const auto& name : unset) ::unsetenv(name.c_str());
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        ::usleep(5000);
    }
    // Exit code 2 gives 2; death by SIGKILL, signal 9, gives -9.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    run.out = dwtest::file_text(out_path);
    run.err = dwtest::file_text(err_path);
    return run;
}

int in_child_process(const std::function<int()>& body) {
    // Text still buffered here would be copied by fork and printed twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        int rc = 99;
        try {
            rc = body();
        } catch (...) {}
        // _exit skips the stdio flush, so the child's output is flushed by hand.
        std::fflush(nullptr);
        ::_exit(rc);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only the low 8 bits of body's result survive: 256 comes back as 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace dwtest

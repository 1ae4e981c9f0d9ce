// Closing the window: the question while stamping, what is saved, and that every
// worker thread and child process is stopped within the limits without a thread
// object ever being destroyed while its thread runs.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QLabel>
#include <QSettings>

#include "app/shell/quit_signals.h"
#include "app/widgets/position_grid.h"
#include "app/window/main_window.h"
#include "engine/platform/folders.h"
#include "engine/platform/process.h"
#include "tests/app/app_test_util.h"

namespace {

using namespace std::chrono_literals;

// A batch whose job is a `sleep 60` child started through the engine and awaited on
// this thread. With honour_cancel it kills the child when cancelled (as a stamping
// job does); without, only the window's kill of every live child ends it.
class SleepingBatch : public dw::EncodeWorker {
public:
    SleepingBatch(QObject* parent, bool honour_cancel) : dw::EncodeWorker(parent), honour_(honour_cancel) {}
    std::atomic<pid_t> pid{0};
    std::atomic<int> child_status{0};
    dw::ChildPtr child;  // set before pid; read by the test once pid is set

protected:
    void run() override {
        auto c = dw::_popen({"sleep", "60"}, {});
        child = c;
        pid = c->pid();
        while (!c->wait_for(0.02))
            if (honour_ && cancel.is_set()) c->kill();
        child_status = *c->returncode();
        dw::_forget(c);
    }

private:
    bool honour_;
};

// A worker of type Base that loops until `done` says so.
template <class Base>
class Looping : public Base {
public:
    Looping(QObject* parent, std::function<bool(Looping&)> done) : Base(parent), done_(std::move(done)) {}
    QElapsedTimer age;

protected:
    void run() override {
        age.start();
        while (!done_(*this)) QThread::msleep(5);
    }

private:
    std::function<bool(Looping&)> done_;
};

template <class T, class F>
T* start(dw::MainWindow* window, F done) {
    auto* t = new Looping<T>(window, std::function<bool(Looping<T>&)>(done));
    t->start();
    return t;
}

bool gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

class AppShutdown : public ::testing::Test {
protected:
    void SetUp() override {
        dwtest::app();
        window = new dw::MainWindow;
        pv_dir = window->_pv_dir.toStdString();
        ASSERT_TRUE(dwtest::settle(*window));  // its own start-up work is not under test here
    }
    void TearDown() override {
        if (window) {
            window->_stop_children(10);
            delete window;
        }
        dw::remove_tree(pv_dir);
    }
    SleepingBatch* start_batch(bool honour_cancel) {
        auto* batch = new SleepingBatch(window, honour_cancel);
        window->_worker = batch;
        batch->start();
        EXPECT_TRUE(dwtest::wait_until([batch] { return batch->pid != 0; }));
        return batch;
    }
    std::unique_ptr<QSettings> stored() {
        return std::make_unique<QSettings>(QString::fromStdString(scratch.ini()), QSettings::IniFormat);
    }
    dwtest::ScratchSettings scratch;
    dw::MainWindow* window = nullptr;
    std::string pv_dir;
};

TEST_F(AppShutdown, YesStopsEveryWorkerAndChildSavesAndRemovesThePreviewFolder) {
    SleepingBatch* batch = start_batch(false);  // ignores its cancel: only the kill ends it
    auto* preview = start<dw::PreviewWorker>(window, [](auto& t) { return t.cancel.is_set(); });
    window->_pv_worker = preview;
    for (int i = 0; i < 2; ++i)
        window->_probers << start<dw::ProbeWorker>(window, [](auto& t) { return t.stop.load(); });
    // Never told to stop: they end by themselves and are waited for.
    window->_enc_worker = start<dw::EncoderWorker>(window, [](auto& t) { return t.age.elapsed() > 300; });
    window->_codec_thread = start<dw::CodecThread>(window, [](auto& t) { return t.age.elapsed() > 200; });
    for (int i = 0; i < 2; ++i) {
        QThread* update = start<QThread>(window, [](auto& t) { return t.isInterruptionRequested(); });
        window->_upd_threads << update;
        // An update thread takes itself off the list when it finishes.
        QObject::connect(update, &QThread::finished, window,
                         [w = window, update] { w->_upd_threads.removeAll(QPointer<QThread>(update)); });
    }
    QList<QPointer<QThread>> all;
    for (QThread* t :
         std::initializer_list<QThread*>{batch, preview, window->_probers[0], window->_probers[1], window->_enc_worker,
                                         window->_codec_thread, window->_upd_threads[0], window->_upd_threads[1]})
        all << t;
    window->pos_grid->set_value("tc");  // what the settings panel holds at close
    window->show();

    QString question;
    dwtest::BoxWatcher watcher([&](QMessageBox* box) {
        question = box->windowTitle() + "|" + box->text();
        dwtest::click_later(box, QMessageBox::Yes);
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(window->close());
    EXPECT_LT(clock.elapsed(), 5000);

    EXPECT_EQ(watcher.seen(), 1);
    EXPECT_EQ(question,
              "Date Weave|A video is still being stamped. Stop and quit?\n(The unfinished copy will be deleted.)");
    for (const auto& t : all) EXPECT_TRUE(!t || !t->isRunning());
    EXPECT_EQ(batch->child_status, -SIGKILL);
    EXPECT_TRUE(gone(batch->pid));
    EXPECT_TRUE(dw::live_processes().empty());
    EXPECT_TRUE(window->_upd_threads.isEmpty());

    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->isEnabled());
    EXPECT_TRUE(window->_closing);
    EXPECT_EQ(window->status->text(), "Closing - stopping FFmpeg...");
    EXPECT_FALSE(std::filesystem::exists(pv_dir));
    auto store = stored();
    EXPECT_EQ(store->value("geometry").toByteArray(), window->saveGeometry());
    EXPECT_EQ(dw::StampSettings::from_json(store->value("stamp").toString().toStdString()).position, "tc");
}

TEST_F(AppShutdown, NoKeepsTheWindowAndTheBatchAndSavesNothing) {
    SleepingBatch* batch = start_batch(true);
    window->show();
    dwtest::BoxWatcher watcher([](QMessageBox* box) { dwtest::click_later(box, QMessageBox::No); });
    EXPECT_FALSE(window->close());
    EXPECT_EQ(watcher.seen(), 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isEnabled());
    EXPECT_FALSE(window->_closing);
    EXPECT_TRUE(batch->isRunning());
    EXPECT_FALSE(gone(batch->pid));
    EXPECT_EQ(window->status->text(), "Ready.");
    EXPECT_FALSE(stored()->contains("geometry"));
    EXPECT_TRUE(std::filesystem::exists(pv_dir));
    batch->cancel.set();
    EXPECT_TRUE(batch->wait(5000));
}

TEST_F(AppShutdown, OnlyARunningBatchAsksAndNotWhenQuittingForAnUpdate) {
    dwtest::BoxWatcher watcher([](QMessageBox* box) { dwtest::click_later(box, QMessageBox::No); });
    // A preview, probe or update worker running: stopped without a question.
    window->_pv_worker = start<dw::PreviewWorker>(window, [](auto& t) { return t.cancel.is_set(); });
    window->show();
    EXPECT_TRUE(window->close());
    EXPECT_EQ(watcher.seen(), 0);
    EXPECT_FALSE(window->_pv_worker->isRunning());
    delete window;

    // The updater's quit: no question even while stamping; the batch is stopped.
    window = new dw::MainWindow;
    pv_dir = window->_pv_dir.toStdString();
    ASSERT_TRUE(dwtest::settle(*window));
    SleepingBatch* batch = start_batch(true);
    window->_update_quitting = true;
    window->show();
    EXPECT_TRUE(window->close());
    EXPECT_EQ(watcher.seen(), 0);
    EXPECT_FALSE(batch->isRunning());
    EXPECT_TRUE(gone(batch->pid));
    EXPECT_TRUE(stored()->contains("geometry"));
}

TEST_F(AppShutdown, WithNothingRunningNoChildIsKilledAndNothingWaitedFor) {
    // A child the window's workers did not start, alive in the live set.
    dw::ChildPtr bystander = dw::_popen({"sleep", "30"});
    window->_pv_worker = new dw::PreviewWorker(window);  // made, never started
    QElapsedTimer clock;
    clock.start();
    window->_stop_children();
    EXPECT_LT(clock.elapsed(), 50);
    EXPECT_TRUE(bystander->running());
    EXPECT_TRUE(window->_pv_worker->cancel.is_set());  // told to stop all the same
    bystander->kill();
    bystander->wait();
    dw::_forget(bystander);
}

TEST_F(AppShutdown, AWorkerThatNeverStopsHoldsTheCloseOnlyUntilTheLimitAndIsNeverDestroyed) {
    std::atomic<bool> release{false};
    QPointer<QThread> stubborn = start<dw::PreviewWorker>(window, [&release](auto&) { return release.load(); });
    window->_pv_worker = static_cast<dw::PreviewWorker*>(stubborn.data());
    QElapsedTimer clock;
    clock.start();
    window->_stop_children(1.0);
    const qint64 took = clock.elapsed();
    EXPECT_GE(took, 1000);
    EXPECT_LT(took, 1600);
    ASSERT_TRUE(stubborn);
    EXPECT_TRUE(stubborn->isRunning());
    // Detached from the window, so the window's end leaves the running thread alone.
    EXPECT_EQ(stubborn->parent(), nullptr);
    EXPECT_TRUE(dw::abandoned_threads_running());
    delete window;
    window = nullptr;
    ASSERT_TRUE(stubborn);
    release = true;
    EXPECT_TRUE(stubborn->wait(5000));
    // Once its thread has ended the object deletes itself.
    EXPECT_TRUE(dwtest::wait_until([&] { return stubborn.isNull(); }));
    EXPECT_FALSE(dw::abandoned_threads_running());
}

TEST_F(AppShutdown, DestroyingTheWindowLeavesARunningThreadAlone) {
    std::atomic<bool> release{false};
    QPointer<QThread> probe = start<dw::ProbeWorker>(window, [&release](auto&) { return release.load(); });
    window->_probers << static_cast<dw::ProbeWorker*>(probe.data());
    delete window;  // without a close
    window = nullptr;
    ASSERT_TRUE(probe);
    EXPECT_TRUE(probe->isRunning());
    EXPECT_EQ(probe->parent(), nullptr);
    release = true;
    EXPECT_TRUE(probe->wait(5000));
    EXPECT_TRUE(dwtest::wait_until([&] { return probe.isNull(); }));
}

// A close request that arrives while a close is being handled (the question box and
// the stop loop both process events) must not run a second shutdown. Qt's close()
// does not re-send the event while a close runs, so the handler is also sent the
// event directly, as a platform close request would arrive.
bool nested_close(dw::MainWindow* window) {
    const bool closed = window->close();
    QCloseEvent event;
    QCoreApplication::sendEvent(window, &event);
    return closed && event.isAccepted();
}

TEST_F(AppShutdown, NestedCloseRequestsAreRefusedWhileACloseIsUnderWay) {
    // The batch stays busy until the nested close from the stop loop has been tried,
    // so an unguarded nested close would ask its own question.
    std::atomic<bool> nested_tried{false};
    auto* batch = start<dw::EncodeWorker>(window, [&nested_tried](auto&) { return nested_tried.load(); });
    window->_worker = batch;
    // When cancelled, the preview reports through a queued signal; its handler, run by
    // the stop loop's event processing, asks the window to close again.
    auto* preview = start<dw::PreviewWorker>(window, [](auto& t) {
        if (!t.cancel.is_set()) return false;
        emit t.done(1, QString(), QString());
        return true;
    });
    window->_pv_worker = preview;
    bool nested_in_loop = true;
    QObject::connect(preview, &dw::PreviewWorker::done, window, [&] {
        nested_in_loop = nested_close(window);
        nested_tried = true;
    });
    window->show();

    bool nested_at_question = true;
    dwtest::BoxWatcher watcher([&](QMessageBox* box) {
        if (watcher.seen() > 1) {  // only an unguarded nested close gets here
            dwtest::click_later(box, QMessageBox::No);
            return;
        }
        QTimer::singleShot(0, window, [&] { nested_at_question = nested_close(window); });
        dwtest::click_later(box, QMessageBox::Yes, 200);
    });
    EXPECT_TRUE(window->close());
    EXPECT_EQ(watcher.seen(), 1);
    EXPECT_FALSE(nested_at_question);
    EXPECT_TRUE(nested_tried);
    EXPECT_FALSE(nested_in_loop);
    EXPECT_FALSE(batch->isRunning());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(std::filesystem::exists(pv_dir));
}

}  // namespace

// ---- termination requests of the system ------------------------------------------

TEST_F(AppShutdown, ATerminationRequestClosesWithoutTheQuestion) {
    SleepingBatch* batch = start_batch(false);  // only the kill of every live child ends it
    window->st.position = "bl";
    window->show();
    dw::QuitSignals requests;
    QObject::connect(&requests, &dw::QuitSignals::requested, window, [w = window] { w->quit_without_asking(); });
    dwtest::BoxWatcher watcher([](QMessageBox* box) { dwtest::click_later(box, QMessageBox::No); });
    ::raise(SIGTERM);
    EXPECT_TRUE(dwtest::wait_until([&] { return !window->isVisible(); }, 10000));
    EXPECT_EQ(watcher.seen(), 0);
    EXPECT_FALSE(batch->isRunning());
    EXPECT_EQ(batch->child_status, -SIGKILL);
    EXPECT_TRUE(gone(batch->pid));
    EXPECT_TRUE(dw::live_processes().empty());
    EXPECT_FALSE(std::filesystem::exists(pv_dir));
    EXPECT_EQ(dw::StampSettings::from_json(stored()->value("stamp").toString().toStdString()).position, "bl");
}

TEST_F(AppShutdown, ATerminationRequestWhileTheQuestionShowsAnswersYes) {
    SleepingBatch* batch = start_batch(true);
    window->show();
    dw::QuitSignals requests;
    QObject::connect(&requests, &dw::QuitSignals::requested, window, [w = window] { w->quit_without_asking(); });
    // The user does not answer; the logout does.
    dwtest::BoxWatcher watcher([](QMessageBox*) { QTimer::singleShot(50, [] { ::raise(SIGHUP); }); });
    EXPECT_TRUE(window->close());
    EXPECT_EQ(watcher.seen(), 1);
    EXPECT_FALSE(batch->isRunning());
    EXPECT_TRUE(gone(batch->pid));
    EXPECT_FALSE(std::filesystem::exists(pv_dir));
    EXPECT_TRUE(stored()->contains("geometry"));
}

TEST_F(AppShutdown, TerminationRequestsDuringTheStopLoopChangeNothing) {
    // The close is under way (no batch, so no question): a request then neither
    // starts a second shutdown nor stops the first.
    std::atomic<bool> release{false};
    window->_pv_worker = start<dw::PreviewWorker>(window, [&release](auto&) { return release.load(); });
    window->show();
    bool nested = true;
    QTimer::singleShot(100, window, [&] {
        nested = window->quit_without_asking();
        release = true;
    });
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(nested);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(std::filesystem::exists(pv_dir));
}

// The real program started in the background, with a private temporary folder and
// settings file.
class RunningProgram {
public:
    RunningProgram(const std::map<std::string, std::string>& env, const std::vector<int>& ignored = {}) {
        pid_ = ::fork();
        if (pid_ == 0) {
            for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
            for (int sig : ignored) ::signal(sig, SIG_IGN);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::execl(DW_APP_PATH, DW_APP_PATH, static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~RunningProgram() {
        if (pid_ > 0 && status_ == NOT_ENDED) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // True once the program has ended (its status then in status()).
    bool ended() {
        if (status_ != NOT_ENDED) return true;
        int raw = 0;
        if (::waitpid(pid_, &raw, WNOHANG) != pid_) return false;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
        return true;
    }
    int status() const { return status_; }
    // The signals the program has a handler for (its SigCgt line).
    bool catches(int sig) const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
        return false;
    }

private:
    static constexpr int NOT_ENDED = 1000;
    pid_t pid_ = -1;
    int status_ = NOT_ENDED;
};

bool poll_until(const std::function<bool()>& done, int ms) {
    for (int waited = 0; !done(); waited += 10) {
        if (waited > ms) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::vector<std::string> window_folders(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind("dateweave_ui_", 0) == 0) found.push_back(e.path().string());
    return found;
}

TEST(AppQuitSignals, TerminationRequestsTakeTheOrderlyWayOut) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        dwtest::TempDir tmp;
        const std::string ini = tmp / "settings.ini";
        const std::string work = tmp / "work";
        std::filesystem::create_directory(work);
        RunningProgram program({{"TMPDIR", work}, {"DATEWEAVE_SETTINGS_INI", ini}, {"QT_QPA_PLATFORM", "offscreen"}});
        // The window exists once its temporary folder does.
        ASSERT_TRUE(poll_until([&] { return program.ended() || !window_folders(work).empty(); }, 20000));
        ASSERT_FALSE(program.ended()) << "status " << program.status();
        ASSERT_TRUE(poll_until([&] { return program.catches(sig); }, 20000));
        ::kill(program.pid(), sig);
        ASSERT_TRUE(poll_until([&] { return program.ended(); }, 40000));
        EXPECT_EQ(program.status(), 0);
        EXPECT_TRUE(window_folders(work).empty());
        QSettings saved(QString::fromStdString(ini), QSettings::IniFormat);
        EXPECT_TRUE(saved.contains("geometry"));
        EXPECT_TRUE(saved.contains("stamp"));
    }
}

TEST(AppQuitSignals, AHangUpIgnoredAtStartStaysIgnored) {
    // As under nohup: the program outlives its terminal.
    dwtest::TempDir tmp;
    RunningProgram program(
        {{"TMPDIR", tmp.path()}, {"DATEWEAVE_SETTINGS_INI", tmp / "settings.ini"}, {"QT_QPA_PLATFORM", "offscreen"}},
        {SIGHUP});
    ASSERT_TRUE(poll_until([&] { return program.ended() || program.catches(SIGTERM); }, 20000));
    ASSERT_FALSE(program.ended());
    EXPECT_FALSE(program.catches(SIGHUP));
    ::kill(program.pid(), SIGHUP);
    ::kill(program.pid(), SIGTERM);
    ASSERT_TRUE(poll_until([&] { return program.ended(); }, 40000));
    EXPECT_EQ(program.status(), 0);
}

TEST(AppQuitSignals, ATemporaryFolderThatIsNoFolderFallsBackToTmp) {
    dwtest::TempDir tmp;
    const std::string file = tmp / "a-file";
    std::ofstream(file) << "x";
    for (const std::string& bad : {tmp / "missing", file}) {
        SCOPED_TRACE(bad);
        RunningProgram program(
            {{"TMPDIR", bad}, {"DATEWEAVE_SETTINGS_INI", tmp / "settings.ini"}, {"QT_QPA_PLATFORM", "offscreen"}});
        ASSERT_TRUE(poll_until([&] { return program.ended() || program.catches(SIGTERM); }, 20000));
        ASSERT_FALSE(program.ended()) << "status " << program.status();
        ::kill(program.pid(), SIGTERM);
        ASSERT_TRUE(poll_until([&] { return program.ended(); }, 40000));
        EXPECT_EQ(program.status(), 0);
    }
}

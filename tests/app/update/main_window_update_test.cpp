// The window's side of the updater against a loopback update server: the quiet and the
// menu check and what each shows, the high-water mark, the refusals during a batch,
// a whole update handed to the stand-in installer, and closing during a download.
#include <atomic>
#include <filesystem>
#include <fstream>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/update/update_ui.h"
#include "app/window/main_window.h"
#include "engine/platform/folders.h"
#include "engine/update/channel.h"
#include "engine/update/handover.h"
#include "tests/app/app_test_util.h"
#include "tests/app/update/loopback_server.h"
#include "tests/engine/update/test_signer.h"

namespace fs = std::filesystem;
using dwtest::LoopbackServer;

namespace {

struct Shown {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    Qt::TextFormat format;
};

class WindowUpdate : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(key.ok());
        env.set("DATEWEAVE_NO_UPDATE_CHECK", "1");
        point_at(server.url("/dateweave/update.json"));
    }
    void TearDown() override {
        if (batch) {
            batch->release = true;
            batch->wait();
        }
        if (window) {
            if (!window->_closing) window->close();
            window.reset();
        }
        dw::_forget_update_url();
        env.restore();
    }
    void point_at(const std::string& url) {
        env.set(std::string(dw::UPDATE_URL_TEST_ENV), url);
        dw::_forget_update_url();
    }
    void make_window() {
        dwtest::app();
        window = std::make_unique<dw::MainWindow>();
        window->_upd_pubkey = QString::fromStdString(key.public_hex());
    }
    // Serves a manifest for `version` whose installer is `installer`.
    void publish(const std::string& version, const std::string& installer = "setup bytes",
                 const dwtest::TestKey* signer = nullptr, const std::string& notes = "Faster previews.") {
        dwtest::ManifestFields f;
        f.version = version;
        f.url = server.url("/dateweave/setup.exe");
        f.sha256 = dwtest::sha256_of(installer);
        f.size = static_cast<long long>(installer.size());
        f.notes = notes;
        server.route(
            "/dateweave/update.json",
            dwtest::body_route(QByteArray::fromStdString(dwtest::signed_manifest(signer ? *signer : key, f).dump())));
        server.route("/dateweave/setup.exe", dwtest::body_route(QByteArray::fromStdString(installer)));
    }
    // Records every box and answers it: `button` names the button to click ("" for OK
    // or the reject button).
    void answer_boxes(const QString& button = {}) {
        watcher = std::make_unique<dwtest::BoxWatcher>([this, button](QMessageBox* box) {
            shown.push_back({box->icon(), box->windowTitle(), box->text(), box->textFormat()});
            for (QAbstractButton* b : box->buttons())
                if (!button.isEmpty() && b->text() == button) {
                    QTimer::singleShot(0, b, &QAbstractButton::click);
                    return;
                }
            QTimer::singleShot(0, box, [box] { box->done(0); });
        });
    }
    // Runs one check to its end (its result handled, every box answered).
    void run_check(bool silent) {
        window->check_for_updates(silent);
        ASSERT_TRUE(window->_upd_check_thread);
        ASSERT_TRUE(dwtest::wait_until([&] { return window->_upd_threads.isEmpty(); }, 20000));
        dwtest::wait_until([] { return false; }, 100);
    }
    std::string data() const { return std::string(std::getenv("LOCALAPPDATA")) + "/DateWeave"; }
    std::string log() const { return dwtest::file_text(data() + "/update.log"); }
    std::vector<std::string> attempts() const {
        std::vector<std::string> out;
        const std::string base = data() + "/DateWeaveUpdate";
        if (!fs::exists(base)) return out;
        for (const auto& e : fs::directory_iterator(base))
            if (e.is_directory() && e.path().filename().string().rfind("u_", 0) == 0) out.push_back(e.path().string());
        return out;
    }
    // A newer build offered and taken at once, whose installer arrives a trickle at a
    // time: returns once the download has begun writing into its attempt folder.
    void start_slow_download(bool silent) {
        dwtest::ManifestFields f;
        f.version = "9.0.0";
        f.url = server.url("/dateweave/setup.exe");
        f.sha256 = std::string(64, 'b');
        f.size = 1000000;
        server.route("/dateweave/update.json",
                     dwtest::body_route(QByteArray::fromStdString(dwtest::signed_manifest(key, f).dump())));
        LoopbackServer::Route drip;
        drip.mode = LoopbackServer::Route::drip;
        server.route("/dateweave/setup.exe", drip);
        env.set(std::string(dw::UPDATE_TEST_AUTOINSTALL_ENV), "1");
        make_window();
        window->_upd_allow_source = true;
        answer_boxes();
        window->check_for_updates(silent);
        ASSERT_TRUE(dwtest::wait_until(
            [&] {
                const auto d = attempts();
                return d.size() == 1 && fs::exists(d[0] + "/Date_Weave_Setup_9.0.0.exe");
            },
            20000));
    }
    void hold_batch() {
        batch = new dwtest::HeldBatch;
        batch->setParent(window.get());
        window->_worker = batch;
        batch->start();
        ASSERT_TRUE(window->_busy());
    }

    // The application object first: the server's network classes expect it.
    QApplication* application = dwtest::app();
    dwtest::ScratchSettings scratch;
    dwtest::EnvGuard env;
    dwtest::TestKey key;
    LoopbackServer server;
    std::unique_ptr<dw::MainWindow> window;
    std::unique_ptr<dwtest::BoxWatcher> watcher;
    std::vector<Shown> shown;
    dwtest::HeldBatch* batch = nullptr;
};

TEST_F(WindowUpdate, EachResultShowsWhatTheCheckKindCallsFor) {
    dwtest::TestKey other;
    const QString refused = "An update was offered but REFUSED: it failed the security check.";
    const struct Case {
        const char* name;
        std::function<void(WindowUpdate&)> serve;
        std::string mark;  // "" leaves the mark at the running version
        QString quiet_status;
        QString menu_status;
        QMessageBox::Icon icon;
        QString title;
        QString text_start;
    } cases[] = {
        {"nothing newer", [](WindowUpdate& t) { t.publish("1.2.0"); }, "", "before", "Ready.", QMessageBox::Information,
         "Check for Updates", "You're up to date.\n\nDate Weave 1.2.0 is the latest version."},
        {"newer build, from source",
         [](WindowUpdate& t) { t.publish("1.3.0", "x", nullptr, " <b>New</b> <a href='x'>y</a>\n"); }, "", "before",
         "Ready.", QMessageBox::Information, "Update available",
         "Date Weave 1.3.0 is available.\nYou have 1.2.0.\n\nWhat's new:\n<b>New</b> <a href='x'>y</a>\n\n(Running "
         "from "
         "source - automatic install is only available in the installed app.)"},
        {"signed by another key", [&other](WindowUpdate& t) { t.publish("1.3.0", "x", &other); }, "", refused, refused,
         QMessageBox::Warning, "Check for Updates",
         "The update server's answer failed the security check and was ignored. Nothing was downloaded.\n\nUpdate "
         "refused: "},
        {"below the high-water mark", [](WindowUpdate& t) { t.publish("1.3"); }, "1.4", refused, refused,
         QMessageBox::Warning, "Check for Updates",
         "The update server's answer failed the security check and was ignored. Nothing was downloaded.\n\nUpdate "
         "refused: this is OLDER than an update this PC already started downloading (possible rollback attack)"},
        {"equal to the mark", [](WindowUpdate& t) { t.publish("1.4", "x", nullptr, "   "); }, "1.4", "before", "Ready.",
         QMessageBox::Information, "Update available",
         "Date Weave 1.4 is available.\nYou have 1.2.0.\n\n(Running from source"},
        {"server error",
         [](WindowUpdate& t) {
             LoopbackServer::Route r;
             r.status = 503;
             r.reason = "Busy";
             t.server.route("/dateweave/update.json", r);
         },
         "", "before", "Ready.", QMessageBox::Warning, "Check for Updates", "Couldn't reach the update server.\n\n"},
    };
    make_window();
    answer_boxes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.serve(*this);
        window->settings->setValue("update/highest_seen", QString::fromStdString(c.mark.empty() ? "1.2.0" : c.mark));
        for (const bool silent : {true, false}) {
            SCOPED_TRACE(silent ? "quiet" : "menu");
            shown.clear();
            window->status->setText("before");
            run_check(silent);
            EXPECT_EQ(window->status->text(), silent ? c.quiet_status : c.menu_status);
            const bool offer = c.title == "Update available";
            if (silent && !offer) {
                EXPECT_TRUE(shown.empty()) << shown.front().text.toStdString();
                continue;
            }
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].icon, c.icon);
            EXPECT_EQ(shown[0].title, c.title);
            EXPECT_EQ(shown[0].format, Qt::PlainText);
            EXPECT_TRUE(shown[0].text.startsWith(c.text_start)) << shown[0].text.toStdString();
        }
    }
    EXPECT_TRUE(attempts().empty());  // nothing was ever downloaded
}

TEST_F(WindowUpdate, AQuietCheckAgainstAnUnreachableServerShowsNothing) {
    point_at("http://127.0.0.1:9/dateweave/update.json");  // nothing listens there
    make_window();
    answer_boxes();
    window->status->setText("before");
    run_check(true);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(window->status->text(), "before");
    // The menu check always answers.
    run_check(false);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.startsWith("Couldn't reach the update server.\n\n")) << shown[0].text.toStdString();
    EXPECT_EQ(window->status->text(), "Ready.");
}

TEST_F(WindowUpdate, ResultsThatArriveWhileTheWindowClosesAreDropped) {
    make_window();
    window->_upd_allow_source = true;
    answer_boxes("Download && Install");
    window->_upd_silent = false;
    window->status->setText("before");
    window->_closing = true;  // as while the close question is open
    window->_on_update_check(QVariantMap{{"__error__", "x"}, {"__rejected__", true}});
    window->_on_update_check(QVariantMap{});
    window->_on_update_check(QVariantMap{{"version", "9.0.0"}, {"notes", ""}});
    window->check_for_updates(false);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(window->status->text(), "before");
    EXPECT_FALSE(window->_upd_check_thread);
    EXPECT_FALSE(window->_upd_dl_thread);
    // Declined to close: checks work as before, and an empty error is still a failure.
    window->_closing = false;
    window->_on_update_check(QVariantMap{{"__error__", ""}});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Couldn't reach the update server.\n\n");
    EXPECT_EQ(window->status->text(), "Ready.");
}

TEST_F(WindowUpdate, TheStartSettingArmsTheQuietCheckOrLogsWhyNot) {
    const struct {
        QVariant value;  // invalid: absent
        bool armed;
    } cases[] = {
        {QVariant(), true}, {" FALSE ", false}, {"0", false}, {"No", false}, {"off", false},          {"", true},
        {"yes", true},      {"1", true},        {0, false},   {5, true},     {QVariant(false), false}};
    make_window();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toString().toStdString());
        if (c.value.isValid())
            window->settings->setValue(QString::fromLatin1(dw::MainWindow::STARTUP_CHECK_KEY.data()), c.value);
        else
            window->settings->remove(QString::fromLatin1(dw::MainWindow::STARTUP_CHECK_KEY.data()));
        const std::size_t before = log().size();
        window->_startup_timer = nullptr;
        EXPECT_EQ(window->_schedule_startup_check(), c.armed);
        EXPECT_EQ(window->_startup_timer != nullptr, c.armed);
        if (c.armed) {
            EXPECT_TRUE(window->_startup_timer->isSingleShot());
            EXPECT_EQ(window->_startup_timer->interval(), 2500);
            window->_startup_timer->stop();
        }
        EXPECT_EQ(
            log().substr(before).find("start: update check skipped (turned off in the settings)") != std::string::npos,
            !c.armed);
    }
    window->set_startup_check(false);
    EXPECT_FALSE(window->startup_check_enabled());
    window->set_startup_check(true);
    EXPECT_TRUE(window->startup_check_enabled());
    EXPECT_NE(log().find("setting: check for updates at start = off"), std::string::npos);
    EXPECT_NE(log().find("setting: check for updates at start = on"), std::string::npos);
}

TEST_F(WindowUpdate, TheHighWaterMarkOnlyRises) {
    const struct {
        QVariant stored;
        QString read;   // what _highest_seen gives before the start raises it
        QString after;  // after _ensure_highest_seen
    } starts[] = {{QVariant(), "", "1.2.0"}, {"v1.4", "", "1.2.0"},       {"1.2.3.4.5", "", "1.2.0"},
                  {"1.2", "1.2", "1.2"},     {"1.1.9", "1.1.9", "1.2.0"}, {"2.0", "2.0", "2.0"}};
    make_window();
    for (const auto& c : starts) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        window->settings->setValue("update/highest_seen", c.stored);
        EXPECT_EQ(window->_highest_seen(), c.read);
        window->_ensure_highest_seen();
        EXPECT_EQ(window->_highest_seen(), c.after);
    }
    window->settings->setValue("update/highest_seen", "1.4");
    const struct {
        QString version;
        QString mark;
        bool logged;
    } seen[] = {{"1.3", "1.4", false},
                {"1.5-beta", "1.4", false},
                {"1.4", "1.4", true},
                {"1.10", "1.10", true},
                {"1.9", "1.10", false}};
    for (const auto& c : seen) {
        SCOPED_TRACE(c.version.toStdString());
        const std::size_t before = log().size();
        window->_record_seen(c.version);
        EXPECT_EQ(window->_highest_seen(), c.mark);
        EXPECT_EQ(log().substr(before).find("high-water mark: " + c.version.toStdString()) != std::string::npos,
                  c.logged);
    }
    // Stored at once, for the next start.
    QSettings reread(QString::fromStdString(scratch.ini()), QSettings::IniFormat);
    EXPECT_EQ(reread.value("update/highest_seen").toString(), "1.10");
}

TEST_F(WindowUpdate, NoUpdateStartsWhileABatchRuns) {
    publish("1.3.0");
    make_window();
    window->_upd_allow_source = true;
    answer_boxes("Download && Install");
    hold_batch();

    window->check_for_updates(true);  // the quiet check does not run during a batch
    EXPECT_FALSE(window->_upd_check_thread);
    EXPECT_TRUE(window->_upd_threads.isEmpty());

    run_check(false);  // a menu check does, and shows the offer as information only
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Update available");
    EXPECT_TRUE(shown[0].text.endsWith("\n\nFinish the current stamping first, then use Check for Updates."));
    EXPECT_FALSE(window->_upd_dl_thread);

    // An offer accepted just before the batch started reaches the download: refused.
    shown.clear();
    window->_download_and_install(QVariantMap{{"version", "1.3.0"}});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Update");
    EXPECT_TRUE(shown[0].text.startsWith("A video is being stamped, so the update was not installed now"));
    EXPECT_EQ(window->status->text(), "Update postponed - a video is being stamped.");
    EXPECT_FALSE(window->_upd_dl_thread);

    // A download that ends while a batch runs: the installer is deleted, nothing starts.
    dwtest::TempDir dir;
    const std::string setup = dir / "Date_Weave_Setup_1.3.0.exe";
    std::ofstream(setup) << "x";
    shown.clear();
    window->_run_installer_and_quit(QString::fromStdString(setup), QString(64, 'a'), "1.3.0");
    EXPECT_FALSE(fs::exists(setup));
    EXPECT_FALSE(window->_upd_start_thread);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_TRUE(attempts().empty());
}

TEST_F(WindowUpdate, AWholeUpdateFromTheWindowHandsOverToTheInstallerAndQuits) {
    const std::string standin = dwtest::file_text(DW_INSTALLER_STANDIN);
    publish("9.0.0", standin);
    env.set(std::string(dw::UPDATE_TEST_AUTOINSTALL_ENV), "1");
    env.unset("DW_STANDIN_MODE");
    // The installer waits for this process in the program; here it waits for a
    // stand-in process that the test ends once the window has quit.
    QProcess waited;
    waited.start("sleep", {"60"});
    ASSERT_TRUE(waited.waitForStarted());

    make_window();
    window->_upd_allow_source = true;
    window->_upd_start_kw.pid = waited.processId();
    window->_upd_start_kw.wait = 5;
    answer_boxes();
    window->show();
    QTimer::singleShot(0, window.get(), [this] { window->check_for_updates(true); });
    QTimer::singleShot(60000, [] { QCoreApplication::exit(7); });  // a hung road fails, never hangs
    EXPECT_EQ(QApplication::exec(), 0);

    EXPECT_TRUE(window->_update_quitting);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(shown.empty()) << shown.front().text.toStdString();
    EXPECT_EQ(window->_highest_seen(), "9.0.0");
    const auto dirs = attempts();
    ASSERT_EQ(dirs.size(), 1u);
    const std::string marker = dwtest::file_text(data() + "/pending_update.json");
    EXPECT_EQ(marker.rfind("{\"version\": \"9.0.0\", \"from\": \"1.2.0\", \"attempt\": \"" +
                               fs::path(dirs[0]).filename().string() + "\", \"time\": ",
                           0),
              0u)
        << marker;
    const std::string notes = dwtest::file_text(dirs[0] + "/launch.txt");
    EXPECT_EQ(notes.rfind("=== launch attempt ", 0), 0u) << notes;
    EXPECT_EQ(notes.find("=== launch attempt ", 1), std::string::npos);
    const std::string text = log();
    std::size_t at = 0;
    for (const std::string& line :
         {"TEST MODE (" + dw::update_url_in_use() + "): auto-accepting update 9.0.0",
          std::string("download: 9.0.0 verified"), std::string("high-water mark: 9.0.0"),
          std::string("launch: === launch attempt "), std::string("launch: installer locked and SHA-256 re-checked OK"),
          std::string("launch: installer confirmed running"),
          "launch: installer running (log " + dirs[0] + "/dateweave_iss.log) - quitting so it can install"}) {
        const std::size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << text;
        at = found;
    }
    // The program's "exit": the installer goes on and installs.
    EXPECT_FALSE(fs::exists(dirs[0] + "/installed.txt"));
    waited.kill();
    waited.waitForFinished();
    ASSERT_TRUE(dwtest::wait_until([&] { return fs::exists(dirs[0] + "/installed.txt"); }, 15000))
        << dwtest::file_text(dirs[0] + "/dateweave_iss.log");
}

TEST_F(WindowUpdate, AnInstallerThatStopsAtOnceIsReportedAndDeleted) {
    const std::string standin = dwtest::file_text(DW_INSTALLER_STANDIN);
    publish("9.0.0", standin);
    env.set(std::string(dw::UPDATE_TEST_AUTOINSTALL_ENV), "1");
    env.set("DW_STANDIN_MODE", "exit=3");
    make_window();
    window->_upd_allow_source = true;
    window->_upd_start_kw.wait = 5;
    answer_boxes();
    window->check_for_updates(false);
    ASSERT_TRUE(dwtest::wait_until([&] { return !shown.empty(); }, 30000));
    dwtest::wait_until([&] { return window->_upd_threads.isEmpty(); }, 10000);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Update");
    EXPECT_NE(shown[0].text.indexOf("(the installer stopped at once (exit code 3)). Nothing was installed"), -1)
        << shown[0].text.toStdString();
    EXPECT_TRUE(shown[0].text.endsWith("manually from:\n" + QString::fromStdString(dw::update_stable_url())));
    EXPECT_EQ(window->status->text(), "Update not installed - see the message.");
    EXPECT_TRUE(window->centralWidget()->isEnabled());
    EXPECT_FALSE(window->_update_quitting);
    const auto dirs = attempts();
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_FALSE(fs::exists(dirs[0] + "/Date_Weave_Setup_9.0.0.exe"));
    EXPECT_FALSE(fs::exists(data() + "/pending_update.json"));
    EXPECT_NE(dwtest::file_text(dirs[0] + "/launch.txt").find("installer NOT started: the installer stopped at once"),
              std::string::npos);
}

TEST_F(WindowUpdate, ClosingDuringADownloadStopsItAndLeavesNothing) {
    ASSERT_NO_FATAL_FAILURE(start_slow_download(false));
    QPointer<QThread> download = window->_upd_dl_thread;
    ASSERT_TRUE(download && download->isRunning());

    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(!download || download->isFinished());  // stopped, not left behind
    EXPECT_FALSE(dw::abandoned_threads_running());
    EXPECT_TRUE(shown.empty());
    const auto dirs = attempts();
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_TRUE(fs::is_empty(dirs[0]));
    EXPECT_FALSE(fs::exists(data() + "/pending_update.json"));
    EXPECT_EQ(window->_highest_seen(), "1.2.0");
}

TEST_F(WindowUpdate, CancellingTheDownloadShowsNothingAndDeletesThePart) {
    ASSERT_NO_FATAL_FAILURE(start_slow_download(true));
    auto* dlg = window->findChild<QProgressDialog*>();
    ASSERT_TRUE(dlg);
    EXPECT_EQ(dlg->windowTitle(), "Date Weave Update");
    EXPECT_EQ(dlg->labelText(), "Downloading update...");
    // A second accept while the download runs changes nothing.
    const QPointer<QThread> first = window->_upd_dl_thread;
    window->_download_and_install(QVariantMap{{"version", "9.0.0"}});
    EXPECT_EQ(window->_upd_dl_thread, first);
    EXPECT_EQ(window->findChildren<QProgressDialog*>().size(), 1);

    window->status->setText("before");
    auto* cancel = dlg->findChild<QPushButton*>();
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), "Cancel");
    cancel->click();
    ASSERT_TRUE(dwtest::wait_until([&] { return window->_upd_threads.isEmpty(); }, 10000));
    dwtest::wait_until([] { return false; }, 100);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(window->status->text(), "before");
    EXPECT_TRUE(window->findChildren<QProgressDialog*>().isEmpty());
    const auto dirs = attempts();
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_TRUE(fs::is_empty(dirs[0]));
    EXPECT_EQ(window->_highest_seen(), "1.2.0");  // never raised by an unfinished download
}

TEST_F(WindowUpdate, ACloseAfterTheInstallerWasConfirmedCallsItOff) {
    make_window();
    dwtest::TempDir dir;
    const std::string setup = dir / "Date_Weave_Setup_9.0.0.exe";
    fs::copy_file(DW_INSTALLER_STANDIN, setup);
    const std::string sha = dwtest::sha256_of(dwtest::file_text(setup));
    // Nothing started: nothing to call off.
    window->_cancel_unhanded_update();
    EXPECT_FALSE(fs::exists(dir / "cancel"));

    env.unset("DW_STANDIN_MODE");
    QProcess waited;
    waited.start("sleep", {"60"});
    ASSERT_TRUE(waited.waitForStarted());
    dw::StartUpdateOptions kw;
    kw.pid = waited.processId();
    kw.wait = 5;
    auto* t = new dw::StartUpdateThread(
        QString::fromStdString(setup), QString::fromStdString(sha), "9.0.0", [](const std::string&) {}, window.get(),
        kw);
    EXPECT_EQ(t->cancel_file().toStdString(), dir / "cancel");
    window->_upd_start_thread = t;
    t->start();
    ASSERT_TRUE(t->wait(20000));
    ASSERT_TRUE(t->confirmed());
    ASSERT_TRUE(fs::exists(data() + "/pending_update.json"));

    window->close();  // before the hand-over: the waiting installer is told to stop
    EXPECT_EQ(dwtest::file_text(dir / "cancel"),
              "cancelled: the window was closed before the update was handed over\n");
    EXPECT_FALSE(fs::exists(data() + "/pending_update.json"));
    EXPECT_NE(log().find("launch: window closed before hand-over - update CANCELLED (cancel file written)"),
              std::string::npos);
    waited.kill();
    waited.waitForFinished();
    ASSERT_TRUE(dwtest::wait_until(
        [&] { return dwtest::file_text(dir / "dateweave_iss.log").find("has closed") != std::string::npos; }, 15000));
    dwtest::wait_until([] { return false; }, 300);
    EXPECT_FALSE(fs::exists(dir / "installed.txt"));
}

TEST(StartDialog, OnlyFinishClosesIt) {
    dwtest::app();
    dw::NoDismissProgress dlg(QStringLiteral("Starting the installer..."), QString(), 0, 0);
    dlg.setCancelButton(nullptr);
    dlg.show();
    dlg.reject();
    EXPECT_TRUE(dlg.isVisible());
    dlg.close();
    EXPECT_TRUE(dlg.isVisible());
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &esc);
    EXPECT_TRUE(dlg.isVisible());
    dlg.finish();
    EXPECT_FALSE(dlg.isVisible());
}

TEST(UpdateBoxes, MarkupInABoxIsShownLiterally) {
    dwtest::app();
    const QString text = "<b>x</b><a href='y'>z</a>";
    const auto box = dw::make_box(nullptr, QMessageBox::Warning, "Update", text);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), text);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->windowTitle(), "Update");
    EXPECT_FALSE(box->isVisible());
}

}  // namespace

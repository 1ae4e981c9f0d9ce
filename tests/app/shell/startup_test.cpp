// Start-up: the switches that run before any GUI toolkit object, the locale pin right
// after the application object, and the GUI run's handling of the command line.
#include <clocale>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QStyle>

#include "app/update/update_ui.h"
#include "app/shell/startup.h"
#include "app/window/main_window.h"
#include "app/window/theme.h"
#include "app/workers/probe_worker_detail.h"
#include "engine/base/errors.h"
#include "tests/app/app_test_util.h"

namespace {

using dwtest::run_program;

// With no usable platform plugin, creating the application object aborts the
// process; a route that ends normally under it therefore created none.
const std::map<std::string, std::string> NO_DISPLAY = {{"QT_QPA_PLATFORM", "no-such-platform"}};
const std::vector<std::string> NO_DISPLAY_UNSET = {"DISPLAY", "WAYLAND_DISPLAY"};

// Each case starts the program as a child process in which an application object cannot be
// created, so the exit status is the proof. A route that did create one would end with -SIGABRT,
// as the lookalike test below expects, not with the 0 or 1 listed here.
TEST(AppStartup, SwitchesRunWithoutAnyGuiObject) {
    // The self-test runs for real, kept short by an FFmpeg that cannot be found: the
    // video part ends at once with its error, the rest still runs and gives a verdict.
    dwtest::TempDir scratch;
    std::filesystem::create_directory(scratch / "no_ffmpeg");
    // A copy, because NO_DISPLAY is shared with the other tests and only this one redirects the
    // search folders. LOCALAPPDATA points into the scratch folder, which puts the default report
    // at a path the test knows and can delete.
    std::map<std::string, std::string> env = NO_DISPLAY;
    env["PATH"] = scratch / "no_ffmpeg";
    env["DATEWEAVE_FFMPEG_DIR"] = scratch / "no_ffmpeg";
    env["LOCALAPPDATA"] = scratch.path();
    const std::string report = scratch / "x.log";
    const std::string default_report = scratch / "DateWeave/selftest.log";
    // The rows put each switch alone, after a file name and between other arguments, since its
    // position must not matter. Status 1 is the self-test's failed verdict, and 0 is a
    // compatibility check that passed.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string report;  // "" for the compatibility child, which writes nothing
    } cases[] = {
        {{"--selftest"}, 1, default_report},
        {{"/some/clip.mp4", "--selftest"}, 1, default_report},
        {{"--compat-check", "--selftest"}, 1, default_report},  // the self-test wins
        {{"--selftest", "--log", report}, 1, report},
        {{"--compat-check"}, 0, ""},
        {{"a", "--compat-check", "b"}, 0, ""},
    };
    for (const auto& c : cases) {
        // Three rows share the default report, so a file left by an earlier row could pass for
        // this row's output. Removing a file that does not exist just returns false, so the first
        // round needs no special case.
        std::filesystem::remove(report);
        std::filesystem::remove(default_report);
        std::vector<std::string> argv{DW_APP_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto run = run_program(argv, env, NO_DISPLAY_UNSET, 60);
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, "");
        if (c.report.empty()) {
            EXPECT_EQ(run.out, "");
            continue;
        }
        // rfind with start position 0 can match only at the very beginning, which makes this a
        // prefix test. The text after the bracket differs between runs and is left unchecked.
        EXPECT_EQ(run.out.rfind("Date Weave 1.2.0 self-test  (", 0), 0u) << run.out;
        EXPECT_NE(run.out.find("\nSELFTEST FAILED with error: FileNotFound('"), std::string::npos) << run.out;
        EXPECT_TRUE(run.out.ends_with("\nSELFTEST FAILED\n")) << run.out;
        std::ifstream in(c.report);
        const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The report must equal the console output byte for byte, so the checks on run.out above
        // hold for the file as well.
        EXPECT_EQ(written, run.out);
    }
}

TEST(AppStartup, SelftestOnAClosedConsoleStillWritesItsReport) {
    dwtest::TempDir scratch;
    std::filesystem::create_directory(scratch / "no_ffmpeg");
    const std::string report = scratch / "st.log";
    // The reader of the pipe is gone before the first line: every console write fails.
    const std::string cmd = "env QT_QPA_PLATFORM=no-such-platform PATH=" + dwtest::shell_quote(scratch / "no_ffmpeg") +
                            " DATEWEAVE_FFMPEG_DIR=" + dwtest::shell_quote(scratch / "no_ffmpeg") + " " +
                            dwtest::shell_quote(DW_APP_PATH) + " --selftest --log " + dwtest::shell_quote(report) +
                            " | (exec 0<&-; true); echo \"${PIPESTATUS[0]}\"";
    // PIPESTATUS exists in bash but not in every sh, hence the explicit bash -c. The command is
    // quoted a second time because the outer shell must hand it over as one argument. The
    // pipeline's own status would be that of the reader, not of the program.
    const std::string status = dwtest::shell_output("bash -c " + dwtest::shell_quote(cmd));
    EXPECT_EQ(status, "1\n");  // the run's own verdict, not a death by SIGPIPE (141)
    std::ifstream in(report);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written.rfind("Date Weave 1.2.0 self-test  (", 0), 0u) << written;
    EXPECT_TRUE(written.ends_with("\nSELFTEST FAILED\n")) << written;
}

// A switch counts only as a whole argument in its exact spelling: other case, a single dash, an
// added value or a trailing character all make it an ordinary argument. Here the abort is the
// expected result, since it shows that the run got as far as creating the application object.
TEST(AppStartup, LookalikeSwitchesStartTheGui) {
    for (const std::string arg : {"--SELFTEST", "--selftest=1", "-selftest", "--compat-check2", "--Compat-Check"}) {
        const auto run = run_program({DW_APP_PATH, arg}, NO_DISPLAY, NO_DISPLAY_UNSET);
        SCOPED_TRACE(arg);
        // The GUI start tried to create the application object and found no platform.
        EXPECT_EQ(run.status, -SIGABRT);
        EXPECT_NE(run.err.find("platform plugin"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(AppStartup, LocaleIsPinnedRightAfterTheApplicationObject) {
    // Qt allows one application object per process, and this test has to watch make_application
    // create it.
    if (dwtest::has_app()) GTEST_SKIP() << "needs a process of its own";
    dwtest::TempDir scratch;
    ASSERT_TRUE(dwtest::use_comma_locale(scratch)) << "no comma-decimal locale can be made";
    // The application object applies the locale that the environment names.
    const std::string comma_locale = std::setlocale(LC_ALL, nullptr);
    ::setenv("LC_ALL", comma_locale.c_str(), 1);
    // A rehearsal: starting from "C", adopting the environment's locale must give a decimal comma.
    // Without this proof the checks below could pass merely because the comma locale never
    // applied. The second return to "C" undoes the rehearsal before the application object is
    // made.
    std::setlocale(LC_ALL, "C");
    ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr);
    ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "the test's locale does not take effect";
    std::setlocale(LC_ALL, "C");

    // QApplication keeps references to argc and argv, so they are declared before app and thereby
    // outlive it. The name is a writable array because argv holds non-const pointers.
    int argc = 1;
    char name[] = "dateweave";
    char* argv[] = {name, nullptr};
    auto app = dw::make_application(argc, argv);

    EXPECT_STREQ(std::localeconv()->decimal_point, ".");
    char number[32];
    std::snprintf(number, sizeof number, "%.2f", 12.5);
    EXPECT_STREQ(number, "12.50");
    // tm_year counts from 1900 and tm_mon from 0, so 126, 2 and 1 mean 1 March 2026. tm_wday stays
    // at its zero value, which is Sunday and is what %A prints; that day is indeed a Sunday. Hour
    // 15 gives PM.
    std::tm march{};
    march.tm_year = 126;
    march.tm_mon = 2;
    march.tm_mday = 1;
    march.tm_hour = 15;
    char text[64];
    std::strftime(text, sizeof text, "%B %A %p", &march);
    EXPECT_STREQ(text, "March Sunday PM");
    // stod follows the C locale too: with a decimal comma it would stop at the point and return 0.
    EXPECT_EQ(std::stod("0.25"), 0.25);
}

TEST(AppStartup, ApplicationObjectGetsItsIdentityThemeAndStyleSheet) {
    if (dwtest::has_app()) GTEST_SKIP() << "needs a process of its own";
    int argc = 1;
    char name[] = "dateweave";
    char* argv[] = {name, nullptr};
    auto app = dw::make_application(argc, argv);
    EXPECT_EQ(QCoreApplication::applicationName(), "Date Weave");
    EXPECT_EQ(QCoreApplication::organizationName(), "Quillbridge");
    EXPECT_EQ(QCoreApplication::organizationDomain(), "quillbridge.example");
    EXPECT_EQ(QGuiApplication::desktopFileName(), "dateweave");
    EXPECT_EQ(app->styleSheet(), dw::QSS);
    ASSERT_TRUE(dw::COMBO_STYLE);
    EXPECT_EQ(dw::COMBO_STYLE->name().toLower(), "fusion");
}

// The whole GUI run: the window opens, --update-failed and its code are taken out and
// reported in the "Update" box about 600 ms later, and only existing paths reach the
// file list, in command-line order, folders walked and repeats listed once.
struct MainRunProbe {
    QElapsedTimer clock;
    // -1 means that no box has been seen. The first box overwrites it, and from then on the value
    // keeps later boxes from being recorded.
    qint64 box_at = -1;
    QString box_title, box_text;
    Qt::TextFormat box_format = Qt::AutoText;
    QMessageBox::Icon box_icon = QMessageBox::NoIcon;
    bool box_parent_is_window = false;
    QStringList paths;
    bool window_seen = false;
};
// Global because a Qt pre-routine is a plain function without arguments and cannot capture
// anything. It must point at a live MainRunProbe before the application object is created and for
// as long as the timer runs.
MainRunProbe* probe = nullptr;

dw::MainWindow* find_window() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* mw = qobject_cast<dw::MainWindow*>(w)) return mw;
    return nullptr;
}

// Qt calls this while the application object is being constructed, before there is a window or a
// running event loop. It therefore only starts the clock and a timer, and the timer polls for the
// window and the box once events are processed.
void watch_main_run() {
    probe->clock.start();
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [timer] {
        dw::MainWindow* window = find_window();
        // The paths are read once, and only when no adding is in progress and no prober is left,
        // because an earlier look could catch a half-filled list.
        if (window && window->isVisible() && !probe->window_seen && !window->_adding() && window->_probers.isEmpty()) {
            probe->window_seen = true;
            for (const auto& it : window->items) probe->paths << QString::fromStdString(it->path);
        }
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible() || probe->box_at >= 0) continue;
            probe->box_at = probe->clock.elapsed();
            probe->box_title = box->windowTitle();
            probe->box_text = box->text();
            probe->box_format = box->textFormat();
            probe->box_icon = box->icon();
            probe->box_parent_is_window = box->parentWidget() == window;
            // Dismisses the box and leaves this tick at once, so the window is closed from a later
            // tick and not from the one that ended the box.
            box->done(0);
            return;
        }
        // The box and the settled file list may come in either order, so the window is closed only
        // after both were recorded. The timer stops first, because closing can process events and
        // would otherwise let another tick in.
        if (probe->box_at >= 0 && probe->window_seen && window) {
            timer->stop();
            window->close();
        }
        // A way out if the window or the box never appears: after 10 seconds the run ends with
        // code 3, which fails the test's check for 0 instead of hanging.
        if (probe->clock.elapsed() > 10000) QCoreApplication::exit(3);
    });
    timer->start(20);
}

TEST(AppStartup, GuiRunReportsTheFailedUpdateAndAddsOnlyExistingPaths) {
    if (dwtest::has_app()) GTEST_SKIP() << "needs a process of its own";
    dwtest::TempDir work;
    dwtest::ScratchSettings settings;
    for (const char* file : {"7", "README", "existing.txt"}) std::ofstream(work / file) << "x";
    std::filesystem::create_directory(work / "clips");
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(work.path())));

    std::ofstream(work / "clips/a.mp4") << "x";
    // Every probe fails with an error that keeps the entry in the list.
    auto& calls = dw::detail::probe_calls();
    // probe_calls() hands out a reference to state that outlives this test, so the real calls are
    // kept here and put back after the run.
    const dw::detail::ProbeCalls engine = calls;
    calls.probe = [](const std::string&, const std::optional<double>&) -> dw::MediaInfo {
        throw dw::ValueError("unreadable");
    };

    MainRunProbe seen;
    // Has to be set before dw::main runs, because the pre-routine uses the pointer as soon as the
    // application object is being built.
    probe = &seen;
    qAddPreRoutine(watch_main_run);
    const int code =
        dw::main(std::vector<std::string>{"dateweave", "--log", "existing.txt", "--update-failed", "7", "README",
                                          "missing.mp4", "--SELFTEST", "clips", "README", work / "existing.txt"});
    probe = nullptr;
    calls = engine;

    EXPECT_EQ(code, 0);
    EXPECT_TRUE(seen.window_seen);
    // "7" names an existing file, but it is the switch's code, never a file.
    const QString cwd = QString::fromStdString(std::filesystem::current_path().string());
    // Traced through the arguments: --log, missing.mp4 and --SELFTEST drop out, the switch takes
    // "7" with it, and clips is replaced by the file inside it. The second README and the absolute
    // form of existing.txt are repeats, which leaves three entries.
    EXPECT_EQ(seen.paths, (QStringList{cwd + "/existing.txt", cwd + "/README", cwd + "/clips/a.mp4"}));
    ASSERT_GE(seen.box_at, 0) << "no Update box";
    // The clock starts before the window exists, so it cannot read less than the real delay; 550
    // leaves some slack below the nominal 600 ms.
    EXPECT_GE(seen.box_at, 550);
    EXPECT_EQ(seen.box_title, "Update");
    EXPECT_EQ(seen.box_icon, QMessageBox::Warning);
    EXPECT_EQ(seen.box_format, Qt::PlainText);
    EXPECT_TRUE(seen.box_parent_is_window);
    EXPECT_TRUE(
        seen.box_text.startsWith("The update could not be installed. The installer reported exit code 7.\n\n"
                                 "Date Weave 1.2.0 is still installed and working."))
        << seen.box_text.toStdString();
}

TEST(AppStartup, FileArgumentsAreExistingPathsThatAreNotSwitches) {
    dwtest::TempDir work;
    std::ofstream(work / "a.mp4") << "x";
    std::ofstream(work / "--odd.mp4") << "x";
    std::filesystem::create_directory(work / "folder");
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(work.path())));
    const std::string abs = work / "a.mp4";
    const std::string odd = "b\xff\n%'\".mp4";  // not UTF-8, a line break, quotes and a per cent sign
    std::ofstream(work / odd) << "x";
    using Args = std::vector<std::string>;
    // The result keeps order, spelling and repeats: a.mp4 comes back twice and again as an
    // absolute path, and ./folder/ is not tidied up. --odd.mp4 exists but is dropped for its
    // leading dashes. The odd name must return byte for byte, which a conversion to Unicode text
    // would not guarantee.
    EXPECT_EQ(dw::file_argument_paths({"a.mp4", "", "--odd.mp4", "folder", "nope.mp4", abs, "a.mp4", "./folder/", odd}),
              (Args{"a.mp4", "folder", abs, "a.mp4", "./folder/", odd}));
    // The argument after --update-failed is its code even when a file of that name exists, so
    // a.mp4 is dropped and only the folder remains.
    EXPECT_EQ(dw::file_argument_paths({"--update-failed", "a.mp4", "folder"}), Args{"folder"});
    EXPECT_TRUE(dw::file_argument_paths({}).empty());
}

TEST(AppStartup, UpdateFailedSwitchAndItsCodeLeaveTheArguments) {
    // The rows fix how the code is taken and cleaned. The argument after the switch is used
    // whatever it is, even a second --update-failed, and a missing one shows as "?". Characters
    // such as <, >, / and ; are removed, so <b>1;2</b> becomes b12b, and the 36-character code is
    // cut to its first 24. Only the first switch is handled, so a second pair stays in the
    // arguments.
    const struct {
        QStringList args;
        QStringList left;
        QString reason;  // "" for no message
    } cases[] = {
        {{"a", "b"}, {"a", "b"}, ""},
        {{"--update-failed", "7", "a"}, {"a"}, "The installer reported exit code 7."},
        {{"a", "--update-failed"}, {"a"}, "The installer reported exit code ?."},
        {{"--update-failed", "--update-failed", "x"}, {"x"}, "The installer reported exit code --update-failed."},
        {{"--update-failed", "<b>1;2</b>"}, {}, "The installer reported exit code b12b."},
        {{"--update-failed", "incomplete"}, {}, "The installer did not finish."},
        {{"--update-failed", "hash-mismatch"}, {}, "The downloaded installer changed"},
        {{"--update-failed", "0123456789abcdefghijklmnopqrstuvwxyz"}, {}, "exit code 0123456789abcdefghijklmn."},
        {{"--update-failed", "7", "--update-failed", "8"}, {"--update-failed", "8"}, "exit code 7."},
    };
    for (const auto& c : cases) {
        // startup_update_message removes the switch and its code from the list it is given, so it
        // works on a copy and the table row stays intact for the trace.
        QStringList args = c.args;
        const QString message = dw::startup_update_message(args);
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(args, c.left);
        // Rows without a message need their own branch: contains() with an empty text is true for
        // any message, so the other check would prove nothing.
        if (c.reason.isEmpty())
            EXPECT_TRUE(message.isEmpty());
        else
            EXPECT_TRUE(message.contains(c.reason)) << message.toStdString();
    }
}

}  // namespace

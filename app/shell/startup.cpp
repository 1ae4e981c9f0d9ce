#include "app/shell/startup.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>
#include <QUrl>

#include "app/shell/assets.h"
#include "app/shell/qt_text.h"
#include "app/shell/quit_signals.h"
#include "app/shell/settings_store.h"
#include "app/update/update_ui.h"
#include "app/window/main_window.h"
#include "app/window/theme.h"
#include "app/window/title_bar.h"
#include "app/workers/worker_types.h"
#include "engine/base/constants.h"
#include "engine/compat/compat.h"
#include "engine/platform/file_access.h"
#include "engine/platform/folders.h"
#include "engine/selftest/selftest_command.h"

namespace dw {

namespace {

std::vector<std::string>& process_arguments() {
    static std::vector<std::string> args;
    return args;
}

bool has_switch(const std::vector<std::string>& args, std::string_view name) {
    return std::find(args.begin(), args.end(), name) != args.end();
}

}  // namespace

int program_entry(int argc, char** argv) {
    try {
#ifdef DW_RELEASE
        // Before anything reads the environment or a development hook.
        mark_released();
#endif
        process_arguments().assign(argv, argv + argc);
        const std::vector<std::string>& args = process_arguments();
        if (has_switch(args, "--selftest")) {
            std::signal(SIGPIPE, SIG_IGN);  // its report goes to a console that may be a closed pipe
            return run_selftest(args);
        }
        if (has_switch(args, "--compat-check")) return dw_compat::child_main();
        return main();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s stopped with an error: %s\n", APP_NAME.data(), e.what());
    } catch (...) {
        std::fprintf(stderr, "%s stopped with an unknown error\n", APP_NAME.data());
    }
    return 1;
}

std::unique_ptr<QApplication> make_application(int& argc, char** argv) {
    // The identity call's result is of no consequence; the desktop-entry name is what
    // groups the windows here.
    try {
        set_app_user_model_id(APP_USER_MODEL_ID);
    } catch (...) {}
    QGuiApplication::setDesktopFileName(utf8(DESKTOP_FILE_NAME));

    auto app = std::make_unique<QApplication>(argc, argv);
    // Creating the application object applied the user's locale to the C library;
    // time texts and numbers must stay what FFmpeg burns and parses.
    pin_time_locale();
    register_signal_types();

    QApplication::setApplicationName(utf8(APP_NAME));
    QApplication::setOrganizationName(utf8(SETTINGS_ORG));
    QApplication::setOrganizationDomain(QUrl(utf8(APP_ORG_URL)).host());
    QApplication::setWindowIcon(QIcon(asset("app.ico")));

    apply_light_theme(*app);
    app->setStyleSheet(QSS);
    return app;
}

std::vector<std::string> file_argument_paths(std::vector<std::string> args) {
    const auto at = std::find(args.begin(), args.end(), std::string("--update-failed"));
    if (at != args.end()) args.erase(at, at + 1 < args.end() ? at + 2 : at + 1);
    std::vector<std::string> files;
    for (const std::string& a : args)
        if (a.rfind("--", 0) != 0 && !a.empty() && file_status(a).kind != FileKind::missing) files.push_back(a);
    return files;
}

int main(std::optional<std::vector<std::string>> argv) {
    std::vector<std::string> storage = argv ? std::move(*argv) : process_arguments();
    if (storage.empty()) storage.emplace_back("dateweave");
    // The application object keeps argc and argv and takes its own options out of
    // them; the list handed on below is the untouched one.
    std::vector<std::string> qt_storage = storage;
    std::vector<char*> qt_argv;
    for (auto& a : qt_storage) qt_argv.push_back(a.data());
    qt_argv.push_back(nullptr);
    int qt_argc = int(qt_storage.size());

    std::unique_ptr<QApplication> app = make_application(qt_argc, qt_argv.data());
    // Caught before the window exists: a request during its construction waits in
    // the pipe until the event loop runs, so the window's folder is still removed.
    QuitSignals quit_signals;
    auto window = std::make_unique<MainWindow>();
    QObject::connect(&quit_signals, &QuitSignals::requested, window.get(), [w = window.get()] {
        // A box's own event loop may be running (the About box, the update message);
        // exit ends it together with the main loop.
        if (w->quit_without_asking()) QCoreApplication::exit(0);
    });
    window->show();

    QStringList args;
    for (std::size_t i = 1; i < storage.size(); ++i) args << QFile::decodeName(QByteArray::fromStdString(storage[i]));

    const QString message = startup_update_message(args);
    if (!message.isEmpty()) {
        MainWindow* parent = window.get();
        QTimer::singleShot(600, parent, [parent, message] {
            try {
                make_box(parent, QMessageBox::Warning, QStringLiteral("Update"), message)->exec();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "update message: %s\n", e.what());
            }
        });
    }

    // Paths go on as bytes: a name that is not UTF-8 would not survive a text form.
    const std::vector<std::string> files =
        file_argument_paths(std::vector<std::string>(storage.begin() + 1, storage.end()));
    if (!files.empty()) window->add_paths(files);

    const int code = QApplication::exec();
    window.reset();
    if (abandoned_threads_running()) {
        // A worker outlived the shutdown limit: leave without the global destructors
        // it might still be using. Everything worth keeping has been saved.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

}  // namespace dw

// The test main: every run gets a private home and private XDG folders before any
// test (or Qt) looks at them, so no test can read or write the user's own settings.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <QThread>

#include "app/window/main_window.h"
#include "tests/app/app_test_util.h"

extern char** environ;

int main(int argc, char** argv) {
    dwtest::TempDir home;
    if (home.path().empty()) return 2;
    // A test run started by a test (DW_TEST_CHILD) keeps the private environment its
    // parent gave it.
    const bool child = std::getenv("DW_TEST_CHILD") != nullptr;
    const struct {
        const char* name;
        const char* sub;
    } folders[] = {{"HOME", "home"},           {"XDG_CONFIG_HOME", "config"},
                   {"XDG_DATA_HOME", "data"},  {"XDG_CACHE_HOME", "cache"},
                   {"XDG_RUNTIME_DIR", "run"}, {"LOCALAPPDATA", "localappdata"},
                   {"TMPDIR", "tmp"}};
    for (const auto& f : folders) {
        if (child) break;
        const std::string path = home / f.sub;
        std::filesystem::create_directories(path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        ::setenv(f.name, path.c_str(), 1);
    }
    // No development hook of the caller's shell reaches the tests.
    std::vector<std::string> hooks;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DATEWEAVE_", 10) == 0) hooks.emplace_back(*e, std::strchr(*e, '=') - *e);
    for (const auto& h : hooks) ::unsetenv(h.c_str());
    // A window lives long enough in many tests for its quiet update check at start to
    // fire, which would ask the built-in update address over the network. Tests of
    // that check arm it themselves.
    if (!child) ::setenv("DATEWEAVE_NO_UPDATE_CHECK", "1", 1);

    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    // A window's encoder check may still be testing encoders after the window is gone;
    // the process must not end under it.
    for (int i = 0; i < 1200 && dw::abandoned_threads_running(); ++i) QThread::msleep(50);
    dwtest::drop_app();
    return rc;
}

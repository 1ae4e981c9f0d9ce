#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/os_text.h"
#include "tests/engine/test_util.h"

TEST(OsText, ErrorNumbers) {
    EXPECT_EQ(dw::errno_text(ENOENT), "No such file or directory");
    EXPECT_EQ(dw::errno_text(EEXIST), "File exists");
    EXPECT_EQ(dw::errno_text(123456), "Unknown error 123456");
}

// The window sets the process locale from the desktop's language; the engine's
// sentences stay English all the same.
TEST(OsText, ErrorTextsAreEnglishInAnyLocale) {
    const dwtest::TempDir scratch;
    const dwtest::LocaleGuard restore;
    if (!dwtest::use_comma_locale(scratch)) GTEST_SKIP() << "no German or French locale can be made here";
    std::setlocale(LC_ALL, std::setlocale(LC_ALL, nullptr));  // messages included
    EXPECT_EQ(dw::errno_text(ENOENT), "No such file or directory") << "system text: " << std::strerror(ENOENT);
    EXPECT_EQ(dw::errno_text(EACCES), "Permission denied");
}

// Texts made for unknown numbers live in a buffer; threads must not see each other's.
TEST(OsText, ErrorTextsOfConcurrentThreadsStayApart) {
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int k = 0; k < 8; ++k)
        threads.emplace_back([k, &wrong] {
            for (int i = 0; i < 2000; ++i) {
                const int n = 100000 + k * 10000 + i;
                if (dw::errno_text(n) != "Unknown error " + std::to_string(n)) ++wrong[k];
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

TEST(OsText, SignalNumbers) {
    EXPECT_EQ(dw::signal_text(SIGXFSZ), "file size limit exceeded");
    EXPECT_EQ(dw::signal_text(SIGKILL), "killed");
    EXPECT_EQ(dw::signal_text(SIGXCPU), "CPU time limit exceeded");
    EXPECT_EQ(dw::signal_text(0), "");
    EXPECT_EQ(dw::signal_text(-3), "");
}

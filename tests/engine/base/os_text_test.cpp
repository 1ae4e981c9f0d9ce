#include <cerrno>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/os_text.h"

TEST(OsText, ErrorNumbers) {
    EXPECT_EQ(dw::errno_text(ENOENT), "No such file or directory");
    EXPECT_EQ(dw::errno_text(EEXIST), "File exists");
    EXPECT_EQ(dw::errno_text(123456), "Unknown error 123456");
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

/*
 * Runs the update log in a temporary data folder and judges it by the files left on disk: line
 * format, the move of a full log to update.log.old, a line that cannot be written, and writers on
 * several threads. The fixture sets LOCALAPPDATA before each test, so the log lands where the read
 * and fill helpers look.
 */
#include "engine/update/update_log.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/test_util.h"

namespace fs = std::filesystem;

namespace {

struct UpdateLog : ::testing::Test {
    dwtest::TempDir base;
    std::string dir;
    void SetUp() override {
        ::setenv("LOCALAPPDATA", base.path().c_str(), 1);
        dir = base / "DateWeave";
    }
    std::string read(const std::string& name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Makes the file exactly `bytes` long, newline included, so the next log line starts on a line
    // of its own. `bytes` must be at least 1, as 0 - 1 would wrap to a huge length.
    void fill(const std::string& name, std::size_t bytes) {
        fs::create_directories(dir);
        std::ofstream(dir + "/" + name, std::ios::binary) << std::string(bytes - 1, 'x') << '\n';
    }
};

TEST_F(UpdateLog, LineFormat) {
    dw::update_log("check: signed manifest OK, 1.3 available (have 1.2)");
    const std::string text = read("update.log");
    EXPECT_TRUE(std::regex_match(
        text,
        std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  check: signed manifest OK, 1\.3 available \(have 1\.2\)\n)")))
        << text;
    EXPECT_EQ(fs::status(dir + "/update.log").permissions() & fs::perms::others_all, fs::perms::none);
}

TEST_F(UpdateLog, MovedToOldOnlyPastTheLimit) {
    fill("update.log", dw::UPDATE_LOG_LIMIT);
    dw::update_log("at the limit");
    EXPECT_FALSE(fs::exists(dir + "/update.log.old"));
    EXPECT_GT(read("update.log").size(), static_cast<std::size_t>(dw::UPDATE_LOG_LIMIT));

    // With a ten-byte old log already there, the size check below shows that the move replaces it
    // and does not append.
    fill("update.log.old", 10);
    fill("update.log", dw::UPDATE_LOG_LIMIT + 1);
    dw::update_log("past the limit");
    EXPECT_EQ(fs::file_size(dir + "/update.log.old"), static_cast<std::uintmax_t>(dw::UPDATE_LOG_LIMIT + 1));
    const std::string fresh = read("update.log");
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 1);
    EXPECT_NE(fresh.find("  past the limit\n"), std::string::npos);
}

TEST_F(UpdateLog, UnwritableFolderLosesTheLineQuietly) {
    // A file where the data folder should be: nothing can be created under it.
    std::ofstream(base / "DateWeave") << "not a folder";
    EXPECT_NO_THROW(dw::update_log("lost"));
    EXPECT_EQ(fs::file_size(base / "DateWeave"), 12u);
}

TEST_F(UpdateLog, ConcurrentWritersNeverLoseOrMixLines) {
    // Start just under the limit so the writers cross it while they run.
    fill("update.log", dw::UPDATE_LOG_LIMIT - 200);
    std::vector<std::thread> writers;
    // A line takes 37 to 39 bytes (21 of time stamp and gap, 15 to 17 of text, a newline), so the
    // sixth one passes the 200 bytes left.
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 200; ++i) dw::update_log("writer " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (auto& w : writers) w.join();
    // The old log goes first because the filler is its first line, which the next step cuts off. A
    // second move would overwrite the lines saved there and break the count.
    const std::string all = read("update.log.old") + read("update.log");
    std::istringstream lines(all.substr(all.find('\n') + 1));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  writer \d line \d+)")))
            << line;
    EXPECT_EQ(count, 800);
    EXPECT_FALSE(fs::exists(dir + "/update.log.old.old"));
}

}  // namespace

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/stamp_engine.h"
#include "tests/engine/test_util.h"

namespace fs = std::filesystem;

namespace {
unsigned mode_of(const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}
}  // namespace

// Each test runs in its own process under ctest, so changing the environment here
// does not reach other tests.
TEST(DataDir, FollowsLocalAppDataAndIsRecreated) {
    const dwtest::TempDir t;
    ::setenv("LOCALAPPDATA", (t / "appdata").c_str(), 1);
    const std::string d = dw::data_dir();
    EXPECT_EQ(d, t / "appdata/DateWeave");
    EXPECT_TRUE(fs::is_directory(d));
    EXPECT_EQ(mode_of(d), 0700u);
    fs::remove_all(d);
    EXPECT_EQ(dw::data_dir(), d);
    EXPECT_TRUE(fs::is_directory(d));
}

TEST(DataDir, PerUserFolderWithoutLocalAppData) {
    const dwtest::TempDir t;
    ::unsetenv("LOCALAPPDATA");
    ::setenv("XDG_DATA_HOME", (t / "xdg").c_str(), 1);
    EXPECT_EQ(dw::data_dir(), t / "xdg/DateWeave");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", (t / "home").c_str(), 1);
    const std::string d = dw::data_dir();
    EXPECT_EQ(d, t / "home/.local/share/DateWeave");
    EXPECT_EQ(mode_of(d), 0700u);
    EXPECT_NE(d.rfind("/tmp/DateWeave", 0), 0u);
}

TEST(DataDir, AFileInTheWayIsAnError) {
    const dwtest::TempDir t;
    ::setenv("LOCALAPPDATA", t.path().c_str(), 1);
    {
        FILE* f = std::fopen((t / "DateWeave").c_str(), "w");
        std::fclose(f);
    }
    EXPECT_THROW(dw::data_dir(), dw::OSError);
}

TEST(DevHooks, StrippedInDevelopmentInertWhenReleased) {
    ::setenv("DATEWEAVE_TZ", "  Europe/Berlin \t", 1);
    ::setenv("DATEWEAVE_NO_OCR", "   ", 1);
    EXPECT_EQ(dw::dev_env("DATEWEAVE_TZ"), "Europe/Berlin");
    EXPECT_EQ(dw::dev_env("DATEWEAVE_NO_OCR"), "");
    EXPECT_EQ(dw::dev_env("DATEWEAVE_UNSET_HOOK"), "");
    EXPECT_EQ(dw::app_dir(), DW_SOURCE_DIR);
    dw::mark_released();
    EXPECT_TRUE(dw::frozen());
    EXPECT_EQ(dw::dev_env("DATEWEAVE_TZ"), "");
    char exe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_EQ(dw::app_dir(), fs::path(exe).parent_path().string());
}

TEST(WorkDir, PrivateAndUnique) {
    const dwtest::TempDir t;
    ::setenv("TMPDIR", t.path().c_str(), 1);
    const std::string a = dw::make_work_dir("dateweave_");
    const std::string b = dw::make_work_dir("dateweave_");
    EXPECT_NE(a, b);
    EXPECT_EQ(fs::path(a).parent_path().string(), t.path());
    EXPECT_EQ(fs::path(a).filename().string().rfind("dateweave_", 0), 0u);
    EXPECT_EQ(mode_of(a), 0700u);
    dw::remove_tree(a);
    EXPECT_FALSE(fs::exists(a));
}

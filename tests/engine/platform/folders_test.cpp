/*
 * Checks where the program keeps its data and temporary files, and that its private folders can be
 * opened by their owner alone. Each test points the environment variables at a fresh temporary
 * folder before it asks for a path, because the answers are derived from those variables.
 * LOCALAPPDATA is tried first, then XDG_DATA_HOME, then HOME, and a relative value is passed over.
 * Asking for the data folder also creates it or tightens its mode, so the tests look at the disk
 * as well as at the returned path. The switch to released behaviour is one-way and is therefore
 * tried in a child process.
 */
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/stamp_engine.h"
#include "tests/engine/test_util.h"

namespace fs = std::filesystem;

namespace {
unsigned mode_of(const std::string& p) {
    // Zeroed first, so a path that cannot be read gives mode 0 and fails the comparison with 0700.
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}
}  // namespace

TEST(DataDir, FollowsLocalAppDataAndIsRecreated) {
    const dwtest::TempDir t;
    const dwtest::EnvGuard env{{"LOCALAPPDATA", t / "appdata"}};
    const std::string d = dw::data_dir();
    EXPECT_EQ(d, t / "appdata/DateWeave");
    EXPECT_TRUE(fs::is_directory(d));
    EXPECT_EQ(mode_of(d), 0700u);
    // The folder is deleted between two calls, so the second one must create it again and not
    // merely repeat a remembered path.
    fs::remove_all(d);
    EXPECT_EQ(dw::data_dir(), d);
    EXPECT_TRUE(fs::is_directory(d));
}

TEST(DataDir, PerUserFolderWithoutLocalAppData) {
    const dwtest::TempDir t;
    dwtest::EnvGuard env;
    // LOCALAPPDATA would win over the two variables tried here, so it has to be absent.
    env.unset("LOCALAPPDATA");
    env.set("XDG_DATA_HOME", t / "xdg");
    EXPECT_EQ(dw::data_dir(), t / "xdg/DateWeave");
    env.unset("XDG_DATA_HOME");
    // The home folder does not exist yet, so every missing parent down to the data folder has to
    // be created.
    env.set("HOME", t / "home");
    const std::string d = dw::data_dir();
    EXPECT_EQ(d, t / "home/.local/share/DateWeave");
    EXPECT_EQ(mode_of(d), 0700u);
    // rfind with position 0 returns 0 only when the text starts with the given prefix.
    EXPECT_NE(d.rfind("/tmp/DateWeave", 0), 0u);
}

TEST(DataDir, AFileInTheWayIsAnError) {
    const dwtest::TempDir t;
    const dwtest::EnvGuard env{{"LOCALAPPDATA", t.path()}};
    {
        // A plain file takes the very name that the data folder needs.
        FILE* f = std::fopen((t / "DateWeave").c_str(), "w");
        std::fclose(f);
    }
    EXPECT_THROW(dw::data_dir(), dw::OSError);
}

// The folder holds part records and, later, a downloaded codec library: nobody else
// may read or change it.
TEST(DataDir, AnExistingFolderIsMadePrivate) {
    for (const unsigned mode : {0777u, 0755u, 0750u, 0700u}) {
        const dwtest::TempDir t;
        const dwtest::EnvGuard env{{"LOCALAPPDATA", t.path()}};
        // The mode is set in a second step because the umask would take bits away from a mode
        // given at creation.
        fs::create_directory(t / "DateWeave");
        ::chmod((t / "DateWeave").c_str(), mode);
        SCOPED_TRACE(mode);
        EXPECT_EQ(dw::data_dir(), t / "DateWeave");
        EXPECT_EQ(mode_of(t / "DateWeave"), 0700u);
    }
}

TEST(DataDir, AFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    const dwtest::TempDir t;
    const dwtest::EnvGuard env{{"LOCALAPPDATA", t.path()}};
    const std::string d = t / "DateWeave";
    fs::create_directory(d);
    ::chmod(d.c_str(), 0777);
    // The effective user is root here, so any other owner id makes the folder a stranger's.
    ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
    try {
        dw::data_dir();
        ADD_FAILURE() << "no error";
    } catch (const dw::OSError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The data folder " + d + " belongs to another user, so Date Weave will not keep its files there.");
        // The error also carries the path by itself, apart from the message.
        EXPECT_EQ(e.path(), d);
    }
    EXPECT_EQ(mode_of(d), 0777u);  // not ours to change
}

TEST(DataDir, RelativeVariablesCountAsUnset) {
    const dwtest::TempDir t;
    fs::create_directory(t / "cwd");
    const dwtest::CwdGuard cwd(t / "cwd");
    // Two of these are absolute, so skipping the relative LOCALAPPDATA leads to XDG_DATA_HOME, and
    // once that is relative too, to HOME.
    dwtest::EnvGuard env{{"LOCALAPPDATA", "appdata"}, {"XDG_DATA_HOME", t / "xdg"}, {"HOME", t / "home"}};
    EXPECT_EQ(dw::data_dir(), t / "xdg/DateWeave");
    env.set("XDG_DATA_HOME", "xdg");
    EXPECT_EQ(dw::data_dir(), t / "home/.local/share/DateWeave");
    // A relative value that was used after all would have left a folder in the current directory.
    EXPECT_TRUE(fs::is_empty(t / "cwd"));
}

// The released mark cannot be taken back, so that half runs in a child process.
[[noreturn]] void released_hooks_are_inert() {
    dw::mark_released();
    // readlink adds no terminator, so the buffer is zeroed and one byte is held back for it.
    char exe[4096] = {};
    // The caller has set DATEWEAVE_TZ and the child inherits it, so an empty answer means that the
    // hook is ignored and not that it is unset.
    const bool ok = dw::frozen() && dw::dev_env("DATEWEAVE_TZ").empty() &&
                    ::readlink("/proc/self/exe", exe, sizeof exe - 1) > 0 &&
                    dw::app_dir() == fs::path(exe).parent_path().string();
    // _Exit skips destructors and exit handlers, so the child does not undo anything that belongs
    // to the parent.
    std::_Exit(ok ? 0 : 1);
}

TEST(DevHooks, StrippedInDevelopmentInertWhenReleased) {
    const dwtest::EnvGuard env{{"DATEWEAVE_TZ", "  Europe/Berlin \t"}, {"DATEWEAVE_NO_OCR", "   "}};
    EXPECT_EQ(dw::dev_env("DATEWEAVE_TZ"), "Europe/Berlin");
    EXPECT_EQ(dw::dev_env("DATEWEAVE_NO_OCR"), "");
    EXPECT_EQ(dw::dev_env("DATEWEAVE_UNSET_HOOK"), "");
    EXPECT_EQ(dw::app_dir(), DW_SOURCE_DIR);
    EXPECT_EXIT(released_hooks_are_inert(), ::testing::ExitedWithCode(0), "");
    // The mark was set in the child, so this process must still count as a development run.
    EXPECT_FALSE(dw::frozen());
}

TEST(WorkDir, PrivateAndUnique) {
    const dwtest::TempDir t;
    const dwtest::EnvGuard env{{"TMPDIR", t.path()}};
    const std::string a = dw::make_work_dir("dateweave_");
    const std::string b = dw::make_work_dir("dateweave_");
    EXPECT_NE(a, b);
    EXPECT_EQ(fs::path(a).parent_path().string(), t.path());
    EXPECT_EQ(fs::path(a).filename().string().rfind("dateweave_", 0), 0u);
    EXPECT_EQ(mode_of(a), 0700u);
    dw::remove_tree(a);
    EXPECT_FALSE(fs::exists(a));
}

TEST(TempFolder, TmpdirThatNamesNoUsableFolderFallsBackToTmp) {
    const dwtest::TempDir t;
    std::fclose(std::fopen((t / "file").c_str(), "w"));
    fs::create_directory(t / "locked");
    // The owner may list and enter this folder but not create files in it.
    fs::permissions(t / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    struct Case {
        // No value means that TMPDIR is unset, which is a different case from one set to an empty
        // text.
        std::optional<std::string> tmpdir;
        std::string expected;
    };
    std::vector<Case> cases = {
        {std::nullopt, "/tmp"}, {"", "/tmp"}, {t / "missing", "/tmp"}, {t / "file", "/tmp"}, {t.path(), t.path()},
    };
    if (::geteuid() != 0) cases.push_back({t / "locked", "/tmp"});  // root may write anywhere
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpdir.value_or("(unset)"));
        dwtest::EnvGuard env;
        if (c.tmpdir)
            env.set("TMPDIR", *c.tmpdir);
        else
            env.unset("TMPDIR");
        EXPECT_EQ(dw::temp_dir(), c.expected);
    }
    fs::permissions(t / "locked", fs::perms::owner_all);
}

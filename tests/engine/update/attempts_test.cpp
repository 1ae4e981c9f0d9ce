/*
 * Checks the folders an update uses on disk: the private update folder below LOCALAPPDATA, the
 * attempt folders made inside a base folder, and the removal of old ones. The tests work in
 * temporary folders, with LOCALAPPDATA pointed at one where update_dir needs it. The clean-up goes
 * by name, kind and age, so its test plants entries and sets their times back before the call.
 */
#include "engine/update/attempts.h"

#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "engine/base/errors.h"
#include "tests/engine/test_util.h"

namespace fs = std::filesystem;

namespace {

// Sets the access and modification times back by `seconds`. A failed ASSERT leaves only this
// helper, not the test that called it.
void age(const std::string& path, long seconds) {
    const std::time_t t = std::time(nullptr) - seconds;
    utimbuf times{t, t};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

TEST(UpdateDir, PrivateFolderInsideTheDataFolder) {
    dwtest::TempDir base;
    dwtest::EnvGuard env{{"LOCALAPPDATA", base.path()}};
    const std::string dir = dw::update_dir();
    EXPECT_EQ(dir, base / "DateWeave/DateWeaveUpdate");
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask keeps the permission bits only, as st_mode also holds the file type.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(dw::update_dir(), dir);  // an existing folder is fine
}

TEST(UpdateDir, RefusesAFileOrALinkInItsPlace) {
    dwtest::TempDir base, elsewhere;
    dwtest::EnvGuard env{{"LOCALAPPDATA", base.path()}};
    fs::create_directories(base / "DateWeave");
    // The link leads to a real folder, so a check that followed links would accept it.
    fs::create_directory_symlink(elsewhere.path(), base / "DateWeave/DateWeaveUpdate");
    EXPECT_THROW(dw::update_dir(), dw::OSError);
    fs::remove(base / "DateWeave/DateWeaveUpdate");
    std::ofstream(base / "DateWeave/DateWeaveUpdate") << "x";
    EXPECT_THROW(dw::update_dir(), dw::OSError);
}

TEST(AttemptDir, NewPrivateFolderWithTheMarkersNameRule) {
    dwtest::TempDir base;
    const std::string a = dw::make_attempt_dir(base.path());
    const std::string b = dw::make_attempt_dir(base.path());
    EXPECT_NE(a, b);
    for (const auto& p : {a, b}) {
        const std::string name = fs::path(p).filename().string();
        EXPECT_TRUE(std::regex_match(name, std::regex("u_[a-z0-9_]{1,40}"))) << name;
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    EXPECT_THROW(dw::make_attempt_dir(base / "missing"), dw::OSError);
    EXPECT_EQ(dw::installer_file_name("1.3.0"), "Date_Weave_Setup_1.3.0.exe");
}

TEST(CleanOldUpdateDirs, RemovesOnlyOldAttemptFolders) {
    dwtest::TempDir base, outside;
    // u_edge is ten seconds short of 3600, which leaves a slow run some time before it would pass
    // the limit.
    const struct {
        const char* name;
        bool folder;
        long age;
        bool stays;
    } cases[] = {
        {"u_old", true, 7200, false},     // two hours: removed with its contents
        {"u_fresh", true, 60, true},      // recent
        {"u_edge", true, 3590, true},     // not more than an hour
        {"u_file", false, 7200, true},    // a file with the name of one
        {"other_old", true, 7200, true},  // not an attempt folder
    };
    for (const auto& c : cases) {
        const std::string p = base / c.name;
        if (c.folder) {
            fs::create_directory(p);
            std::ofstream(p + "/Date_Weave_Setup_1.3.0.exe") << "x";
        } else {
            std::ofstream(p) << "x";
        }
        // Has to come after the file is written inside: creating an entry sets the folder's
        // modification time to now and would undo the ageing.
        age(p, c.age);
    }
    // A link named like an attempt folder is never followed into what it points at.
    std::ofstream(outside / "keep.txt") << "x";
    fs::create_directory_symlink(outside.path(), base / "u_link");
    dw::_clean_old_update_dirs(base.path());
    for (const auto& c : cases) EXPECT_EQ(fs::exists(base / c.name), c.stays) << c.name;
    // The file behind the link must survive, whatever becomes of the link itself.
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    // A missing base ends quietly.
    EXPECT_NO_THROW(dw::_clean_old_update_dirs(base / "missing"));
}

}  // namespace

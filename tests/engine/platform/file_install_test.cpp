/*
 * Checks that a file is put in place as a whole or not at all, and exercises the small folder,
 * time stamp and removal helpers beside it. The install tests write into a fresh temporary folder
 * and then compare its full listing, so a temporary file left behind shows up as an extra name.
 * Replacement, eight simultaneous writers and a failing rename are each covered this way. The last
 * test follows one file through its stamp, a changed time and its removal, so its steps depend on
 * their order.
 */
#include "engine/platform/file_install.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/base/errors.h"
#include "engine/platform/file_access.h"
#include "tests/engine/test_util.h"

namespace {

// Directory iteration has no fixed order, so the names are sorted to be comparable with a literal
// list.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(FileInstall, ReplacesTheTargetWithItsMode) {
    dwtest::TempDir dir;
    const std::string target = dir / "lib.so";
    dw::install_file(target, "first", 0644);
    dw::install_file(target, "second", 0644);
    EXPECT_EQ(dw::read_all(target), "second");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits as well, so a stray one would fail the comparison.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"lib.so"});
}

TEST(FileInstall, WritersAtTheSameTimeNeverShareATemporaryFile) {
    dwtest::TempDir dir;
    const std::string target = dir / "lib.so";
    std::vector<std::string> contents;
    // Each content has its own letter and its own length, from 200000 to 200007, so a mixed or
    // shortened file equals none of them.
    for (int i = 0; i < 8; ++i) contents.push_back(std::string(200000 + i, char('a' + i)));
    std::vector<std::thread> writers;
    for (const auto& c : contents) writers.emplace_back([&, c] { dw::install_file(target, c, 0644); });
    for (auto& w : writers) w.join();
    // One writer's whole file, never a mixture, and no temporary file left.
    const auto got = dw::read_all(target);
    ASSERT_TRUE(got);
    EXPECT_NE(std::find(contents.begin(), contents.end(), *got), contents.end());
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"lib.so"});
}

TEST(FileInstall, AFailedInstallLeavesNothing) {
    dwtest::TempDir dir;
    EXPECT_THROW(dw::install_file(dir / "no/such/folder/lib.so", "x", 0644), dw::OSError);
    // A folder in the target's place: the rename fails and the temporary file goes.
    std::filesystem::create_directories(dir / "lib.so/inside");
    // A plain file cannot be renamed over a folder, so this fails only at the last step, when the
    // temporary file already exists.
    EXPECT_THROW(dw::install_file(dir / "lib.so", "x", 0644), dw::OSError);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"lib.so"});
}

TEST(FileInstall, FoldersStampsAndMachine) {
    dwtest::TempDir dir;
    dw::make_folders(dir / "a/b/c");
    // Making folders that are already there is no error.
    dw::make_folders(dir / "a/b/c");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
    dw::write_file(dir / "file", "12345");
    EXPECT_THROW(dw::make_folders(dir / "file"), dw::OSError);
    EXPECT_THROW(dw::make_folders(dir / "file/sub"), dw::OSError);

    const auto stamp = dw::file_stamp(dir / "file");
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->size, 5);
    // UTIME_OMIT leaves the access time alone; only the modification time is set, down to the
    // nanosecond.
    timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "file").c_str(), times, 0), 0);
    // Seconds times 10^9 plus the nanoseconds. A double could not hold all 19 digits, so this also
    // shows that the stamp is kept as a whole number.
    EXPECT_EQ(dw::file_stamp(dir / "file")->mtime_ns, 1700000000987654321LL);
    // A folder has no stamp, just like a missing file.
    EXPECT_FALSE(dw::file_stamp(dir / "a"));
    EXPECT_FALSE(dw::file_stamp(dir / "none"));

    EXPECT_EQ(dw::remove_file(dir / "file"), 0);
    // The second removal reports the error number as its return value and does not throw.
    EXPECT_EQ(dw::remove_file(dir / "file"), ENOENT);

    const std::string m = dw::machine_type();
    EXPECT_FALSE(m.empty());
    EXPECT_EQ(m.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
}

}  // namespace

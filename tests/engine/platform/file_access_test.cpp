// The engine's one file-access layer: whole writes and reads, exclusive creation,
// non-blocking heads, paths, and the user lookups two jobs may make at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "engine/base/errors.h"
#include "engine/platform/file_access.h"
#include "tests/engine/test_util.h"

namespace {

TEST(FileAccess, AbsolutePathsAreLexicalAndNeverOptionsOrUrls) {
    const std::string cwd = std::filesystem::current_path().string();
    // Dot segments are resolved on the text alone: in the first row ".." removes "c", and the
    // doubled and trailing slashes go. Relative input is joined to the current folder, so a
    // leading dash or a URL scheme ends up inside a path that starts with a slash.
    const struct {
        std::string in, want;
    } cases[] = {
        {"/a/./b//c/../d/", "/a/b/d"},
        {"/../x", "/x"},
        {"/", "/"},
        {"clip.mp4", cwd + "/clip.mp4"},
        {"-clip.mp4", cwd + "/-clip.mp4"},
        {"http://x/y", cwd + "/http:/x/y"},
        {"a/./b/../c/", cwd + "/a/c"},
    };
    for (const auto& c : cases) EXPECT_EQ(dw::absolute_path(c.in), c.want) << c.in;
}

TEST(FileAccess, WriteFileReplacesOrCreatesExclusively) {
    dwtest::TempDir dir;
    const std::string path = dir / "a.txt";
    // A carriage return and a byte order mark show that no text conversion takes place on the way
    // to the disk.
    dw::write_file(path, "one\r\n\xef\xbb\xbf");
    EXPECT_EQ(dwtest::file_text(path), "one\r\n\xef\xbb\xbf");  // exactly as given
    dw::write_file(path, "two");
    EXPECT_EQ(dwtest::file_text(path), "two");

    // An exclusive write never touches a file that is there, a dangling link included.
    EXPECT_THROW(dw::write_file(path, "three", dw::WriteMode::exclusive), dw::FileExists);
    EXPECT_EQ(dwtest::file_text(path), "two");
    const std::string link = dir / "link.txt";
    std::filesystem::create_symlink(dir / "nowhere.txt", link);
    EXPECT_THROW(dw::write_file(link, "x", dw::WriteMode::exclusive), dw::FileExists);
    // Following the link would have created its target, so the target must still be missing.
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.txt"));

    // Empty content still has to create the file.
    dw::write_file(dir / "new.txt", "", dw::WriteMode::exclusive);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "new.txt"));
    EXPECT_THROW(dw::write_file(dir / "no/such/folder.txt", "x"), dw::OSError);
}

TEST(FileAccess, FailedExclusiveWriteLeavesNoHalfFile) {
    // A file-size limit makes the write fail part way (as a full disk would); the
    // child ignores SIGXFSZ so the write returns its error.
    dwtest::TempDir dir;
    const std::string path = dir / "report.txt";
    // The size limit and the ignored signal must not affect the other tests, so they are set in a
    // child process.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        // With a limit of 1000 bytes, a write of 5000 can store the first part and then fails with
        // EFBIG.
        const rlimit lim{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        // The exit code tells the parent what happened: 0 for the expected error, 1 for no error,
        // 2 for another error number, 3 for another exception. Leaving by _exit runs no
        // destructors, so the child does not clean up the folder that the parent still has to
        // inspect.
        try {
            dw::write_file(path, std::string(5000, 'x'), dw::WriteMode::exclusive);
            ::_exit(1);
        } catch (const dw::OSError& e) {
            ::_exit(e.error_number() == EFBIG ? 0 : 2);
        } catch (...) {
            ::_exit(3);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal has no exit code, so that case fails here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(FileAccess, WriteAllReportsTheErrorOfABrokenPipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // Writing to a pipe without a reader raises SIGPIPE, which by default would end the whole test
    // program before the error could be returned.
    const auto old = std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(dw::write_all(fds[1], "data"), EPIPE);
    EXPECT_EQ(dw::write_all(fds[1], ""), 0);  // nothing to write is no error
    std::signal(SIGPIPE, old);
    ::close(fds[1]);
}

TEST(FileAccess, ReadsHeadsTailsAndWholeFiles) {
    dwtest::TempDir dir;
    const std::string path = dir / "bytes.bin";
    std::string bytes;
    // The pattern repeats every 251 bytes, which no power-of-two block size is a multiple of, so a
    // block that is skipped, doubled or misplaced changes the comparison.
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i % 251);
    dw::write_file(path, bytes);

    EXPECT_EQ(*dw::read_head(path, 10), bytes.substr(0, 10));
    EXPECT_EQ(*dw::read_head(path, 1 << 30), bytes);
    EXPECT_EQ(*dw::read_all(path), bytes);
    EXPECT_FALSE(dw::read_head(dir / "missing", 10));
    EXPECT_FALSE(dw::read_head(dir.path(), 10));  // a folder reads as nothing
    // Reads at a position: cut at the file's end whatever the limit, empty past it.
    EXPECT_EQ(*dw::read_at(path, 150000, 10), bytes.substr(150000, 10));
    // The largest possible limit must not overflow when added to the position; just the 10 bytes
    // that are left come back.
    EXPECT_EQ(*dw::read_at(path, 199990, std::size_t(-1)), bytes.substr(199990));
    // A position at or past the end gives an empty value, which differs from the missing value
    // given for a file that cannot be read.
    EXPECT_EQ(*dw::read_at(path, 200000, 10), "");
    // This position is too large for a signed file offset and still counts as past the end.
    EXPECT_EQ(*dw::read_at(path, ~0ull, 10), "");
    EXPECT_FALSE(dw::read_at(dir / "missing", 0, 10));
    EXPECT_FALSE(dw::read_at(dir.path(), 0, 10));

    const dw::UniqueFd fd = dw::open_for_reading(path);
    EXPECT_EQ(dw::read_tail(fd.get(), 7), bytes.substr(bytes.size() - 7));
    EXPECT_EQ(dw::read_tail(fd.get(), 1 << 30), bytes);
    std::string whole;
    // The descriptor has already been used for the tail reads, so the whole content must come back
    // wherever they left the file position.
    EXPECT_EQ(dw::read_whole(fd.get(), whole), 0);
    EXPECT_EQ(whole, bytes);
    EXPECT_THROW(dw::open_for_reading(dir / "missing"), dw::OSError);

    // A pipe nobody writes to never blocks a non-blocking head.
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto head = dw::read_head(fifo, 12, /*nonblocking=*/true);
    // Either answer is accepted; what matters is that the call returns at all.
    EXPECT_TRUE(!head || head->empty());
}

TEST(FileAccess, StatusOfEachKindOfPath) {
    dwtest::TempDir dir;
    dw::write_file(dir / "f", "12345");
    std::filesystem::create_symlink(dir / "gone", dir / "dangling");
    EXPECT_EQ(dw::file_status(dir / "f").kind, dw::FileKind::regular);
    EXPECT_EQ(dw::file_status(dir / "f").size, 5);
    // The time is in seconds since 1970, so a fresh file is well above 1e9, which falls in 2001.
    EXPECT_GT(dw::file_status(dir / "f").mtime, 1e9);
    EXPECT_EQ(dw::file_status(dir.path()).kind, dw::FileKind::folder);
    EXPECT_EQ(dw::file_status("/dev/null").kind, dw::FileKind::other);
    // Following the link leads to nothing, so the status is that of the absent target; without
    // following, the link itself is seen and counts as "other".
    const auto missing = dw::file_status(dir / "dangling");
    EXPECT_EQ(missing.kind, dw::FileKind::missing);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_EQ(dw::file_status(dir / "dangling", /*follow=*/false).kind, dw::FileKind::other);
    // A dangling link still occupies its name, although following it finds no file.
    EXPECT_TRUE(dw::path_taken(dir / "dangling"));
    EXPECT_FALSE(dw::path_taken(dir / "nothing"));
    EXPECT_EQ(dw::real_path(dir / "nothing"), dir / "nothing");
}

TEST(FileAccess, AnonymousFilesHaveNoName) {
    dwtest::TempDir dir;
    {
        const dw::UniqueFd fd = dw::anonymous_file(dir.path());
        ASSERT_TRUE(fd);
        EXPECT_EQ(dw::write_all(fd.get(), "output"), 0);
        std::string back;
        // The write left the position at the end, so read_whole has to start from the beginning by
        // itself.
        EXPECT_EQ(dw::read_whole(fd.get(), back), 0);
        EXPECT_EQ(back, "output");
        // Checked while the descriptor is still open: the data exists but the folder lists no
        // entry for it.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
    EXPECT_THROW(dw::anonymous_file(dir / "missing"), dw::OSError);
}

TEST(FileAccess, HomeAndUserFromThePasswordDatabaseInParallel) {
    const char* saved = std::getenv("HOME");
    // Copied, because the pointer from getenv may no longer be valid once the variable is removed.
    const std::string home = saved ? saved : "";
    ::unsetenv("HOME");
    const std::string from_db = dw::home_dir();
    // HOME is put back before the threads start, since changing the environment while other
    // threads read it is a data race.
    if (saved) ::setenv("HOME", home.c_str(), 1);
    EXPECT_FALSE(from_db.empty());
    EXPECT_EQ(from_db.front(), '/');

    // Two jobs write their reports at once: every lookup sees the same whole name.
    const std::string name = dw::user_name();
    ASSERT_FALSE(name.empty());
    std::vector<std::thread> threads;
    // Each thread fills its own set, so no lock is needed, and the vector has its final size
    // before the first thread starts.
    std::vector<std::set<std::string>> seen(8);
    for (std::size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) seen[t].insert(dw::user_name() + "|" + dw::home_dir());
        });
    for (auto& th : threads) th.join();
    // A set keeps distinct answers, so a single wrong or torn lookup among the 500 would add a
    // second element.
    for (const auto& s : seen) EXPECT_EQ(s, (std::set<std::string>{name + "|" + dw::home_dir()}));
    EXPECT_FALSE(dw::host_name().empty());
}

}  // namespace

/*
 * Tests how a job reserves its output name, gives the finished copy its final name and clears up
 * after runs that died. A claim creates an empty ".part" file beside the future copy and a record
 * of its path and process number in the data folder. The rename turns the part into the copy
 * without replacing anything, and the cleanup deletes parts whose recorded process is gone. Real
 * child processes supply live, dead and uncollected process numbers.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/base/digest.h"
#include "engine/base/errors.h"
#include "engine/job/part_files.h"
#include "engine/job/part_files_detail.h"
#include "tests/engine/test_util.h"

namespace fs = std::filesystem;

namespace {

void write_file(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string read_file(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The data folder in a private place for each test.
struct PartFiles : ::testing::Test {
    dwtest::TempDir data, videos;
    dwtest::EnvGuard env{{"LOCALAPPDATA", data.path()}};
    std::string pending() const { return data / "DateWeave/pending"; }
    // Writes a small file that serves as the source video; these tests need its path and not its
    // content.
    std::string source(const std::string& name = "clip.mp4") const {
        const std::string p = videos / name;
        write_file(p, "source");
        return p;
    }
};

// A process number that is certainly not running: a child that has been reaped.
long long dead_pid() {
    const pid_t p = ::fork();
    // With _exit the child leaves without running the test program's exit handlers or flushing its
    // copied output buffers.
    if (p == 0) ::_exit(0);
    ::waitpid(p, nullptr, 0);
    return p;
}

}  // namespace

TEST_F(PartFiles, ClaimCreatesPartAndRecord) {
    const std::string src = source();
    const auto [final, part] = dw::_claim_part(src, dw::StampSettings{});
    EXPECT_EQ(final, videos / "clip_stamped.mp4");
    // The part is made in the same folder as the final name, so finishing needs just a rename and
    // no copying.
    EXPECT_EQ(part, final + ".part");
    EXPECT_TRUE(fs::is_regular_file(part));
    EXPECT_EQ(fs::file_size(part), 0u);
    // The record's name is the SHA-1 of the part's path, so it can be found again from the path
    // alone.
    const std::string rec = pending() + "/" + dw::sha1_hex(part) + ".txt";
    EXPECT_EQ(dw::_pending_rec(part), rec);
    // Process number on the first line and path on the second; the cleanup reads both.
    EXPECT_EQ(read_file(rec), std::to_string(::getpid()) + "\n" + part + "\n");
    dw::_pending_remove(part);
    EXPECT_FALSE(fs::exists(rec));
    dw::_pending_remove(part);  // a missing record is no error
}

TEST_F(PartFiles, ClaimRefusalsAndOutputFolder) {
    const std::string src = source();
    dw::StampSettings st;
    EXPECT_THROW(dw::_claim_part(src, st, src), dw::ValueError);
    try {
        // The same file under another spelling must be recognised too; comparing the two texts
        // would not be enough.
        dw::_claim_part(src, st, videos.path() + "/./clip.mp4");
        FAIL();
    } catch (const dw::ValueError& e) {
        EXPECT_STREQ(e.what(), "Refusing to write over the original file.");
    }
    write_file(videos / "taken.mp4", "user's file");
    // A name asked for explicitly is refused when taken. Moving on to "(2)" is only for names that
    // the program chooses itself.
    EXPECT_THROW(dw::_claim_part(src, st, videos / "taken.mp4"), dw::FileExists);
    // The part alone blocks the name, even though the final file does not exist yet.
    write_file(videos / "busy.mp4.part", "");
    EXPECT_THROW(dw::_claim_part(src, st, videos / "busy.mp4"), dw::FileExists);
    EXPECT_EQ(read_file(videos / "taken.mp4"), "user's file");

    // Neither folder level exists; the claim creates both.
    st.out_dir = videos / "out/deeper";
    const auto [final, part] = dw::_claim_part(src, st);
    EXPECT_EQ(final, videos / "out/deeper/clip_stamped.mp4");
    EXPECT_TRUE(fs::exists(part));
}

TEST_F(PartFiles, ConcurrentClaimsGetDistinctNamesAcrossThreadsAndProcesses) {
    const std::string src = source();
    constexpr int threads = 6;
    // Sized in advance so that each thread writes its own element and no lock is needed.
    std::vector<std::string> parts(threads);
    std::vector<std::thread> pool;
    // Two claims from another process race with the threads.
    const std::string cmd = std::string(DW_CLI_PATH) + " claim '" + videos.path() + "' clip.mp4";
    std::string other1, other2;
    std::thread p1([&] { other1 = dwtest::shell_output(cmd); });
    std::thread p2([&] { other2 = dwtest::shell_output(cmd); });
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&, i] { parts[i] = dw::_claim_part(src, dw::StampSettings{}).second; });
    for (auto& t : pool) t.join();
    p1.join();
    p2.join();
    std::set<std::string> all(parts.begin(), parts.end());
    for (const std::string* out : {&other1, &other2}) {
        const auto at = out->find("\"part\":\"");
        ASSERT_NE(at, std::string::npos) << *out;
        // The text searched for is 8 characters long, so the path begins 8 places on and runs to
        // the next quote.
        all.insert(out->substr(at + 8, out->find('"', at + 8) - at - 8));
    }
    // 6 threads and 2 processes. Two claims that got the same name would fall together in the set
    // and make it smaller.
    EXPECT_EQ(all.size(), 8u);
    // The names must also have no gaps: the plain one, then (2) to (8), whoever got which.
    std::set<std::string> expected{videos / "clip_stamped.mp4.part"};
    for (int n = 2; n <= 8; ++n) expected.insert(videos / ("clip_stamped (" + std::to_string(n) + ").mp4.part"));
    EXPECT_EQ(all, expected);
}

TEST_F(PartFiles, RenameNeverReplacesAndMovesOnToTheNextName) {
    const std::string src = source();
    const auto [final, part] = dw::_claim_part(src, dw::StampSettings{});
    write_file(part, "the stamped copy");
    write_file(final, "appeared meanwhile");  // someone took the name while we encoded
    // The final name is taken, so the next free one is worked out again from the source's path.
    const std::string used = dw::_rename_with_retry(part, src, final);
    EXPECT_EQ(used, videos / "clip_stamped (2).mp4");
    EXPECT_EQ(read_file(final), "appeared meanwhile");
    EXPECT_EQ(read_file(used), "the stamped copy");
    EXPECT_FALSE(fs::exists(part));

    write_file(videos / "a", "a");
    write_file(videos / "b", "b");
    EXPECT_THROW(dw::_rename_noreplace(videos / "a", videos / "b"), dw::FileExists);
    EXPECT_EQ(read_file(videos / "b"), "b");
    // A dangling link takes the name as well, so the rename must not replace it.
    fs::create_symlink(videos / "nowhere", videos / "link");
    EXPECT_THROW(dw::_rename_noreplace(videos / "a", videos / "link"), dw::FileExists);
    dw::_rename_noreplace(videos / "a", videos / "c");
    EXPECT_EQ(read_file(videos / "c"), "a");
}

TEST_F(PartFiles, RenameRetriesWithBackOffThenFails) {
    const std::string src = source();
    // A part that cannot be moved (here: it is gone) is retried like a locked file.
    const auto t0 = std::chrono::steady_clock::now();
    try {
        // Two waits, 0.25 s and then 0.5 s, add up to 0.75 s before the error is passed on; the
        // lower bound below leaves a little room.
        dw::_rename_with_retry(videos / "missing.part", src, videos / "x_stamped.mp4", 2);
        FAIL();
    } catch (const dw::OSError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Could not rename the finished copy: [Errno 2] ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("missing.part"), std::string::npos);
    }
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(waited, 0.7);  // 0.25 + 0.5
    EXPECT_LT(waited, 3.0);

    // A cancel set during a wait ends it at once.
    dw::CancelEvent cancel;
    std::thread setter([&] {
        // 0.4 s falls after the first wait of 0.25 s, inside the next one.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        cancel.set();
    });
    const auto t1 = std::chrono::steady_clock::now();
    // The call must still be retrying when the cancel comes, or it would end with OSError instead.
    EXPECT_THROW(dw::_rename_with_retry(videos / "missing.part", src, videos / "x_stamped.mp4", 0, &cancel),
                 dw::Cancelled);
    setter.join();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count(), 1.0);
}

TEST_F(PartFiles, CleanupDeletesOnlyWhatDeadRunsOfOursLeft) {
    fs::create_directories(pending());
    struct Rec {
        std::string name;   // record file name; empty: the one the part path names
        std::string text;   // record content
        std::string part;   // a file to create (empty: none)
        bool part_deleted;  // the part file is gone afterwards
        bool record_kept;
    };
    // Three kinds of owner are needed: a process that has ended, this one, and another that is
    // still running.
    const std::string dead = std::to_string(dead_pid());
    const std::string self = std::to_string(::getpid());
    pid_t live = ::fork();
    // The child must not return into the test, where it would run the rest of it a second time.
    if (live == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::string alive = std::to_string(live);
    const std::string user_file = videos / "holiday.mp4";
    write_file(user_file, "precious");
    // The link's name looks like a part of ours, but it leads to a file of the user.
    fs::create_symlink(user_file, videos / "linked_stamped.mp4.part");

    // A part is deleted only if its recorded process has ended, its name looks like one of ours
    // and it is no link. Records of live processes, and those that are unreadable or misnamed,
    // stay. A readable record of a dead process goes even when the file it names is spared.
    std::vector<Rec> recs = {
        {"", dead + "\n" + (videos / "a_stamped.mp4.part") + "\n", videos / "a_stamped.mp4.part", true, false},
        {"", dead + "\r\n" + (videos / "b_stamped (2).mp4.part") + "\r\nextra\n", videos / "b_stamped (2).mp4.part",
         true, false},
        {"", self + "\n" + (videos / "c_stamped.mp4.part") + "\n", videos / "c_stamped.mp4.part", false, true},
        {"", alive + "\n" + (videos / "d_stamped.mp4.part") + "\n", videos / "d_stamped.mp4.part", false, true},
        {"", " " + dead + " \n" + (videos / "gone_stamped.mp4.part") + "\n", "", false, false},
        {"single.txt", dead + "\n", "", false, true},
        {"nonnumber.txt", "abc\n" + (videos / "e_stamped.mp4.part") + "\n", videos / "e_stamped.mp4.part", false, true},
        {"", dead + "\n" + user_file + "\n", "", false, false},  // not a part file
        {"", dead + "\n" + (videos / "f_stamped.mp4.PART") + "\n", videos / "f_stamped.mp4.PART", false, false},
        {"", dead + "\n" + (videos / "report.txt.part") + "\n", videos / "report.txt.part", false, false},
        {"", dead + "\n" + (videos / "linked_stamped.mp4.part") + "\n", "", false, false},  // a link to a user file
        // A planted record whose name is not the digest of the path it names.
        {"0123456789012345678901234567890123456789.txt", dead + "\n" + (videos / "g_stamped.mp4.part") + "\n",
         videos / "g_stamped.mp4.part", false, true},
        {"bad_utf8.txt", dead + "\n" + videos.path() + "/\xff\xfe_stamped.mp4.part\n", "", false, true},
    };
    for (auto& r : recs) {
        const auto nl = r.text.find_first_of("\r\n");
        // The path starts after the first line break, which is two characters long for CR LF: with
        // "123" and CR LF the break is found at 3 and the path begins at 5.
        const std::string part_line = nl == std::string::npos ? "" : r.text.substr(nl + (r.text[nl] == '\r' ? 2 : 1));
        const std::string path = part_line.substr(0, part_line.find_first_of("\r\n"));
        // An empty name is replaced by the digest name a real claim would use; the rows with a
        // name of their own test records that do not match.
        if (r.name.empty()) r.name = dw::sha1_hex(path) + ".txt";
        write_file(pending() + "/" + r.name, r.text);
        if (!r.part.empty()) write_file(r.part, "half a copy");
    }
    fs::create_directory(pending() + "/a_folder");

    // The live child must still be running here, so it is killed only afterwards, and then
    // collected.
    const auto removed = dw::cleanup_stale_parts();
    ::kill(live, SIGKILL);
    ::waitpid(live, nullptr, 0);

    std::set<std::string> expected_removed;
    for (const auto& r : recs) {
        SCOPED_TRACE(r.text);
        // Rows without a file of their own are judged by their record alone.
        if (!r.part.empty()) {
            EXPECT_EQ(!fs::exists(r.part), r.part_deleted);
        }
        if (r.part_deleted) expected_removed.insert(r.part);
        EXPECT_EQ(fs::exists(pending() + "/" + r.name), r.record_kept);
    }
    // The returned list holds just the files really deleted; the part that was already gone is not
    // among them.
    EXPECT_EQ(std::set<std::string>(removed.begin(), removed.end()), expected_removed);
    EXPECT_EQ(read_file(user_file), "precious");
    EXPECT_TRUE(fs::is_symlink(videos / "linked_stamped.mp4.part"));
    // A folder among the records is passed over.
    EXPECT_TRUE(fs::is_directory(pending() + "/a_folder"));
}

TEST_F(PartFiles, ProcessLiveness) {
    EXPECT_TRUE(dw::_pid_alive(::getpid()));
    EXPECT_FALSE(dw::_pid_alive(dead_pid()));
    // For kill, 0 and -1 address a whole group of processes and not a single one, so passing them
    // on could wrongly report a live process.
    EXPECT_FALSE(dw::_pid_alive(0));
    EXPECT_FALSE(dw::_pid_alive(-1));
    const pid_t zombie = ::fork();
    if (zombie == 0) ::_exit(0);
    // Gives the child time to end; it is left uncollected on purpose.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Signal 0 would still succeed for such a process, so its state has to be looked at as well.
    EXPECT_FALSE(dw::_pid_alive(zombie));  // ended, only not collected yet
    ::waitpid(zombie, nullptr, 0);
    // Process 1 usually belongs to root. For an ordinary user kill is refused there, and a refusal
    // has to count as alive.
    EXPECT_TRUE(dw::_pid_alive(1));
}

TEST_F(PartFiles, SilentRemove) {
    // A missing file must cause no exception.
    dw::_silent_remove(videos / "does-not-exist");
    write_file(videos / "x.part", "x");
    dw::_silent_remove(videos / "x.part");
    EXPECT_FALSE(fs::exists(videos / "x.part"));
}

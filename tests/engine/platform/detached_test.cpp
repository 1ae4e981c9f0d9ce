// A detached program: its own session, the null device on its standard streams, no
// other open file of ours, not our child, and a clear error when it cannot start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "engine/platform/detached.h"
#include "tests/engine/test_util.h"

namespace {

std::string wait_for_report(const std::string& path) {
    for (int i = 0; i < 100; ++i) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        if (s.str().find("done\n") != std::string::npos) return s.str();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

// Children of this process that have ended and were never collected (read from
// /proc, so no other owner's child is collected here).
int zombie_children() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(e.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == long(::getpid()) && state == 'Z') ++n;
    }
    return n;
}

TEST(Detached, RunsInASessionOfItsOwnWithNothingOfOurs) {
    dwtest::TempDir dir;
    const std::string out = dir / "report.txt";
    // Reports its session, parent, terminal and every open descriptor with its target.
    const std::string script = R"(p=$$
read -r -a st < /proc/$p/stat
echo "pid $p ppid ${st[3]} pgrp ${st[4]} sid ${st[5]}" >> "$1"
[ -t 0 ] && echo "tty" >> "$1"
for n in $(seq 0 64); do
  if [ -e /proc/$p/fd/$n ]; then echo -n "fd $n " >> "$1"; readlink /proc/$p/fd/$n >> "$1"; fi
done
echo done >> "$1")";
    // A descriptor without close-on-exec, which a plain start would hand on.
    const int leak = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(leak, 0);
    ASSERT_EQ(dw::spawn_detached({"bash", "-c", script, "bash", out}), 0);
    ::close(leak);

    const std::string report = wait_for_report(out);
    ASSERT_FALSE(report.empty()) << "the program did not run";
    std::istringstream lines(report);
    std::string word;
    long pid = 0, ppid = 0, pgrp = 0, sid = 0;
    lines >> word >> pid >> word >> ppid >> word >> pgrp >> word >> sid;
    // A session of its own whose leader has gone, so it can never get a terminal.
    EXPECT_NE(sid, long(::getsid(0)));
    EXPECT_NE(pgrp, long(::getpgrp()));
    EXPECT_NE(sid, pid);
    EXPECT_NE(ppid, long(::getpid())) << "still our child";
    EXPECT_EQ(report.find("tty"), std::string::npos);
    EXPECT_EQ(report.find("/dev/zero"), std::string::npos) << report;
    for (int fd = 0; fd <= 2; ++fd)
        EXPECT_NE(report.find("fd " + std::to_string(fd) + " /dev/null\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("fd 3 "), std::string::npos) << report;
    // Nothing of it is left for us to collect: no child of ours waits as a zombie.
    EXPECT_EQ(zombie_children(), 0);
}

TEST(Detached, AProgramThatCannotStartGivesItsError) {
    dwtest::TempDir dir;
    std::ofstream(dir / "plain.txt") << "not a program\n";
    ::chmod((dir / "plain.txt").c_str(), 0644);
    EXPECT_EQ(dw::spawn_detached({dir / "missing"}), ENOENT);
    EXPECT_EQ(dw::spawn_detached({"no-such-program-dw"}), ENOENT);
    EXPECT_EQ(dw::spawn_detached({dir / "plain.txt"}), EACCES);
    EXPECT_EQ(dw::spawn_detached({}), ENOENT);
}

}  // namespace

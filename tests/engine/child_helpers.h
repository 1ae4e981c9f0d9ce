// Helpers for the child-process and tool tests: process states, fake tools, and the
// test driver run with a chosen environment.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/platform/process.h"

namespace dwtest {

// 'R', 'S', 'Z' ... from /proc/<pid>/stat, or 0 when the process is gone.
inline char process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return 0;
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Gone, or a zombie nobody has collected yet: either way it no longer runs.
inline bool process_ended(pid_t pid) {
    const char s = process_state(pid);
    return s == 0 || s == 'Z' || s == 'X';
}

inline bool wait_until_ended(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!process_ended(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// True when this process has no child at all, running or zombie.
inline bool has_no_children() {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

// The descriptor numbers open in process `pid`.
inline std::vector<std::string> open_fds(pid_t pid) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

inline std::size_t own_fd_count() {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// One line from a descriptor, waiting at most `limit`; "" at end of file or time-out.
inline std::string read_line(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return line;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0 || c == '\n') return line;
        line += c;
    }
}

inline std::string read_to_end(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// A shell script at `path` running `body`, made executable.
inline void write_script(const std::string& path, const std::string& body, mode_t mode = 0755) {
    {
        std::ofstream out(path, std::ios::trunc);
        out << "#!/bin/sh\n" << body << "\n";
    }
    ::chmod(path.c_str(), mode);
}

// A fake ffmpeg that prints `version_line` for -version (and for anything else),
// beside an ffprobe that does nothing.
inline void write_fake_tools(const std::string& dir, const std::string& version_line) {
    std::filesystem::create_directories(dir);
    write_script(dir + "/ffmpeg", "printf '%s\\n' '" + version_line + "'");
    write_script(dir + "/ffprobe", "exit 0");
}

struct CliRun {
    int code = -1;
    std::string out;
};

// Runs the test driver with extra environment entries and collects its output.
inline CliRun run_cli(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> command{DW_CLI_PATH};
    command.insert(command.end(), args.begin(), args.end());
    dw::PopenOptions options;
    options.stdout = dw::Stream::pipe();
    options.env = env;
    const dw::ChildPtr child = dw::_popen(command, options);
    CliRun r;
    r.out = read_to_end(child->stdout_fd());
    r.code = child->wait();
    dw::_forget(child);
    return r;
}

}  // namespace dwtest

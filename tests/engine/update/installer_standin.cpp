// A stand-in for the real installer, which does not exist on Linux. It keeps the
// installer contract the updater relies on and records what it did in its log:
//   /LOG=<file>        its log, one line per step;
//   /DWWAITPID=<pid>   logs "Waiting for DateWeave (process <pid>) to close" and waits
//                      until that process has exited (at most two minutes);
//   /DWCANCEL=<file>   after the wait, installs nothing when <file> exists;
//   /DWRELAUNCH=1      noted; the stand-in never starts the program again.
// "Installing" writes "installed.txt" into its working folder (the attempt folder).
// It also logs the SHA-256 of its own program, so a test can prove that what ran is
// the verified bytes. DW_STANDIN_MODE picks a misbehaviour for tests:
//   exit=<n>   exits at once with code n, before logging anything;
//   silent     never writes the waiting line (but still waits);
//   children   starts a child which starts a grandchild, both waiting two minutes.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <openssl/sha.h>

namespace {

std::string log_path, cancel_path;

void log_line(const std::string& text) {
    if (log_path.empty()) return;
    std::ofstream out(log_path, std::ios::app);
    out << text << "\n";
}

std::string self_sha256() {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    char hex[2 * SHA256_DIGEST_LENGTH + 1];
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

// Waits until `pid` has exited; false after `seconds`.
bool wait_for_exit(long pid, int seconds) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) {
        if (errno == ESRCH) return true;
        for (int i = 0; i < seconds * 10; ++i) {
            if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, seconds * 1000);
    } while (r < 0 && errno == EINTR);
    ::close(fd);
    return r > 0;
}

// The descriptors it was started with, as "fds 0 1 2".
std::string open_fds() {
    std::string out = "fds";
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return out + " unknown";
    std::vector<int> fds;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        if (fd != ::dirfd(d)) fds.push_back(fd);
    }
    ::closedir(d);
    std::sort(fds.begin(), fds.end());
    for (int fd : fds) out += " " + std::to_string(fd);
    return out;
}

void start_waiting_child(int depth) {
    const pid_t c = ::fork();
    if (c != 0) return;
    if (depth > 1) start_waiting_child(depth - 1);
    std::this_thread::sleep_for(std::chrono::seconds(120));
    ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    long wait_pid = -1;
    bool relaunch = false;
    std::string switches;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        switches += " " + a;
        if (a.rfind("/LOG=", 0) == 0)
            log_path = a.substr(5);
        else if (a.rfind("/DWWAITPID=", 0) == 0)
            wait_pid = std::strtol(a.c_str() + 11, nullptr, 10);
        else if (a.rfind("/DWCANCEL=", 0) == 0)
            cancel_path = a.substr(10);
        else if (a == "/DWRELAUNCH=1")
            relaunch = true;
    }
    const char* env_mode = std::getenv("DW_STANDIN_MODE");
    const std::string mode = env_mode ? env_mode : "";
    if (mode.rfind("exit=", 0) == 0) return std::atoi(mode.c_str() + 5);

    const std::string fds = open_fds();
    log_line("stand-in installer started:" + switches);
    log_line(fds);
    log_line("self sha256 " + self_sha256());
    log_line("session " + std::to_string(::getsid(0)) + " pid " + std::to_string(::getpid()));
    if (mode == "children") start_waiting_child(2);
    if (wait_pid <= 0) {
        log_line("no /DWWAITPID - nothing installed");
        return 2;
    }
    if (mode != "silent") log_line("Waiting for DateWeave (process " + std::to_string(wait_pid) + ") to close");
    if (!wait_for_exit(wait_pid, 120)) {
        log_line("gave up waiting - nothing installed");
        return 3;
    }
    log_line("process " + std::to_string(wait_pid) + " has closed");
    if (!cancel_path.empty() && ::access(cancel_path.c_str(), F_OK) == 0) {
        log_line("cancel file found - nothing installed");
        return 0;
    }
    std::ofstream("installed.txt") << "installed by the stand-in installer\n";
    log_line("installed");
    if (relaunch) log_line("relaunch requested (the stand-in does not start the program)");
    return 0;
}

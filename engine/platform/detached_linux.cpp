#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "engine/platform/detached.h"
#include "engine/platform/file_access.h"

extern char** environ;

namespace dw {

namespace {

// The descriptor on which the started program reports a failed exec; it closes
// itself on a successful one.
constexpr int REPORT_FD = 3;

[[noreturn]] void report_and_exit(int err) {
    (void)!::write(REPORT_FD, &err, sizeof err);
    ::_exit(127);
}

// Runs in the intermediate child, forked from a program that has threads: only
// calls that are safe after fork, no memory allocation.
[[noreturn]] void intermediate(int report_w, char* const* argv) {
    if (::setsid() < 0) report_and_exit(errno);
    if (report_w != REPORT_FD) {
        if (::dup2(report_w, REPORT_FD) < 0) report_and_exit(errno);
    }
    if (::fcntl(REPORT_FD, F_SETFD, FD_CLOEXEC) < 0) report_and_exit(errno);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0) report_and_exit(errno);
    for (int fd = 0; fd <= 2; ++fd)
        if (null_fd != fd && ::dup2(null_fd, fd) < 0) report_and_exit(errno);
    // Everything but the standard streams and the report pipe goes.
    if (::syscall(SYS_close_range, REPORT_FD + 1, UINT_MAX, 0) != 0) {
        for (int fd = REPORT_FD + 1; fd < 65536; ++fd) ::close(fd);
    }
    // Signals the program blocked or ignored must not reach the new program that way.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);

    const pid_t grandchild = ::fork();
    if (grandchild < 0) report_and_exit(errno);
    if (grandchild > 0) ::_exit(0);  // the grandchild goes to the system's reaper
    ::execvp(argv[0], argv);
    report_and_exit(errno);
}

}  // namespace

int spawn_detached(const std::vector<std::string>& args) noexcept {
    if (args.empty() || args[0].empty()) return ENOENT;
    std::vector<char*> argv;
    try {
        argv.reserve(args.size() + 1);
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
    } catch (...) {
        return ENOMEM;
    }
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return errno;
    UniqueFd report_r(pipe_fds[0]), report_w(pipe_fds[1]);

    const pid_t pid = ::fork();
    if (pid < 0) return errno;
    if (pid == 0) intermediate(report_w.get(), argv.data());

    report_w.reset();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // End of file: the program's exec closed the pipe. Four bytes: why it failed.
    int err = 0;
    const long n = read_some(report_r.get(), &err, sizeof err);
    if (n == long(sizeof err)) return err != 0 ? err : ECHILD;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
    return ECHILD;
}

}  // namespace dw

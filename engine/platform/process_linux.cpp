#include "engine/platform/file_access.h"
#include "engine/platform/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <utility>

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/base/errors.h"
#include "engine/base/os_text.h"

extern char** environ;

namespace dw {

namespace {

std::mutex JOB_LOCK;
std::unique_ptr<Job> JOB;

std::mutex LIVE_LOCK;
std::unordered_set<ChildPtr> LIVE;

std::atomic<int> SIMULATED_REFUSAL{0};

// What a child reports through its start pipe before its program replaces it.
enum Stage : int { DEATH_SIGNAL = 1, STREAMS = 2, WORK_FOLDER = 3, EXEC = 4 };
struct Report {
    int stage;
    int err;
};

int status_to_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

void write_report(int fd, int stage, int err) {
    const Report r{stage, err};
    // A short write cannot happen for 8 bytes on an empty pipe; nothing else to do in the child.
    [[maybe_unused]] const ssize_t n = ::write(fd, &r, sizeof r);
}

[[noreturn]] void fail_in_child(int fd, int stage, int err) {
    write_report(fd, stage, err);
    ::_exit(127);
}

// Every descriptor from 3 up is closed when the program replaces the child. The start
// pipe is among them, which is how the parent learns that the program started.
void close_on_exec_from_3(int max_fd) {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    for (int fd = 3; fd < max_fd; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// Everything a new child needs, prepared before fork: between fork and exec the child
// of a threaded program may only make async-signal-safe calls (no allocation).
struct Launch {
    std::string program;
    std::vector<char*> argv;
    std::vector<std::string> env_storage;
    std::vector<char*> envp;    // empty: the program's own environment
    int src[3] = {-1, -1, -1};  // -1: keep the inherited stream
    const char* cwd = nullptr;
    pid_t parent = 0;
    int refuse_death_signal = 0;
    int max_fd = 1024;
};

[[noreturn]] void child_main(const Launch& l, int report_fd) {
    // The parent-death signal first: from here on the child cannot outlive the thread
    // that started it. If that thread's process already ended between fork and here,
    // the signal will never come, so leave at once.
    if (l.refuse_death_signal != 0)
        write_report(report_fd, DEATH_SIGNAL, l.refuse_death_signal);
    else if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
        write_report(report_fd, DEATH_SIGNAL, errno);
    if (::getppid() != l.parent) ::_exit(127);

    // Move the sources above 2 first, so that placing one cannot overwrite another.
    int moved[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        if (l.src[i] < 0) continue;
        moved[i] = ::fcntl(l.src[i], F_DUPFD_CLOEXEC, 3);
        if (moved[i] < 0) fail_in_child(report_fd, STREAMS, errno);
    }
    for (int i = 0; i < 3; ++i)
        if (moved[i] >= 0 && ::dup2(moved[i], i) < 0) fail_in_child(report_fd, STREAMS, errno);

    if (l.cwd != nullptr && ::chdir(l.cwd) != 0) fail_in_child(report_fd, WORK_FOLDER, errno);

    close_on_exec_from_3(l.max_fd);

    // Handlers of the program mean nothing in the child; an ignored SIGPIPE would make
    // a tool that writes to a closed pipe loop on errors instead of ending.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction sa;
        if (::sigaction(sig, nullptr, &sa) != 0) continue;
        if (sig == SIGPIPE || sig == SIGXFSZ || (sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN)) {
            sa.sa_handler = SIG_DFL;
            sa.sa_flags = 0;
            ::sigaction(sig, &sa, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    char* const* envp = l.envp.empty() ? environ : l.envp.data();
    ::execve(l.program.c_str(), l.argv.data(), envp);
    fail_in_child(report_fd, EXEC, errno);
}

std::string resolve_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    if (auto found = which(name)) return *found;
    throw FileNotFound("Cannot start " + name + ": no program of that name was found on PATH.", name);
}

std::vector<std::string> merged_environment(const std::vector<std::string>& overrides) {
    std::vector<std::string> out;
    auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        const std::string name = name_of(entry);
        const bool replaced =
            std::any_of(overrides.begin(), overrides.end(), [&](const std::string& o) { return name_of(o) == name; });
        if (!replaced) out.push_back(entry);
    }
    out.insert(out.end(), overrides.begin(), overrides.end());
    return out;
}

[[noreturn]] void start_error(const Report& r, const std::string& program, const std::optional<std::string>& cwd) {
    const std::string why = errno_text(r.err);
    switch (r.stage) {
        case WORK_FOLDER:
            if (r.err == ENOENT)
                throw FileNotFound("Cannot start " + program + ": the working folder " + *cwd + " does not exist.",
                                   *cwd);
            throw OSError(r.err, "Cannot start " + program + " in the folder " + *cwd + ": " + why + ".", program,
                          *cwd);
        case STREAMS:
            throw OSError(r.err, "Cannot start " + program + ": its standard streams could not be set up: " + why + ".",
                          program);
        default:
            if (r.err == ENOENT)
                throw FileNotFound("Cannot start " + program + ": the program does not exist.", program);
            throw OSError(r.err, "Cannot start " + program + ": " + why + ".", program);
    }
}

}  // namespace

// ---- Child ------------------------------------------------------------------

Child::~Child() {
    {
        std::lock_guard lock(mutex_);
        if (!status_ && pid_ > 0) {
            ::kill(pid_, SIGKILL);
            reap_locked(true);
        }
    }
    close_pipes();
    if (pidfd_ >= 0) ::close(pidfd_);
}

bool Child::reap_locked(bool block) {
    if (status_) return true;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
        if (r == pid_) {
            status_ = status_to_code(status);
            return true;
        }
        if (r == 0) return false;
        if (errno == EINTR) continue;
        // Someone else collected it (a foreign SIGCHLD policy): the status is lost.
        // Record a failure, never a success.
        status_ = -1;
        return true;
    }
}

bool Child::running() {
    std::lock_guard lock(mutex_);
    return !reap_locked(false);
}

bool Child::wait_for(double seconds) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                             std::chrono::duration<double>(std::max(0.0, seconds)));
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (reap_locked(false)) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) return false;
        if (pidfd_ >= 0) {
            pollfd p{pidfd_, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left + 1, 60000)));
        } else {
            ::usleep(static_cast<useconds_t>(std::min<long long>(left, 5) * 1000));
        }
    }
}

int Child::wait(std::optional<double> timeout) {
    if (!timeout) {
        while (!wait_for(3600)) {}
    } else if (!wait_for(*timeout)) {
        throw TimeoutExpired(args_, *timeout);
    }
    return *returncode();
}

void Child::kill() {
    std::lock_guard lock(mutex_);
    if (status_) return;
    // Not yet collected, so the number still names this child (a zombie keeps it).
    if (::kill(pid_, SIGKILL) != 0) throw os_error(errno, "Cannot end the child process", std::to_string(pid_));
}

std::optional<int> Child::returncode() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void Child::close_pipes() noexcept {
    if (out_fd_ >= 0) ::close(std::exchange(out_fd_, -1));
    if (err_fd_ >= 0) ::close(std::exchange(err_fd_, -1));
}

// ---- Job ----------------------------------------------------------------------

bool Job::add(const Child& proc) noexcept {
    if (proc.has_death_signal()) return true;
    failures.fetch_add(1);
    last_error.store(proc.death_signal_error());
    return false;
}

bool Job::contains(const Child& proc) const noexcept { return proc.has_death_signal(); }

Job& _job() {
    std::lock_guard lock(JOB_LOCK);
    if (!JOB) JOB = std::make_unique<Job>();
    return *JOB;
}

bool job_active() {
    Job& job = _job();
    return job.handle && job.failures.load() == 0;
}

long job_failures() { return _job().failures.load(); }

void simulate_death_signal_refusal(int err) noexcept { SIMULATED_REFUSAL.store(err); }

// ---- start ----------------------------------------------------------------------

ChildPtr _popen(const std::vector<std::string>& args, const PopenOptions& options) {
    if (args.empty()) throw ValueError("A child process needs a program to run.");

    Launch l;
    l.program = resolve_program(args[0]);
    for (const auto& a : args) l.argv.push_back(const_cast<char*>(a.c_str()));
    l.argv.push_back(nullptr);
    if (!options.env.empty()) {
        l.env_storage = merged_environment(options.env);
        for (auto& e : l.env_storage) l.envp.push_back(e.data());
        l.envp.push_back(nullptr);
    }
    if (options.cwd) l.cwd = options.cwd->c_str();
    l.parent = ::getpid();
    l.refuse_death_signal = SIMULATED_REFUSAL.load();
    if (rlimit rl{}; ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        l.max_fd = static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 1 << 20));

    // Descriptors of this start; all close-on-exec, so a child started at the same time
    // by another thread never keeps them.
    UniqueFd null_fd, out_read, out_write, err_read, err_write;
    auto source = [&](const Stream& s, UniqueFd* read_end, UniqueFd* write_end) -> int {
        switch (s.kind) {
            case Stream::Kind::Inherit:
                return -1;
            case Stream::Kind::Fd:
                return s.fd;
            case Stream::Kind::Null:
                if (null_fd.get() < 0) {
                    null_fd.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
                    if (null_fd.get() < 0) throw os_error(errno, "Cannot open", "/dev/null");
                }
                return null_fd.get();
            case Stream::Kind::Pipe: {
                if (read_end == nullptr) throw ValueError("Standard input of a child cannot be a pipe.");
                int p[2];
                if (::pipe2(p, O_CLOEXEC) != 0) throw os_error(errno, "Cannot create a pipe for", l.program);
                read_end->reset(p[0]);
                write_end->reset(p[1]);
                return p[1];
            }
        }
        return -1;
    };
    l.src[0] = source(options.stdin.value_or(Stream::null_device()), nullptr, nullptr);
    l.src[1] = source(options.stdout, &out_read, &out_write);
    l.src[2] = source(options.stderr, &err_read, &err_write);

    int rp[2];
    if (::pipe2(rp, O_CLOEXEC) != 0) throw os_error(errno, "Cannot create a pipe for", l.program);
    UniqueFd report_read(rp[0]), report_write(rp[1]);

    // No signal handler of the program may run in the child before it is reset.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ::fork();
    if (pid == 0) child_main(l, report_write.get());
    const int fork_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) throw os_error(fork_errno, "Cannot start", l.program);

    report_write.reset();
    out_write.reset();
    err_write.reset();

    // Until end of file: a report of the death signal (the child still runs) and at
    // most one fatal report, after which the child has ended with 127.
    int death_signal_error = 0;
    std::optional<Report> fatal;
    for (;;) {
        Report r{};
        const ssize_t n = ::read(report_read.get(), &r, sizeof r);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof r)) break;
        if (r.stage == DEATH_SIGNAL)
            death_signal_error = r.err ? r.err : EINVAL;
        else
            fatal = r;
    }
    if (fatal) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        start_error(*fatal, l.program, options.cwd);
    }

    ChildPtr child(new Child());
    child->pid_ = pid;
    child->args_ = args;
    child->pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    child->out_fd_ = out_read.release();
    child->err_fd_ = err_read.release();
    child->death_signal_error_ = death_signal_error;

    _job().add(*child);
    {
        std::lock_guard lock(LIVE_LOCK);
        LIVE.insert(child);
    }
    return child;
}

void _forget(const ChildPtr& p) {
    // The entry may hold the last reference, whose release kills and awaits a child
    // still running: let it go only after the lock is released.
    std::unordered_set<ChildPtr>::node_type entry;
    std::lock_guard lock(LIVE_LOCK);
    entry = LIVE.extract(p);
}

std::vector<ChildPtr> live_processes() {
    std::lock_guard lock(LIVE_LOCK);
    std::vector<ChildPtr> out;
    for (const auto& c : LIVE)
        if (c->running()) out.push_back(c);
    return out;
}

std::size_t live_set_size() {
    std::lock_guard lock(LIVE_LOCK);
    return LIVE.size();
}

void kill_all_children() {
    for (const auto& c : live_processes()) {
        try {
            c->kill();
        } catch (const OSError&) {}
    }
}

std::optional<std::string> which(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    std::string path;
    if (const char* p = std::getenv("PATH")) {
        path = p;
    } else {
        const std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
        path.assign(n, '\0');
        if (n > 0) ::confstr(_CS_PATH, path.data(), n);
        path.resize(path.find('\0') == std::string::npos ? path.size() : path.find('\0'));
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string dir = path.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir.front() != '/') continue;
        const std::string candidate = (dir.back() == '/' ? dir : dir + "/") + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

}  // namespace dw

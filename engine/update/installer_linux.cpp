/*
 * Copies an installer from disk into a sealed memory file, checks the SHA-256 of that copy, and
 * runs the copy as a process in its own session. Control runs from lock_and_verify, which calls
 * open_locked and hashes the copy, to spawn_installer, which passes the lock's descriptor to
 * start_detached for the fork and exec. Hash and exec read the same sealed bytes, so a later
 * change to the file on disk has no effect on what runs. Cancelling first writes a file for the
 * installer; its process tree is killed only when that write fails.
 */
#include "engine/update/installer.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <set>

#include <openssl/evp.h>

#include "engine/base/digest.h"
#include "engine/base/errors.h"
#include "engine/base/numtext.h"
#include "engine/base/os_text.h"
#include "engine/update/manifest.h"

extern char** environ;

namespace dw {

namespace {

#ifndef MFD_EXEC
// Older headers lack this flag. A kernel that does not know it answers EINVAL, which
// sealed_memory_file handles.
constexpr unsigned MFD_EXEC = 0x0010U;
#endif

[[noreturn]] void not_exclusive(int err, const std::string& path) {
    throw OSError(err, std::string(NOT_EXCLUSIVE) + ": " + path + " (" + errno_text(err) + ")", path);
}

// True when some process holds the file open for writing. A read lease is refused
// exactly then. The lease is given back at once; its break signal is one that is
// ignored by default, so a writer racing with the test cannot end the program.
bool open_for_writing_elsewhere(int fd) {
    ::fcntl(fd, F_SETSIG, SIGURG);
    // Linux grants a read lease only on a descriptor opened read-only, so the caller must not open
    // the file for writing itself.
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return false;
    }
    // Other refusals (a file system without leases, a file of another owner) say
    // nothing about writers; the hash of the copy still decides.
    return errno == EAGAIN || errno == EBUSY;
}

// MFD_ALLOW_SEALING is needed here: without it, the F_ADD_SEALS call in open_locked would be
// refused.
UniqueFd sealed_memory_file() {
    int fd = static_cast<int>(
        ::syscall(SYS_memfd_create, "dateweave-installer", MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC));
    // A kernel without MFD_EXEC rejects the unknown bit with EINVAL. Such a kernel makes memory
    // files executable anyway, so the second try leaves the flag out.
    if (fd < 0 && errno == EINVAL)
        fd = static_cast<int>(::syscall(SYS_memfd_create, "dateweave-installer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd < 0) throw os_error(errno, "Cannot make a private copy of the installer");
    return UniqueFd(fd);
}

// The cast to unsigned char is required, because tolower has undefined behaviour for a negative
// char.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// ---- the started installer ---------------------------------------------------------

class DetachedProcess : public StartedProcess {
public:
    // Takes ownership of pidfd. It may be -1, in which case terminate signals through the plain
    // process number.
    DetachedProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    // The installer outlives its object (and the program): never killed here.
    ~DetachedProcess() override {
        if (pidfd_ >= 0) ::close(pidfd_);
    }
    long long pid() const override { return pid_; }
    // Gives none while the process runs. The first final answer is kept in status_, because
    // waitpid can collect a child only once and a second call would fail.
    std::optional<int> poll() override {
        if (status_) return status_;
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        // With WNOHANG a running child gives r == 0, so neither branch applies and status_ stays
        // empty. An exit code of 3 is reported as 3, and an end by SIGKILL as -9.
        if (r == pid_)
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
        else if (r < 0)
            status_ = -1;  // collected elsewhere: it has ended, how is unknown
        return status_;
    }
    void terminate() override {
        // After collection the number may belong to another process, so nothing is sent. This call
        // does not collect the child; a later poll does.
        if (status_) return;
        // Until it is collected the number still names this process.
        const int r = pidfd_ >= 0 ? static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0))
                                  : ::kill(pid_, SIGKILL);
        if (r != 0) throw os_error(errno, "Cannot end the installer process", std::to_string(pid_));
    }

private:
    pid_t pid_;
    int pidfd_;
    std::optional<int> status_;
};

// What the child reports through its start pipe when it cannot run the program.
struct StartFailure {
    // Decides whether start_detached names the folder or the program in its error.
    int stage;  // 0 the working folder, 1 the program
    int err;
};

// Runs in the forked child and never returns: it ends in a successful exec or in _exit(127). The
// caller has blocked signals, and the handlers are reset before the old mask comes back, so no
// handler of the parent program can run in the child. argv is built before the fork, which spares
// the child from allocating memory.
[[noreturn]] void child_start(const StartSettings& s, char* const* argv, const sigset_t& mask, int report) {
    // Ignored signals stay ignored across exec: hand the installer the defaults.
    for (int sig = 1; sig < NSIG; ++sig) {
        // The kernel does not let the action of these two be changed.
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        ::sigaction(sig, &sa, nullptr);
    }
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    ::setsid();  // its own session and group: no terminal hang-up, no group signal of ours
    StartFailure f{0, 0};
    // An empty cwd keeps the inherited working folder. A failed chdir skips the exec, so the
    // installer never runs in the wrong folder.
    if (!s.cwd.empty() && ::chdir(s.cwd.c_str()) != 0) {
        f = {0, errno};
    } else {
        // Nothing of the program's but the standard streams reaches the installer.
        if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            // Used when the kernel lacks close_range or its flag. Descriptors are marked, not
            // closed, because exec_fd must still be open for execveat and the report pipe for a
            // failure message.
            for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        ::syscall(SYS_execveat, s.exec_fd, "", argv, environ, AT_EMPTY_PATH);
        // Reached only when execveat failed, as a successful call does not return.
        f = {1, errno};
    }
    (void)!::write(report, &f, sizeof f);
    ::_exit(127);
}

// The start time tells two processes apart that had the same number one after the other.
struct ProcEntry {
    long long ppid = 0;
    unsigned long long start = 0;
};

// The parent and the start time of one process from /proc/<pid>/stat, or none. The
// name field may hold blanks and parentheses: the fields are read after its last ')'.
std::optional<ProcEntry> proc_entry(long long pid) {
    const auto text = read_head("/proc/" + std::to_string(pid) + "/stat", 4096);
    if (!text) return std::nullopt;
    const std::size_t close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string> fields;
    std::size_t i = close + 1;
    while (i < text->size()) {
        while (i < text->size() && (*text)[i] == ' ') ++i;
        std::size_t j = i;
        while (j < text->size() && (*text)[j] != ' ' && (*text)[j] != '\n') ++j;
        if (j > i) fields.push_back(text->substr(i, j - i));
        // Steps over the delimiter. This may put i one past the end, which the loop test handles.
        i = j + 1;
    }
    // After the name: state (field 3), ppid (4), ..., starttime (22).
    if (fields.size() < 20) return std::nullopt;
    try {
        // Field 3 is fields[0], so field n sits at index n - 3: ppid (4) at 1 and starttime (22)
        // at 19. That is why at least 20 entries are required above.
        return ProcEntry{std::stoll(fields[1]), std::stoull(fields[19])};
    } catch (...) {
        return std::nullopt;
    }
}

// Reads the processes one after another, so one that ends during the walk is simply left out. If
// /proc cannot be opened the map is empty, and _kill_tree then knows only the process it was
// given.
std::map<long long, ProcEntry> process_snapshot() {
    std::map<long long, ProcEntry> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (const dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        // Only all-digit names in /proc are processes; entries such as "self" or "meminfo" are
        // passed over.
        if (!*n || !std::all_of(n, n + std::strlen(n), [](char c) { return c >= '0' && c <= '9'; })) continue;
        const long long pid = std::atoll(n);
        if (auto entry = proc_entry(pid)) out[pid] = *entry;
    }
    ::closedir(d);
    return out;
}

}  // namespace

// An Error gives its own kind, as in "UpdateRejected: ...", while other exceptions share the
// prefix "Exception: ".
std::string error_line(const std::exception& e) {
    if (const auto* err = dynamic_cast<const Error*>(&e)) return std::string(err->kind()) + ": " + e.what();
    return std::string("Exception: ") + e.what();
}

// The checks run on the open descriptor, not on the path, so they concern the very file that is
// copied. The returned lock holds the copy and the hand-over guard; the source file is closed on
// return.
InstallerLock open_locked(const std::string& path) {
    const std::string abs = absolute_path(path);
    // O_NOFOLLOW refuses a symbolic link as the last part of the path. O_NONBLOCK keeps the open
    // of a named pipe from hanging before the regular-file test below can refuse it.
    UniqueFd src(::open(abs.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!src) not_exclusive(errno, abs);
    struct stat st {};
    if (::fstat(src.get(), &st) != 0) not_exclusive(errno, abs);
    if (!S_ISREG(st.st_mode)) not_exclusive(EINVAL, abs);
    if (open_for_writing_elsewhere(src.get())) not_exclusive(ETXTBSY, abs);

    // One hand-over at a time per base folder (the attempt folder's parent).
    const std::string folder = abs.substr(0, std::max<std::size_t>(1, abs.rfind('/')));
    // For "/u/a1/setup" the folder is "/u/a1" and the base "/u". The minimum length of 1 keeps "/"
    // when the only slash is the first character.
    const std::string base = folder.substr(0, std::max<std::size_t>(1, folder.rfind('/')));
    const std::string guard_path = base + "/" + HANDOVER_LOCK_FILE;
    UniqueFd guard(::open(guard_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!guard) not_exclusive(errno, abs);
    // LOCK_NB makes a second hand-over fail at once instead of waiting. The lock lasts as long as
    // the guard descriptor, which moves into the returned InstallerLock.
    if (::flock(guard.get(), LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK)
            throw OSError(err, std::string(NOT_EXCLUSIVE) + ": " + abs + " (another update is being handed over)", abs);
        not_exclusive(err, abs);
    }

    UniqueFd copy = sealed_memory_file();
    std::string buf(HASH_BLOCK, '\0');
    for (;;) {
        // read_some reports an error as a negative errno value and the end of the file as 0.
        const long n = read_some(src.get(), buf.data(), buf.size());
        if (n < 0) throw os_error(static_cast<int>(-n), "Cannot read", abs);
        if (n == 0) break;
        if (const int err = write_all(copy.get(), std::string_view(buf.data(), static_cast<std::size_t>(n))))
            throw os_error(err, "Cannot make a private copy of", abs);
    }
    // Must follow the copy loop, since F_SEAL_WRITE refuses further writes. The shrink and grow
    // seals fix the length, and F_SEAL_SEAL closes the set of seals.
    if (::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0)
        throw os_error(errno, "Cannot seal the private copy of", abs);
    ::lseek(copy.get(), 0, SEEK_SET);
    return InstallerLock(std::move(copy), abs, std::move(guard));
}

// Hashes the sealed copy instead of reading the path again, so the digest belongs to the bytes
// that will be executed.
InstallerLock lock_and_verify(const std::string& path, std::string_view sha256) {
    InstallerLock lock = open_locked(path);  // closes itself on every error below
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw RuntimeError("SHA-256 is not available.");
    ::lseek(lock.fd(), 0, SEEK_SET);
    std::string buf(HASH_BLOCK, '\0');
    for (;;) {
        const long n = read_some(lock.fd(), buf.data(), buf.size());
        if (n < 0) throw os_error(static_cast<int>(-n), "Cannot read", lock.path());
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    const std::string wanted = lower(sha256);
    // An empty expected digest is a refusal, not a request to skip the check.
    if (wanted.empty() || hex_text(digest, len) != wanted) throw UpdateRejected(std::string(INSTALLER_CHANGED));
    return lock;
}

// Element 0 becomes argv[0]; start_detached takes the program itself from exec_fd. No shell reads
// the list there, so blanks in the paths need no quoting.
std::vector<std::string> installer_args(const std::string& installer, const std::string& iss_log, long long pid,
                                        const std::string& cancel_file) {
    return {installer,
            "/SILENT",
            "/SUPPRESSMSGBOXES",
            "/NORESTART",
            "/NOCANCEL",
            "/LOG=" + iss_log,
            "/DWWAITPID=" + std::to_string(pid),
            "/DWRELAUNCH=1",
            "/DWCANCEL=" + cancel_file};
}

// Always false here, so spawn_installer tries break-away only when its caller passes
// need_breakaway as true.
bool _in_kill_on_close_job() { return false; }

// Forks, then waits on a pipe until the child has either executed the installer or reported why it
// could not. A returned object therefore means that the exec succeeded.
StartedPtr start_detached(const std::vector<std::string>& args, const StartSettings& settings) {
    if (args.empty()) throw ValueError("The installer needs a command line.");
    if (settings.exec_fd < 0) throw OSError(EBADF, "Cannot start the installer: it is not locked.");
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int rp[2];
    // Close-on-exec is the success signal: a working exec closes the child's write end, and the
    // read below gets 0 bytes.
    if (::pipe2(rp, O_CLOEXEC) != 0) throw os_error(errno, "Cannot start", args[0]);
    UniqueFd report_read(rp[0]), report_write(rp[1]);

    // Signals stay blocked across the fork until child_start has reset the handlers. Parent and
    // child each restore the old mask.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ::fork();
    if (pid == 0) child_start(settings, argv.data(), old, report_write.get());
    const int fork_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) throw os_error(fork_errno, "Cannot start", args[0]);
    // The parent must drop its own write end, or the read below would never see the end of the
    // pipe.
    report_write.reset();

    StartFailure f{};
    ssize_t n;
    do {
        n = ::read(report_read.get(), &f, sizeof f);
    } while (n < 0 && errno == EINTR);
    // A whole record means the child failed and is exiting, so it is collected here to leave no
    // zombie.
    if (n == static_cast<ssize_t>(sizeof f)) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        if (f.stage == 0)
            throw OSError(f.err, "Cannot start the installer in the folder " + settings.cwd + ": " + errno_text(f.err),
                          settings.cwd);
        throw OSError(f.err, "Cannot start the installer " + args[0] + ": " + errno_text(f.err), args[0]);
    }
    // A result of -1 is accepted, for instance on a kernel without pidfd_open; DetachedProcess
    // then works by number.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return std::make_unique<DetachedProcess>(pid, pidfd);
}

// The lock must stay alive until this returns, since settings carries only its descriptor number.
// The path in installer serves for argv[0] and the working folder.
StartedPtr spawn_installer(const InstallerLock& lock, const std::string& installer, const std::string& iss_log,
                           long long pid, const std::string& cancel_file, const Note& note, const ProcessStart& popen,
                           std::optional<bool> need_breakaway) {
    const ProcessStart start = popen ? popen : ProcessStart(start_detached);
    const std::vector<std::string> args = installer_args(installer, iss_log, pid, cancel_file);
    StartSettings settings;
    const std::string abs = absolute_path(installer);
    settings.cwd = abs.substr(0, std::max<std::size_t>(1, abs.rfind('/')));
    settings.exec_fd = lock.fd();
    const bool breakaway = need_breakaway ? *need_breakaway : _in_kill_on_close_job();
    if (breakaway) {
        if (note) note("running inside a kill-on-close job: starting the installer with job break-away");
        settings.flags = CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB;
        // Only an OSError leads to the second try without break-away; other exceptions go to the
        // caller.
        try {
            return start(args, settings);
        } catch (const OSError& e) {
            if (note) note("start with job break-away refused (" + error_line(e) + ") - starting without it");
        }
    }
    settings.flags = CREATE_NEW_PROCESS_GROUP;
    return start(args, settings);
}

// Searches the text of path for a phrase such as "(process 432) to close". The parentheses are
// part of the search, so 432 does not match 4321. An unreadable file counts as not waiting.
bool _installer_waiting(const std::string& path, long long pid) {
    const auto text = read_all(path);
    return text && text->find("(process " + std::to_string(pid) + ") to close") != std::string::npos;
}

void _write_cancel(const std::string& cancel_file, std::string_view why) {
    write_file(cancel_file, "cancelled: " + std::string(why) + "\n", WriteMode::replace);
}

// Sends SIGKILL to pid and its descendants and returns how many signals were delivered. The tree
// comes from one snapshot, so children started later are not in it.
int _kill_tree(long long pid) {
    const long long self = ::getpid();
    if (pid <= 4 || pid == self) return 0;
    const std::map<long long, ProcEntry> snapshot = process_snapshot();
    std::set<long long> tree{pid};
    // Passes repeat until one adds nothing, because the map is sorted by number and a child can
    // have a lower one than its parent. With 900 the parent of 30 and 30 the parent of 20, the
    // first pass adds 30, the second 20, and the third ends the loop.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [p, entry] : snapshot) {
            // This program never enters the tree, even as a descendant of pid, so it cannot kill
            // itself.
            if (p == self || tree.count(p) || !tree.count(entry.ppid)) continue;
            tree.insert(p);
            grew = true;
        }
    }
    int count = 0;
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(*it), 0));
        if (fd < 0) continue;  // gone already, or not ours to end
        UniqueFd hold(fd);
        // The pidfd pins one process; the start time proves it is the one of the
        // snapshot and not a newcomer that got a freed number.
        const auto was = snapshot.find(*it);
        if (was != snapshot.end()) {
            const auto now = proc_entry(*it);
            if (!now || now->start != was->second.start) continue;
        }
        if (::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0) ++count;
    }
    return count;
}

// Returns "cancelled" when the file was written and "stopped" otherwise. "stopped" is also
// returned when the kill failed; only the notes tell the difference.
std::string _cancel_installer(StartedProcess& proc, const std::string& cancel_file, std::string_view why,
                              const Note& note) {
    // Swallows errors from note, so a failing log after a good write is not mistaken for a failed
    // cancel file.
    const auto say = [&](const std::string& text) noexcept {
        try {
            if (note) note(text);
        } catch (...) {}
    };
    try {
        _write_cancel(cancel_file, why);
        say("update CANCELLED (" + std::string(why) + ") - cancel file written for the installer");
        return "cancelled";
    } catch (const std::exception& e) {
        say("cancel file could not be written (" + error_line(e) + ") - stopping the installer instead");
    } catch (...) {
        say("cancel file could not be written (unknown error) - stopping the installer instead");
    }
    try {
        const int n = _kill_tree(proc.pid());
        say("installer stopped (" + std::to_string(n) + " process(es) terminated)");
    } catch (const std::exception& e) {
        say("could not stop the installer tree: " + error_line(e));
    } catch (...) {}
    // Also reaches the installer when the tree walk threw or passed it over. An error is ignored,
    // as there is no further fallback.
    try {
        proc.terminate();
    } catch (...) {}
    return "stopped";
}

}  // namespace dw

// Child processes: every FFmpeg and ffprobe run of the engine starts here.
//
// A child started by _popen
//   - runs without a shell: the argument list reaches the program exactly as given;
//   - inherits no file descriptor of the program except the three standard streams
//     it is given (standard input is the null device unless the caller chooses);
//   - gets the parent-death signal (SIGKILL), so it dies with the program however the
//     program ends, a crash or SIGKILL included;
//   - is kept in the live set until its owner forgets it, so the window's shutdown can
//     kill every running child (kill_all_children).
//
// The parent-death signal fires when the *thread* that started the child ends, not
// only when the process ends. So a child must be awaited by the thread that started
// it, and _popen is never the way to start a program meant to outlive that thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace dw {

// Where one standard stream of a child goes.
struct Stream {
    enum class Kind {
        Null,     // the null device
        Inherit,  // the program's own stream of the same number
        Fd,       // a descriptor of the caller (duplicated into the child; stays the caller's)
        Pipe,     // a new pipe; the program keeps the other end (Child::stdout_fd, stderr_fd)
    };
    Kind kind = Kind::Inherit;
    int fd = -1;

    static Stream null_device() { return {Kind::Null, -1}; }
    static Stream inherit() { return {Kind::Inherit, -1}; }
    static Stream to_fd(int fd) { return {Kind::Fd, fd}; }
    static Stream pipe() { return {Kind::Pipe, -1}; }
};

struct PopenOptions {
    // Unset means the null device, so a child never reads the program's terminal.
    // A pipe is not offered for standard input.
    std::optional<Stream> stdin;
    Stream stdout = Stream::inherit();
    Stream stderr = Stream::inherit();
    // The child's working folder; unset means the program's own.
    std::optional<std::string> cwd;
    // "NAME=VALUE" entries set in the child's environment on top of the program's.
    std::vector<std::string> env;
};

// A started child. Thread-safe: the owner waits on it while the GUI thread may test
// or kill it through the live set. The exit status is collected under a lock, so a
// kill can never reach another process that reused the number.
class Child {
public:
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // A child still running when its last reference goes is killed and reaped, so it
    // is never left behind as an orphan or a zombie.
    ~Child();

    pid_t pid() const noexcept { return pid_; }
    const std::vector<std::string>& args() const noexcept { return args_; }

    // Non-blocking: true while the child runs; records its exit status once it ended.
    bool running();
    // Waits up to `seconds` for the end; true when the child has ended.
    bool wait_for(double seconds);
    // Waits for the end, without limit when `timeout` is unset, and returns the exit
    // status. When the time-out passes, throws TimeoutExpired and leaves the child running.
    int wait(std::optional<double> timeout = std::nullopt);
    // SIGKILL. Does nothing once the exit status is recorded; OSError when refused.
    void kill();
    // The exit status once recorded: the exit code, or minus the signal number for a
    // child ended by a signal (so a killed child is never 0).
    std::optional<int> returncode() const;

    // The program's end of a Stream::pipe() output, or -1. The Child owns these
    // descriptors and closes them when it goes; close_pipes() closes them earlier.
    // They belong to the owner: only the owner (or its reader thread) uses them.
    int stdout_fd() const noexcept { return out_fd_; }
    int stderr_fd() const noexcept { return err_fd_; }
    void close_pipes() noexcept;

    // Whether the child confirmed its parent-death signal before its program started,
    // and the error number when it could not set it.
    bool has_death_signal() const noexcept { return death_signal_error_ == 0; }
    int death_signal_error() const noexcept { return death_signal_error_; }

private:
    friend std::shared_ptr<Child> _popen(const std::vector<std::string>& args, const PopenOptions& options);
    Child() = default;
    bool reap_locked(bool block);  // mutex_ held

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int death_signal_error_ = 0;
    std::vector<std::string> args_;
    mutable std::mutex mutex_;
    std::optional<int> status_;
};

using ChildPtr = std::shared_ptr<Child>;

// The kill-on-close protection of this build: every child gets the parent-death
// signal. `failures` counts children that could not set it (they still run);
// `last_error` holds the error number of the latest such child.
class Job {
public:
    // The protection is available in every Linux build; kept for the job queries.
    bool handle = true;
    std::atomic<long> failures{0};
    std::atomic<int> last_error{0};

    // Records the child's start report; true when the child has the signal.
    bool add(const Child& proc) noexcept;
    // True when the child confirmed its parent-death signal.
    bool contains(const Child& proc) const noexcept;
};

// The single Job of the process, created by the first call.
Job& _job();
// True when no child has ever gone without the parent-death signal.
bool job_active();
long job_failures();

// Starts a child: args[0] is the program (a name without "/" is looked up on PATH),
// the rest its arguments. Joins the protection and the live set before returning.
// When the child cannot be started, throws FileNotFound (missing program or working
// folder) or OSError with a sentence naming the program, and records nothing.
// A child whose output should be read live: options.stdout = Stream::pipe(), then
// read child->stdout_fd() until end of file.
ChildPtr _popen(const std::vector<std::string>& args, const PopenOptions& options = {});

// Removes the child from the live set; a child not in it is ignored.
void _forget(const ChildPtr& p);

// The members of the live set that still run, in no particular order.
std::vector<ChildPtr> live_processes();
// How many children the live set holds, running or not (for checks and tests).
std::size_t live_set_size();

// Kills every running member of the live set; errors of single kills are ignored.
// Neither waits nor forgets: each owner does that.
void kill_all_children();

// The first executable regular file called `name` in the folders of PATH (the
// system's default path when PATH is unset), or none. Relative PATH entries (an empty
// entry is the current folder) are skipped.
std::optional<std::string> which(const std::string& name);

// Test seam: while `err` is not 0, every new child skips the parent-death signal and
// reports `err` as the reason, as a child whose request the system refused would.
void simulate_death_signal_refusal(int err) noexcept;

}  // namespace dw

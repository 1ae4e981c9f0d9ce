// The installer's last stretch before the program quits for a new version: the lock
// that pins the verified bytes, the start of the installer as a process that outlives
// the program, the test for its waiting line, and calling off a started installer.
//
// The installer contract (what the program requires of the installer it starts):
//   "/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/NOCANCEL", "/LOG=<file>": a silent
//     install with its setup log in <file>;
//   "/DWWAITPID=<pid>": before installing anything it logs a line holding
//     "(process <pid>) to close" and waits until that process has exited;
//   "/DWCANCEL=<file>": after the wait it installs nothing when <file> exists;
//   "/DWRELAUNCH=1": it opens the program again after installing.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/file_access.h"

namespace dw {

// A note callback: one step of the hand-over, for the update log and the launch notes.
using Note = std::function<void(const std::string&)>;

inline constexpr std::string_view INSTALLER_CHANGED = "the installer changed after it was verified - it was NOT run";
inline constexpr std::string_view NOT_EXCLUSIVE = "could not open the installer exclusively";
// Read size of the re-hash.
inline constexpr std::size_t HASH_BLOCK = 1048576;
// Start flags, named as on the installer's home platform. Here both mean the same:
// the installer starts in a session of its own, without the parent-death signal.
inline constexpr unsigned CREATE_NEW_PROCESS_GROUP = 0x200;
inline constexpr unsigned CREATE_BREAKAWAY_FROM_JOB = 0x01000000;

// The installer lock: a sealed in-memory copy of the installer, read once from the
// file. Nobody can change the copy, and it is what gets hashed and what gets started,
// so the bytes that run are the bytes that were verified whatever happens to the file
// afterwards. It also holds the hand-over lock of the attempt folders' base (an
// exclusive lock on its file "handover.lock"), so a second instance of the program
// cannot start a second installer while this one is being handed over or waits for
// this program to quit. Closing it (or the end of the process) releases both.
inline constexpr const char* HANDOVER_LOCK_FILE = "handover.lock";

class InstallerLock {
public:
    InstallerLock() = default;
    InstallerLock(UniqueFd fd, std::string path, UniqueFd guard = {})
        : fd_(std::move(fd)), guard_(std::move(guard)), path_(std::move(path)) {}
    InstallerLock(InstallerLock&&) noexcept = default;
    InstallerLock& operator=(InstallerLock&&) noexcept = default;

    int fd() const noexcept { return fd_.get(); }
    bool is_open() const noexcept { return static_cast<bool>(fd_); }
    const std::string& path() const noexcept { return path_; }
    void close() noexcept {
        fd_.reset();
        guard_.reset();
    }

private:
    UniqueFd fd_;
    UniqueFd guard_;
    std::string path_;
};

// Opens the installer at `path` (never through a symbolic link) and copies it into the
// lock. Throws OSError "could not open the installer exclusively" when the file is
// missing, not a regular file, unreadable, or open for writing in another process,
// or when another hand-over from the same base folder holds the hand-over lock.
InstallerLock open_locked(const std::string& path);

// The lock, after proving that its bytes hash to `sha256` (any case). An empty
// `sha256` never matches. Throws UpdateRejected INSTALLER_CHANGED on a difference,
// OSError on a failed open or read; the lock is closed before either leaves.
InstallerLock lock_and_verify(const std::string& path, std::string_view sha256);

// The installer's command line, nine items, nothing quoted inside an item.
std::vector<std::string> installer_args(const std::string& installer, const std::string& iss_log, long long pid,
                                        const std::string& cancel_file);

// Whether a child started normally by this process would end together with it. On
// Linux it would not: a child ends with its parent only through a parent-death
// signal, which the installer never gets.
bool _in_kill_on_close_job();

// A started installer: its id, a non-blocking exit test and a way to end it.
class StartedProcess {
public:
    virtual ~StartedProcess() = default;
    // The process id, or -1 when the process reports none.
    virtual long long pid() const = 0;
    // None while it runs; its exit code once it ended (minus the signal number when a
    // signal ended it). Never blocks.
    virtual std::optional<int> poll() = 0;
    // Ends the process (SIGKILL). Throws OSError when refused.
    virtual void terminate() = 0;
};
using StartedPtr = std::unique_ptr<StartedProcess>;

// What a start gets besides the argument list.
struct StartSettings {
    std::string cwd;     // the attempt folder
    unsigned flags = 0;  // CREATE_NEW_PROCESS_GROUP, maybe | CREATE_BREAKAWAY_FROM_JOB
    int exec_fd = -1;    // the installer lock: the program that is run
};
using ProcessStart = std::function<StartedPtr(const std::vector<std::string>& args, const StartSettings& settings)>;

// The platform's start: the program in `settings.exec_fd` with `args` (args[0] shown
// as its name), in `settings.cwd`, in a new session, with no descriptor but the three
// standard streams, the program's environment, default signal handling and no
// parent-death signal. The process is not in the live set of engine children and is
// not ended when its object goes. Throws OSError when it cannot be started.
StartedPtr start_detached(const std::vector<std::string>& args, const StartSettings& settings);

// Starts the installer from `lock` with installer_args(...). `popen` replaces the
// platform's start (tests); `need_breakaway` unset asks _in_kill_on_close_job. A
// refused break-away start is noted and retried without it.
StartedPtr spawn_installer(const InstallerLock& lock, const std::string& installer, const std::string& iss_log,
                           long long pid, const std::string& cancel_file, const Note& note = {},
                           const ProcessStart& popen = {}, std::optional<bool> need_breakaway = std::nullopt);

// Whether the installer log at `path` holds "(process <pid>) to close"; false when it
// does not exist or cannot be read.
bool _installer_waiting(const std::string& path, long long pid);

// Writes "cancelled: <why>\n" to the cancel file, replacing it. Throws OSError.
void _write_cancel(const std::string& cancel_file, std::string_view why);

// Ends `pid` and all its descendants, highest id first, and returns how many were
// ended. 0 at once for an id of 4 or below or this process's own id; this process is
// never part of the tree.
int _kill_tree(long long pid);

// Calls off a started installer: the cancel file when it can be written ("cancelled",
// the process keeps running and will install nothing), else its whole process tree is
// ended ("stopped"). No error leaves, not even one of `note`.
std::string _cancel_installer(StartedProcess& proc, const std::string& cancel_file, std::string_view why,
                              const Note& note);

// A one-line description of an error: its kind and its message.
std::string error_line(const std::exception& e);

}  // namespace dw

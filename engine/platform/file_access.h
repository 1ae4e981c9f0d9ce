// File access for the whole engine: descriptors that close with their owner, whole
// reads and writes that survive signals and short transfers, file status, the
// user's home folder and names. Every operating-system call on files outside the
// child-process layer goes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dw {

// A file descriptor closed once, when its owner goes or is reset.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) noexcept;
    // Closes now and reports the close's error (0 on success): a write-back error of
    // a written file shows only here.
    int close() noexcept;

private:
    int fd_ = -1;
};

// Writes every byte to `fd`, retrying after signals and short writes. Returns 0, or
// the error number of the failure; a write that moves no byte counts as ENOSPC (it
// would otherwise repeat for ever).
int write_all(int fd, std::string_view bytes) noexcept;

// One read of at most `size` bytes, repeated after a signal: the count read, 0 at the
// end, or minus the error number.
long read_some(int fd, void* buf, std::size_t size) noexcept;

// The whole file open at `fd`, read by position from its start (the descriptor's
// offset stays). Returns 0 and fills `out`, or the error number of the failure.
int read_whole(int fd, std::string& out);

// The last `limit` bytes of the file open at `fd` (all of it when shorter); "" when
// its size cannot be read. Reads by position, so the descriptor's offset stays.
std::string read_tail(int fd, std::size_t limit);

// At most `limit` bytes from the start of the file at `path`, fewer when it is
// shorter; none when it cannot be opened or read. `nonblocking` opens without waiting
// for a writer, so a file swapped for a pipe cannot hang the caller.
std::optional<std::string> read_head(const std::string& path, std::size_t limit, bool nonblocking = false);
// The whole file, or none when it cannot be opened or read.
std::optional<std::string> read_all(const std::string& path);
// At most `limit` bytes from byte `offset` of the file at `path` (fewer where the file
// ends first, none past its end); none when it cannot be opened or read.
std::optional<std::string> read_at(const std::string& path, std::uint64_t offset, std::size_t limit);

// How `text` is written by write_file.
enum class WriteMode {
    replace,    // created or truncated
    exclusive,  // created; an existing file is an error (FileExists); a failed write removes it
};
// Writes `text` exactly (no byte-order mark, line ends as given) to `path` with
// permission bits 0666 less the umask. Throws OSError ("Cannot write" / "Cannot
// create") or FileExists.
void write_file(const std::string& path, std::string_view text, WriteMode mode = WriteMode::replace);

// Replaces the contents of the existing regular file `path` (never following a
// symbolic link, never creating one) with `bytes` in one write, then forces them to the
// disk before closing. Throws OSError "Cannot write".
void rewrite_file_synced(const std::string& path, std::string_view bytes);

// An anonymous read-write file in `dir`: it has no name (or loses it at once), so
// nobody else can open it, and it vanishes when closed, also when the program dies.
// Throws OSError when none can be made.
UniqueFd anonymous_file(const std::string& dir);

// Opens `path` for reading, close-on-exec. Throws OSError "Cannot read".
UniqueFd open_for_reading(const std::string& path);

// Opens `path` for writing, created or truncated, mode 0600, close-on-exec. Throws
// OSError "Cannot create".
UniqueFd create_private_file(const std::string& path);

// Waits up to `timeout_ms` for `fd` to become readable (or reach its end). Returns 1
// when it is, 0 on time-out or a signal, or minus the error number.
int wait_readable(int fd, int timeout_ms) noexcept;

// What a path names, following symbolic links unless `follow` is false.
enum class FileKind { missing, regular, folder, other };
struct FileStatus {
    FileKind kind = FileKind::missing;
    std::int64_t size = 0;
    double mtime = 0.0;  // seconds since 1970, with the nanoseconds
    int error = 0;       // the error number when kind is missing
};
FileStatus file_status(const std::string& path, bool follow = true);

// True when anything is at `path`, a dangling symbolic link included.
bool path_taken(const std::string& path);

// `p` made absolute against the working folder and lexically normalised
// ("a/./b/../c/" -> "a/c"), without a trailing "/"; no symbolic link is resolved.
std::string absolute_path(const std::string& p);

// Makes the folder that will hold `path` and the folders above it, as needed. Throws
// OSError "Cannot create the folder DIR: reason" when that fails.
void create_parent_folders(const std::string& path);

// The path with every symbolic link resolved, or unchanged when that fails.
std::string real_path(const std::string& path);

// This user's home folder: $HOME when set, else the password database; "" when
// neither tells.
std::string home_dir();

// The login name of the user running the program (password database, then $USER),
// "" when unknown. Safe to call from several threads at once.
std::string user_name();

// This computer's host name, "" when unknown.
std::string host_name();

}  // namespace dw

/*
 * Carries out file work through Linux system calls and reports failure in the form each caller
 * needs: an error number from the descriptor functions, an OSError where a path must be opened or
 * written, and none or an empty value where absence is an ordinary answer. UniqueFd owns the
 * descriptors, so early returns and exceptions close them. Transfers are repeated after a signal,
 * and apart from read_some they go on until the wanted bytes are moved or the file ends. The
 * functions that write a path combine write_all with UniqueFd::close, keeping the first error of
 * the two.
 */
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/errors.h"
#include "engine/base/os_text.h"
#include "engine/platform/file_access.h"

namespace dw {

namespace {

// Sizes buffers that read_whole and read_head put on the stack, so raising it raises the stack
// their callers' threads need.
constexpr std::size_t CHUNK = 65536;

// A password-database entry of this user, looked up with the re-entrant call (two
// jobs may ask at once; the plain call returns a shared buffer).
template <typename Field>
std::string passwd_field(Field field) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit, and its answer is only a hint. From 16384 the
    // buffer can double six times, to 1048576 bytes; an entry that still does not fit counts as
    // not found.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    for (;;) {
        passwd pw{};
        passwd* found = nullptr;
        const int err = ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found);
        if (err == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (err != 0 || found == nullptr) return {};
        // The field points into buf, so it is copied before buf goes.
        const char* value = field(*found);
        return value ? std::string(value) : std::string();
    }
}

}  // namespace

// fd must not be the descriptor already held: that one is closed first and its number would then
// be kept.
void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int UniqueFd::close() noexcept {
    if (fd_ < 0) return 0;
    // Released before the close, so the destructor cannot close the number again after another
    // thread has been given it. Linux frees the descriptor even when close reports an error.
    const int rc = ::close(release());
    return rc == 0 ? 0 : errno;
}

int write_all(int fd, std::string_view bytes) noexcept {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;
        // A short write goes on at the next byte: when 4 of 10 are taken, the next call offers the
        // last 6. Bytes written before a failure stay in the file.
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

long read_some(int fd, void* buf, std::size_t size) noexcept {
    for (;;) {
        const ssize_t n = ::read(fd, buf, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -errno;
    }
}

// Appends to out without clearing it, and leaves there what was read before a failure. The
// descriptor must allow reading by position, which a pipe does not.
int read_whole(int fd, std::string& out) {
    char buf[CHUNK];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        out.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
}

std::string read_tail(int fd, std::size_t limit) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    const off_t size = st.st_size;
    // For a file of 100 bytes and a limit of 30, reading starts at byte 70.
    const off_t from = size > static_cast<off_t>(limit) ? size - static_cast<off_t>(limit) : 0;
    std::string bytes(static_cast<std::size_t>(size - from), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, from + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // The file may shrink or a read may fail meanwhile; only the bytes that arrived are kept, not
    // the zero filling.
    bytes.resize(got);
    return bytes;
}

std::optional<std::string> read_head(const std::string& path, std::size_t limit, bool nonblocking) {
    // O_NOCTTY keeps a terminal opened by this path from becoming the program's controlling
    // terminal.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (nonblocking ? O_NONBLOCK : 0);
    const UniqueFd fd(::open(path.c_str(), flags));
    if (!fd) return std::nullopt;
    std::string buf;
    char chunk[CHUNK];
    while (buf.size() < limit) {
        // Capped so that buf cannot outgrow limit: with 100000, a full first read of 65536 leaves
        // at most 34464 to ask for.
        const std::size_t want = limit - buf.size() < sizeof chunk ? limit - buf.size() : sizeof chunk;
        const ssize_t n = ::read(fd.get(), chunk, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        buf.append(chunk, static_cast<std::size_t>(n));
    }
    return buf;
}

// The cast gives the largest size_t, so in practice only the end of the file stops the reading.
std::optional<std::string> read_all(const std::string& path) { return read_head(path, static_cast<std::size_t>(-1)); }

std::optional<std::string> read_at(const std::string& path, std::uint64_t offset, std::size_t limit) {
    // O_NONBLOCK lets the open of a pipe return at once, so that the check for a regular file can
    // turn it away.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // An offset at the end gives an empty string, not none, and stopping here keeps the
    // subtraction below from wrapping round.
    if (offset >= size) return std::string();
    // Never ask for more than the file holds, whatever the caller's limit says.
    const std::uint64_t left = size - offset;
    // With 100 bytes in the file, offset 90 and limit 64, the buffer holds 10.
    std::string buf(static_cast<std::size_t>(left < limit ? left : limit), '\0');
    std::size_t got = 0;
    while (got < buf.size()) {
        const ssize_t n = ::pread(fd.get(), buf.data() + got, buf.size() - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    buf.resize(got);
    return buf;
}

void write_file(const std::string& path, std::string_view text, WriteMode mode) {
    const bool exclusive = mode == WriteMode::exclusive;
    // O_EXCL makes the test for an existing file and the creation one step, so two writers cannot
    // both succeed.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    UniqueFd fd(::open(path.c_str(), flags, 0666));
    if (!fd) {
        const int err = errno;
        if (exclusive && err == EEXIST) throw FileExists("Cannot create " + path + ": it exists already", path);
        throw os_error(err, exclusive ? "Cannot create" : "Cannot write", path);
    }
    int err = write_all(fd.get(), text);
    // The close runs whatever happened before, but its error counts only when the write had none.
    if (const int close_err = fd.close(); err == 0) err = close_err;
    if (err != 0) {
        // A file made here and left half-written would read as a finished one.
        if (exclusive) ::unlink(path.c_str());
        throw os_error(err, "Cannot write", path);
    }
}

void rewrite_file_synced(const std::string& path, std::string_view bytes) {
    // O_TRUNC empties the file at the open, so a failure after it leaves the file empty or partly
    // written.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!fd) throw os_error(errno, "Cannot write", path);
    int err = write_all(fd.get(), bytes);
    if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
    if (const int close_err = fd.close(); err == 0) err = close_err;
    if (err != 0) throw os_error(err, "Cannot write", path);
}

UniqueFd anonymous_file(const std::string& dir) {
    UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd) return fd;
    // File systems without unnamed files: a private name, removed at once.
    std::string templ = dir + "/dateweave_run_XXXXXX";
    // mkostemp puts the chosen name into templ itself, which is why the unlink below finds the
    // file.
    fd.reset(::mkostemp(templ.data(), O_CLOEXEC));
    if (!fd) throw os_error(errno, "Cannot create a temporary file in", dir);
    ::unlink(templ.c_str());
    return fd;
}

UniqueFd open_for_reading(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) throw os_error(errno, "Cannot read", path);
    return fd;
}

UniqueFd create_private_file(const std::string& path) {
    // The mode applies only to a file created here; an existing one keeps its permissions.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) throw os_error(errno, "Cannot create", path);
    return fd;
}

int wait_readable(int fd, int timeout_ms) noexcept {
    pollfd p{fd, POLLIN, 0};
    // poll also counts a hang-up or an error on fd as ready, so a result of 1 promises only that a
    // read will not wait.
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0) return errno == EINTR ? 0 : -errno;
    return ready > 0 ? 1 : 0;
}

// With follow off, a symbolic link comes out as FileKind::other. Any failed stat gives missing, so
// error tells a file that is not there from one that cannot be reached.
FileStatus file_status(const std::string& path, bool follow) {
    struct stat st {};
    FileStatus out;
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
        out.error = errno;
        return out;
    }
    out.kind = S_ISREG(st.st_mode) ? FileKind::regular : S_ISDIR(st.st_mode) ? FileKind::folder : FileKind::other;
    out.size = static_cast<std::int64_t>(st.st_size);
    // A double holds present-day times to about a quarter of a microsecond, so the last digits of
    // the nanoseconds are rounded.
    out.mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9;
    return out;
}

bool path_taken(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void create_parent_folders(const std::string& path) {
    const std::filesystem::path dir = std::filesystem::path(path).parent_path();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw OSError(ec.value(), "Cannot create the folder " + dir.string() + ": " + errno_text(ec.value()));
}

// Folds ".." by text alone, so after a symbolic link to a folder the result can name another file
// than the system would open. From the working folder "/w", "a/../c/" becomes "/w/c"; a lone "/"
// stays.
std::string absolute_path(const std::string& p) {
    std::error_code ec;
    const std::filesystem::path a = std::filesystem::absolute(p, ec);
    std::string out = (ec ? std::filesystem::path(p) : a).lexically_normal().string();
    // "/a/b/" names the same file as "/a/b"; callers compare and join these paths.
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string real_path(const std::string& path) {
    // Given no buffer, realpath allocates the result with malloc, so it is freed here after the
    // copy.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::string home_dir() {
    // An empty HOME counts as unset.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    return passwd_field([](const passwd& pw) { return pw.pw_dir; });
}

std::string user_name() {
    if (std::string name = passwd_field([](const passwd& pw) { return pw.pw_name; }); !name.empty()) return name;
    const char* u = std::getenv("USER");
    return u ? u : "";
}

std::string host_name() {
    // Zeroed and offered one byte short, so that a name cut to fit still ends in a null.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return {};
    return host;
}

}  // namespace dw

/*
 * Asks Linux directly for what the compatibility child needs, and reports failures as plain values
 * instead of exceptions: an empty descriptor, no load, a zero count, an empty text or an error
 * number.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "engine/compat/system.h"

namespace dw::dw_compat {

UniqueFd try_lock_file(const std::string& path) {
    // O_TRUNC acts before the lock is tried, so the file must never hold data. O_CLOEXEC keeps
    // programs started later from inheriting the descriptor, which would hold the lock beyond its
    // owner's end.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return {};
    // The lock, not the file's presence, marks a running child, so a lock file left behind blocks
    // nobody.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return {};
    return fd;
}

void lower_priority(int increment) noexcept {
    errno = 0;
    (void)!::nice(increment);
}

std::optional<double> load_average() noexcept {
    double load[1];
    if (::getloadavg(load, 1) != 1) return std::nullopt;
    return load[0];
}

int cpu_count() noexcept {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 0;
}

namespace {
std::optional<struct utsname> uts() {
    struct utsname u {};
    if (::uname(&u) != 0) return std::nullopt;
    return u;
}
}  // namespace

std::string machine_name() {
    const auto u = uts();
    return u ? std::string(u->machine) : std::string();
}

std::string kernel_release() {
    const auto u = uts();
    return u ? std::string(u->release) : std::string();
}

std::string system_description() {
    const auto u = uts();
    return u ? std::string(u->sysname) + " " + u->release : std::string();
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Both paths must lie on one file system, or rename fails with EXDEV; _write_marker meets this by
// placing its ".tmp" file beside the marker.
int replace_file(const std::string& from, const std::string& to) noexcept {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::string local_now_iso() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!::localtime_r(&now, &local)) return "";
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    return std::string(buf, n);
}

}  // namespace dw::dw_compat

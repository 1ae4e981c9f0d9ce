#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/errors.h"
#include "engine/base/numtext.h"
#include "engine/platform/file_access.h"
#include "engine/platform/folders.h"

namespace dw {

namespace {
#ifdef DW_RELEASE
constinit std::atomic<bool> FROZEN{true};
#else
constinit std::atomic<bool> FROZEN{false};
#endif

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string absolute_env(const char* name) {
    std::string value = env_or_empty(name);
    return !value.empty() && value.front() == '/' ? value : std::string();
}

// The data folder holds part records and a downloaded codec library that FFmpeg
// loads: a folder found open to others is closed to them, and one that another user
// owns (made in a shared place before us) is not used at all.
void make_private(const std::string& folder) {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) throw os_error(errno, "Cannot open the folder", folder);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw os_error(errno, "Cannot close to other users the data folder", folder);
    if (st.st_uid != ::geteuid())
        throw OSError(
            EPERM,
            "The data folder " + folder + " belongs to another user, so Date Weave will not keep its files there.",
            folder);
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
        throw os_error(errno, "Cannot close to other users the data folder", folder);
}

// mkdir -p with the given mode for the folders it creates.
void make_dirs(const std::string& path, mode_t mode) {
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST)
            throw os_error(errno, "Cannot create the folder", partial);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw os_error(errno, "Cannot open the folder", path);
    if (!S_ISDIR(st.st_mode)) throw os_error(ENOTDIR, "Cannot create the folder", path);
}
}  // namespace

bool frozen() { return FROZEN.load(std::memory_order_relaxed); }
void mark_released() { FROZEN.store(true); }

std::string dev_env(std::string_view name) {
    if (frozen()) return {};
    const std::string value = env_or_empty(std::string(name).c_str());
    return std::string(strip(value));
}

std::string app_dir() {
    if (frozen()) {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec) return exe.parent_path().string();
        return std::filesystem::current_path(ec).string();
    }
    return DW_SOURCE_DIR;
}

std::string data_dir() {
    // A relative value would name a different folder from every working folder; it
    // counts as unset (for XDG_DATA_HOME the XDG rules say so).
    std::string base = absolute_env("LOCALAPPDATA");
    if (base.empty()) base = absolute_env("XDG_DATA_HOME");
    if (base.empty()) base = home_dir() + "/.local/share";
    const std::string folder = (std::filesystem::path(base) / "DateWeave").lexically_normal().string();
    make_dirs(folder, 0700);
    make_private(folder);
    return folder;
}

std::string temp_dir() {
    // A TMPDIR that names no folder this user can write in (a stale value from a
    // login script, say) would stop every work folder, the window's among them; the
    // system's own folder serves instead.
    const std::string t = env_or_empty("TMPDIR");
    struct stat st {};
    if (!t.empty() && ::stat(t.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(t.c_str(), W_OK | X_OK) == 0)
        return t;
    return "/tmp";
}

std::string make_work_dir(std::string_view prefix) {
    std::string templ = (std::filesystem::path(temp_dir()) / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(templ.data()) == nullptr) throw os_error(errno, "Cannot create a work folder in", temp_dir());
    return templ;
}

void remove_tree(const std::string& path) noexcept {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

}  // namespace dw

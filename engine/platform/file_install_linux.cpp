/*
 * Puts files in place so that a reader of the target meets either the old contents or the complete
 * new ones. install_file does this by finishing a temporary file before renaming it, and relies on
 * the target's folder being there, which make_folders can see to beforehand. file_stamp and
 * machine_type only ask the system and report failure as none or an empty string.
 */
#include "engine/platform/file_install.h"

#include <cctype>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "engine/base/errors.h"
#include "engine/platform/file_access.h"

namespace dw {

void make_folders(const std::string& path) {
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from the second character skips a leading "/": "/a/b" makes "/a", then "/a/b"
        // when no slash is left.
        pos = path.find('/', pos + 1);
        const std::string partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) throw os_error(errno, "Cannot create", partial);
    }
    struct stat st {};
    // mkdir also reports EEXIST for a plain file in the way, so the finished path is checked to be
    // a folder.
    if (::stat(path.c_str(), &st) != 0) throw os_error(errno, "Cannot create", path);
    if (!S_ISDIR(st.st_mode)) throw os_error(ENOTDIR, "Cannot create", path);
}

int remove_file(const std::string& path) noexcept { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

void install_file(const std::string& target, std::string_view bytes, unsigned mode) {
    std::string temp = target + ".tmp.XXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) throw os_error(errno, "Cannot create", target + ".tmp");
    int err = write_all(fd.get(), bytes);
    // mkostemp creates the file with mode 0600; fchmod sets the wanted bits regardless of the
    // umask.
    if (err == 0 && ::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) err = errno;
    // Flushed before the rename, or a crash could leave the target's name on incomplete contents.
    if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
    if (const int close_err = fd.close(); err == 0) err = close_err;
    if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        throw os_error(err, "Cannot write", target);
    }
}

std::optional<FileStamp> file_stamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileStamp{static_cast<std::int64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::string machine_type() {
    struct utsname u {};
    if (::uname(&u) != 0) return {};
    std::string m = u.machine;
    for (char& c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return m;
}

}  // namespace dw

/*
 * Makes, names and clears away the private folders that downloads are put in. Cleaning and
 * creating share one naming rule, the "u_" prefix: make_attempt_dir gives it to each new folder,
 * and the cleaner skips names without it. Creation throws on failure, while cleaning swallows
 * errors.
 */
#include "engine/update/attempts.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <random>

#include "engine/base/errors.h"
#include "engine/platform/file_access.h"
#include "engine/platform/folders.h"

namespace dw {

std::string update_dir() {
    const std::string dir = data_dir() + "/DateWeaveUpdate";
    // An existing entry is accepted here, so the checks below decide whether it can be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw os_error(errno, "Cannot create", dir);
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link fails the folder test even when it
    // points to a folder.
    if (::lstat(dir.c_str(), &st) != 0) throw os_error(errno, "Cannot read", dir);
    if (!S_ISDIR(st.st_mode)) throw OSError(ENOTDIR, "The update folder " + dir + " is not a folder.", dir);
    if (st.st_uid != ::geteuid()) throw OSError(EPERM, "The update folder " + dir + " belongs to another user.", dir);
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) throw os_error(errno, "Cannot make private", dir);
    return dir;
}

void _clean_old_update_dirs(const std::string& base_arg, double max_age) {
    try {
        const std::string base = base_arg.empty() ? update_dir() : base_arg;
        DIR* d = ::opendir(base.c_str());
        if (!d) return;
        const double now = static_cast<double>(std::time(nullptr));
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind("u_", 0) != 0) continue;
            const std::string path = base + "/" + name;
            // A link named like a folder is not one of ours: never followed.
            const FileStatus st = file_status(path, false);
            if (st.kind != FileKind::folder) {
                // ENOENT means the entry went away after readdir listed it, so the scan goes on.
                // Another error ends the scan, and the directory is still closed below.
                if (st.kind == FileKind::missing && st.error != ENOENT) break;
                continue;
            }
            // With a max_age of 3600, a folder changed exactly 3600 seconds ago stays.
            if (now - st.mtime > max_age) remove_tree(path);
        }
        ::closedir(d);
    } catch (...) {
        // A clean-up that cannot run waits for the next download.
    }
}

std::string make_attempt_dir(const std::string& base) {
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    // The array's size is 37 with its closing zero byte, so the bounds are 0 to 35, both included.
    std::uniform_int_distribution<int> pick(0, sizeof ALPHABET - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "u_";
        for (int i = 0; i < 16; ++i) name += ALPHABET[pick(rd)];
        const std::string path = base + "/" + name;
        if (::mkdir(path.c_str(), 0700) == 0) return path;
        // Only a name already taken leads to a new draw, at most 100 in all.
        if (errno != EEXIST) throw os_error(errno, "Cannot create", path);
    }
    throw OSError(EEXIST, "Cannot create a new update folder in " + base + ".", base);
}

std::string installer_file_name(std::string_view version) {
    return "Date_Weave_Setup_" + std::string(version) + ".exe";
}

}  // namespace dw

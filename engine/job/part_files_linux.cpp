/*
 * Claims, records, renames and deletes part files with Linux system calls. _claim_part creates the
 * part exclusively and then writes a record holding the process id and the path; once the copy is
 * finished, _rename_with_retry moves it to its final name, and the caller drops the record with
 * _pending_remove. cleanup_stale_parts reads the records of earlier runs and deletes a part only
 * when its process is gone and the path passes the checks. The processes share no memory, only the
 * "pending" folder and the files themselves, so exclusive creates and renames settle who owns a
 * name.
 */
#include "engine/job/part_files.h"
#include "engine/job/part_files_detail.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/digest.h"
#include "engine/base/errors.h"
#include "engine/base/numtext.h"
#include "engine/base/os_text.h"
#include "engine/job/output_names.h"
#include "engine/platform/file_access.h"
#include "engine/platform/folders.h"

namespace dw {

namespace fs = std::filesystem;

namespace {

// lstat looks at the link itself, so a link whose target is missing still counts as an existing
// name.
bool exists_no_follow(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Waits up to `seconds`, returning early (true) when the cancel event is set.
bool wait_cancelled(const CancelEvent* cancel, double seconds) {
    using namespace std::chrono;
    const auto end = steady_clock::now() + duration<double>(seconds);
    while (steady_clock::now() < end) {
        if (cancel && cancel->is_set()) return true;
        // Sleeps in slices of at most 20 ms, so a cancel is noticed quickly even within a 3 s
        // wait; the last slice is cut to the time left.
        std::this_thread::sleep_for(std::min<steady_clock::duration>(
            milliseconds(20), duration_cast<steady_clock::duration>(end - steady_clock::now())));
    }
    return cancel && cancel->is_set();
}

bool valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the sequence length: 0xC3 >> 5 is 6, so two bytes are
        // expected. A stray continuation byte such as 0xA9 matches no case and gives 0.
        const int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (int k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        i += static_cast<std::size_t>(len);
    }
    return true;
}

// The first two lines of a record, split at any line end.
std::vector<std::string> record_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (std::size_t i = 0; i < text.size() && lines.size() < 2; ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(cur);
            cur.clear();
            // "\r\n" is one line end; taken as two, it would put an empty line where the path is
            // expected.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            cur += c;
        }
    }
    // A last line without a line end still counts; an empty rest does not.
    if (lines.size() < 2 && !cur.empty()) lines.push_back(cur);
    return lines;
}

// Reads a regular file whole; none for anything else (a folder, a link, unreadable).
std::optional<std::string> read_small_file(const std::string& path) {
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from hanging on a named
    // pipe that has no writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // The checks use the open descriptor, so they hold for the very file that is read even if the
    // name is replaced meanwhile. Exactly 64 KiB is still accepted.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 64 * 1024) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    // read may return fewer bytes than asked for, so it is repeated until the size is reached, the
    // file ends or an error occurs; the text is then cut to what arrived.
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    return text;
}

// A part file this program could have claimed: an absolute path to a regular file
// (not a link) ending in ".part" whose final name is a stamped-copy name.
bool is_our_part_file(const std::string& part) {
    if (part.empty() || part.front() != '/' || !part.ends_with(".part")) return false;
    // Taking off the 5 characters of ".part" turns "/v/clip_stamped.mp4.part" into
    // "/v/clip_stamped.mp4", whose stem passes the name test.
    if (!is_stamped_name(part.substr(0, part.size() - 5))) return false;
    struct stat st {};
    return ::lstat(part.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string _pending_dir() {
    const std::string dir = data_dir() + "/pending";
    // An existing folder is the normal case after the first run. mkdir makes one level only, so
    // the data folder itself must be there already.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw os_error(errno, "Cannot create the folder", dir);
    return dir;
}

std::string _pending_rec(const std::string& part) {
    // File names are case-sensitive here, so the path is hashed as it stands.
    return _pending_dir() + "/" + sha1_hex(part) + ".txt";
}

// A failure here is swallowed and the claim still stands; the part then has no record, so
// cleanup_stale_parts cannot find it after a crash.
void _pending_add(const std::string& part) noexcept {
    try {
        const std::string rec = _pending_rec(part);
        const std::string tmp = rec + ".tmp" + int_text(::getpid());
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            // cleanup_stale_parts relies on this order: process id on the first line, part path on
            // the second.
            out << int_text(::getpid()) << '\n' << part << '\n';
            // The flush brings out write errors such as a full disk before the rename, so an
            // incomplete record is dropped instead of put in place.
            if (!out.flush()) {
                std::remove(tmp.c_str());
                return;
            }
        }
        // Replacing an own record is intended here; the temporary name keeps a
        // half-written record from ever being read.
        if (std::rename(tmp.c_str(), rec.c_str()) != 0) std::remove(tmp.c_str());
    } catch (...) {}
}

// Call this once the part has been deleted, renamed or deliberately kept: without its record, a
// later start no longer deletes it.
void _pending_remove(const std::string& part) noexcept {
    try {
        ::unlink(_pending_rec(part).c_str());
    } catch (...) {}
}

bool _pid_alive(long long pid) {
    if (pid == static_cast<long long>(::getpid())) return true;
    // 0 and negative numbers name process groups, never one process.
    if (pid <= 0 || pid > 0x7fffffff) return false;
    // Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but
    // belongs to another user.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    // A zombie has ended: it only waits for its parent to collect it.
    std::ifstream stat("/proc/" + int_text(pid) + "/stat");
    std::string line;
    // When the state cannot be read the process counts as alive, which keeps its part file.
    if (!std::getline(stat, line)) return true;
    // The command name stands in brackets and may hold ')' or spaces itself, so the search runs
    // from the end: in "42 (a) b) S 1" the last ')' is followed by a space and the state 'S'.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return true;
    const char state = line[close + 2];
    return state != 'Z' && state != 'X';
}

std::vector<std::string> cleanup_stale_parts() noexcept {
    std::vector<std::string> removed;
    std::string dir;
    try {
        dir = _pending_dir();
    } catch (...) {
        return removed;
    }
    DIR* d = ::opendir(dir.c_str());
    if (!d) return removed;
    // Names are gathered first, so that deleting records does not change the folder while it is
    // being read.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);

    for (const std::string& name : names) {
        const std::string rec = dir + "/" + name;
        const auto text = read_small_file(rec);
        // A record that cannot be understood is left in place, and so is the part it may name.
        if (!text || !valid_utf8(*text)) continue;
        const auto lines = record_lines(*text);
        if (lines.size() < 2) continue;
        const auto pid = parse_int(lines[0]);
        if (!pid || _pid_alive(*pid)) continue;
        const std::string& part = lines[1];
        // A record is only trusted for the path whose digest names it.
        if (name != sha1_hex(part) + ".txt") continue;
        // When the path no longer names such a file, for example because the rename succeeded just
        // before the process died, only the record goes.
        if (is_our_part_file(part)) {
            if (::unlink(part.c_str()) != 0) continue;  // kept with its record; the next start tries again
            removed.push_back(part);
        }
        ::unlink(rec.c_str());
    }
    return removed;
}

std::pair<std::string, std::string> _claim_part(const std::string& src, const StampSettings& st,
                                                const std::optional<std::string>& out_path, const OutputNamer& namer) {
    // An empty out_path counts as none given, so the name is then chosen automatically.
    const bool explicit_out = out_path && !out_path->empty();
    const std::string source = absolute_path(src);
    const std::string folder =
        !st.out_dir.empty() ? absolute_path(st.out_dir) : fs::path(source).parent_path().string();
    const std::string make = explicit_out ? fs::path(absolute_path(*out_path)).parent_path().string() : folder;
    std::error_code ec;
    fs::create_directories(make, ec);
    if (ec) throw OSError(ec.value(), "Cannot create the folder " + make + ": " + errno_text(ec.value()), make);
    if (!fs::is_directory(make)) throw OSError(ENOTDIR, "Cannot create the folder " + make + ": Not a directory", make);

    for (;;) {
        const std::string final = explicit_out ? absolute_path(*out_path)
                                  : namer      ? namer(source, folder)
                                               : output_path_for(source, folder);
        if (final == source) throw ValueError("Refusing to write over the original file.");
        if (exists_no_follow(final)) throw FileExists(final, final);
        const std::string part = final + ".part";
        // O_EXCL lets exactly one process create the file, which makes the create the claim
        // itself. The part starts empty, which is why run_job can read size 0 as no output.
        const int fd = ::open(part.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            // Recorded only after the create succeeded: done earlier, a lost claim would overwrite
            // the winner's record with this process's id.
            _pending_add(part);
            return {final, part};
        }
        if (errno != EEXIST) throw os_error(errno, "Cannot create", part);
        // A name given by the caller has no alternative, so a taken part ends the claim; otherwise
        // the loop asks for the next free name.
        if (explicit_out) throw FileExists(part, part);
    }
}

namespace {
// "[Errno 13] Permission denied: 'a' -> 'b'": the number, the system's message, both paths.
OSError rename_error(int err, const std::string& src, const std::string& dst) {
    return OSError(err, "[Errno " + int_text(err) + "] " + errno_text(err) + ": '" + src + "' -> '" + dst + "'", src,
                   dst);
}
}  // namespace

void _rename_noreplace(const std::string& src, const std::string& dst) {
    // The kernel checks and renames in one step, so no other process can take `dst` in between.
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return;
    const int err = errno;
    if (err == EEXIST) throw FileExists(dst + ": " + errno_text(EEXIST), dst);
    // These four codes say that the flag is not supported here, which leads to the hard link
    // below. Others, such as EACCES, are real failures and go to the caller.
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP && err != EOPNOTSUPP) throw rename_error(err, src, dst);
    // This file system cannot rename without replacing: a hard link never replaces.
    if (::link(src.c_str(), dst.c_str()) == 0) {
        ::unlink(src.c_str());
        return;
    }
    if (errno == EEXIST) throw FileExists(dst + ": " + errno_text(EEXIST), dst);
    if (exists_no_follow(dst)) throw FileExists(dst + ": " + errno_text(EEXIST), dst);
    if (::rename(src.c_str(), dst.c_str()) != 0) throw rename_error(errno, src, dst);
}

std::string _rename_with_retry(const std::string& part, const std::string& src, const std::string& final,
                               std::optional<int> tries, const CancelEvent* cancel, const OutputNamer& namer) {
    // Both no value and 0 mean the default of 12 attempts.
    const int attempts = tries && *tries != 0 ? *tries : RENAME_TRIES;
    // Later names stay in the folder of `final`, even when the caller chose it through out_path.
    const std::string folder = fs::path(final).parent_path().string();
    std::string tgt = final;
    double delay = 0.25;
    std::optional<OSError> last;
    for (int i = 0; i < attempts; ++i) {
        if (cancel && cancel->is_set()) throw Cancelled();
        try {
            _rename_noreplace(part, tgt);
            return tgt;
        } catch (const FileExists&) {
            // Tried at once without a wait, though it uses up an attempt. The new name is built
            // from the source's name, not from `final`.
            tgt = namer ? namer(src, folder) : output_path_for(src, folder);
        } catch (const OSError& e) {
            last = e;
            if (wait_cancelled(cancel, delay)) throw Cancelled();
            // The waits run 0.25, 0.5, 1, 2 and then 3 s each, so 12 failures in a row take 27.75
            // s.
            delay = std::min(2 * delay, 3.0);
        }
    }
    // `last` stays empty when each attempt met a taken name; the error then carries EEXIST.
    const std::string why = last ? last->what() : "every free name was taken by another file meanwhile";
    throw OSError(last ? last->error_number() : EEXIST, "Could not rename the finished copy: " + why, part, tgt);
}

void _silent_remove(const std::string& p) noexcept {
    // Gives up silently after 20 tries 150 ms apart, about 3 s in all.
    for (int i = 0; i < 20; ++i) {
        if (!exists_no_follow(p)) return;
        if (::unlink(p.c_str()) == 0 || errno == ENOENT) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
}

}  // namespace dw

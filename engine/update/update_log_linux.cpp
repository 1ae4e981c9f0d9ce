#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "engine/platform/file_access.h"
#include "engine/platform/folders.h"
#include "engine/update/update_log.h"

namespace dw {

namespace {
// One writer at a time: the size test, the move to ".old" and the append of one line
// happen together, so two threads never both move the log or lose a line to the move.
std::mutex LOG_LOCK;

std::string stamp_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!::localtime_r(&now, &local)) return "0000-00-00 00:00:00";
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(buf, n);
}

void append_line(std::string_view msg) {
    const std::string path = data_dir() + "/update.log";
    const FileStatus st = file_status(path, false);
    if (st.kind == FileKind::regular && st.size > UPDATE_LOG_LIMIT) {
        // A failed move loses this line rather than growing the oversized log.
        if (::rename(path.c_str(), (path + ".old").c_str()) != 0) return;
    }
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return;
    std::string line = stamp_now();
    line.append("  ").append(msg).append("\n");
    (void)write_all(fd.get(), line);
}
}  // namespace

void update_log(std::string_view msg) noexcept {
    try {
        const std::lock_guard<std::mutex> lock(LOG_LOCK);
        append_line(msg);
    } catch (...) {
        // A lost log line is never reported.
    }
}

}  // namespace dw

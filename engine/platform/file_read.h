// The first bytes of a file, for the camera-clock readers: they look only at the head
// of a recording, however large it is.
#pragma once

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace dw {

// At most `limit` bytes from the start of the file at `path`, fewer when the file is
// shorter; none when it cannot be opened or read.
inline std::optional<std::string> _read_head(const std::string& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string buf;
    char chunk[65536];
    while (buf.size() < limit) {
        const std::size_t want = limit - buf.size() < sizeof chunk ? limit - buf.size() : sizeof chunk;
        const ssize_t n = ::read(fd, chunk, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        buf.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return buf;
}

// The whole file, or none when it cannot be opened or read.
inline std::optional<std::string> _read_all(const std::string& path) {
    return _read_head(path, static_cast<std::size_t>(-1));
}

}  // namespace dw

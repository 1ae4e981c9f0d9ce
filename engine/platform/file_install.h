// Installing a file that other programs load: a private folder made with its parents,
// a file written under a name of its own and then moved over the target in one step,
// and the facts that tell whether a file changed since it was last checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dw {

// Makes `path` and its missing parents (mode 0700 for the folders it creates); an
// existing folder is fine. Throws OSError.
void make_folders(const std::string& path);

// Removes the file at `path`. Returns 0, or the error number (ENOENT when nothing
// was there).
int remove_file(const std::string& path) noexcept;

// Writes `bytes` to a new file beside `target` whose name is `target` + ".tmp." and
// random characters (created exclusively, so two writers never share it), gives it
// `mode`, flushes it to the disk and renames it over `target` in one step. A reader
// of `target` sees the old file or the whole new one. On failure the temporary file
// is removed and OSError (the system's own text) is thrown.
void install_file(const std::string& target, std::string_view bytes, unsigned mode);

// Size and modification time (nanoseconds since 1970) of a regular file, following
// links; none when it cannot be read or is not a regular file.
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const std::string& path);

// The processor type the system reports (the machine of uname), lower-cased.
std::string machine_type();

}  // namespace dw

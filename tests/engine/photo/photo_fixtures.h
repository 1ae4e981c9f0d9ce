// Photo fixtures made in the test: pictures by ImageMagick's convert (heif-enc for
// HEIC), tags written and read back by exiftool, the oracle of every EXIF test.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/engine/test_util.h"

namespace dwtest {

using Json = nlohmann::json;

inline bool have_tool(const std::string& name) {
    int status = 0;
    shell_output("command -v " + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

// The first of `tools` that is not installed, or "" when all are.
inline std::string missing_tool(std::initializer_list<const char*> tools) {
    for (const char* t : tools)
        if (!have_tool(t)) return t;
    return {};
}

#define PHOTO_TOOLS_OR_SKIP(...)                                                                        \
    do {                                                                                                \
        if (const std::string gone = dwtest::missing_tool({__VA_ARGS__}); !gone.empty())                \
            GTEST_SKIP() << gone << " is not installed (scripts/install-deps.sh installs it); skipped"; \
    } while (0)

// A w x h picture with a colour gradient at `path`, in the format its extension names
// (HEIC through a PNG and heif-enc). True when the file was made.
inline bool make_photo(const std::string& path, int w, int h) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const bool heif = path.ends_with(".heic") || path.ends_with(".heif");
    const std::string target = heif ? path + ".png" : path;
    int status = 0;
    shell_output("convert -size " + size + " gradient:red-blue " + shell_quote(target) + " 2>&1", &status);
    if (status != 0) return false;
    if (heif) {
        shell_output("heif-enc -q 60 -o " + shell_quote(path) + " " + shell_quote(target) + " 2>&1", &status);
        std::remove(target.c_str());
    }
    return status == 0 && std::ifstream(path).good();
}

// exiftool with `args` (already quoted) on the file, in place.
inline bool exiftool_write(const std::string& path, const std::string& args) {
    int status = 0;
    shell_output("exiftool -q -q -overwrite_original " + args + " " + shell_quote(path) + " 2>&1", &status);
    return status == 0;
}

// exiftool's numeric reading of the tags the photo probe uses.
inline Json exiftool_read(const std::string& path) {
    const std::string out = shell_output(
        "exiftool -j -n -DateTimeOriginal -OffsetTimeOriginal -CreateDate -OffsetTimeDigitized -ModifyDate "
        "-OffsetTime -Orientation -ImageWidth -ImageHeight " +
        shell_quote(path) + " 2>/dev/null");
    const Json j = Json::parse(out, nullptr, false);
    return j.is_array() && !j.empty() ? j[0] : Json::object();
}

// The bytes this process has read so far (rchar of /proc/self/io), or -1.
inline std::int64_t bytes_read_by_this_process() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

}  // namespace dwtest

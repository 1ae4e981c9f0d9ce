// Runs the Python zoneinfo reference (tests/engine/time/tz_oracle.py) and reads its lines.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace dwtest {

// The reference's standard output for `args`, with `input` on its standard input;
// `ok` tells whether it ran and exited 0.
inline std::string tz_oracle(const std::string& args, const std::string& input, bool& ok) {
    char dir_template[] = "/tmp/dw_tz_oracle_XXXXXX";
    // Set before anything can fail, so the early return also reports failure.
    ok = false;
    if (!::mkdtemp(dir_template)) return {};
    const std::string dir = dir_template;
    {
        // The block closes the file, so all input is on disk before the command reads it.
        std::ofstream in(dir + "/in.txt", std::ios::binary);
        in << input;
    }
    // PYTHONTZPATH points zoneinfo at the system's database. `args` reaches the shell unquoted and
    // may hold several words.
    const std::string cmd = "PYTHONTZPATH=/usr/share/zoneinfo python3 " DW_SOURCE_DIR
                            "/tests/engine/time/tz_oracle.py " +
                            args + " < " + dir + "/in.txt > " + dir + "/out.txt";
    const int rc = std::system(cmd.c_str());
    std::ifstream out(dir + "/out.txt", std::ios::binary);
    std::stringstream text;
    // The output has to be read before the folder is removed.
    text << out.rdbuf();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    ok = rc == 0;
    return text.str();
}

// Keeps empty parts: n separators give n + 1 parts, so "a,,b" gives "a", "", "b", and an empty
// string gives one empty part.
inline std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out = split(text, '\n');
    // "a\nb\n" splits into "a", "b" and "". Only that last empty part is dropped, so blank lines
    // inside the text stay, and empty text gives no lines.
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

}  // namespace dwtest

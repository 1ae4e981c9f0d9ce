// Small helpers shared by the engine tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace dwtest {

// A private temporary folder removed with the object.
class TempDir {
public:
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "dw_test_XXXXXX").string();
        if (::mkdtemp(templ.data())) path_ = templ;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs a shell command line (test fixtures only) and returns its standard output.
inline std::string shell_output(const std::string& cmd, int* status = nullptr) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        const int rc = ::pclose(p);
        if (status) *status = rc;
    }
    return out;
}

// Switches this test process to a comma-decimal locale (German), compiling it into a
// private folder when the system has none installed. Each test runs in its own
// process under ctest, so the switch stays inside the test. False when impossible.
inline bool use_comma_locale(const TempDir& scratch) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_ALL, name)) return true;
    const std::string cmd = "localedef -i de_DE -f UTF-8 " + (scratch / "de_DE.UTF-8") + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) > 1) return false;  // localedef warns with status 1 and still writes
    ::setenv("LOCPATH", scratch.path().c_str(), 1);
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

}  // namespace dwtest

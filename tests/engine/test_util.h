// Small helpers shared by the engine tests.
#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// Environment changes that last as long as the object (or until restore): every
// variable it sets or removes gets its earlier value, or its absence, back. Tests
// share one process when the test program is run by itself, so nothing a test
// changes may outlive it.
class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(std::initializer_list<std::pair<std::string, std::string>> values) {
        for (const auto& [name, value] : values) set(name, value);
    }
    ~EnvGuard() { restore(); }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }
    // Only brings `name` back at the end, as it is now.
    void keep(const std::string& name) { remember(name); }
    void restore() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
        saved_.clear();
    }

private:
    void remember(const std::string& name) {
        for (const auto& s : saved_)
            if (s.first == name) return;
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Puts the process locale (every category) and LOCPATH back as they were when the
// object was made; for tests that switch to another locale.
class LocaleGuard {
public:
    LocaleGuard() : saved_(std::setlocale(LC_ALL, nullptr)) { env_.keep("LOCPATH"); }
    ~LocaleGuard() {
        env_.restore();
        std::setlocale(LC_ALL, saved_.c_str());
    }
    LocaleGuard(const LocaleGuard&) = delete;
    LocaleGuard& operator=(const LocaleGuard&) = delete;

private:
    std::string saved_;
    EnvGuard env_;
};

// The working folder is `path` while the object lives, then the one of before again.
class CwdGuard {
public:
    explicit CwdGuard(const std::string& path) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~CwdGuard() {
        std::error_code ec;
        std::filesystem::current_path(saved_, ec);
    }
    CwdGuard(const CwdGuard&) = delete;
    CwdGuard& operator=(const CwdGuard&) = delete;

private:
    std::filesystem::path saved_;
};

// The whole content of a file; "" when it cannot be read.
inline std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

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
// private folder when the system has none installed. False when impossible. The
// switch outlives the call: make a LocaleGuard before it.
inline bool use_comma_locale(const TempDir& scratch) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_ALL, name)) return true;
    const std::string cmd = "localedef -i de_DE -f UTF-8 " + (scratch / "de_DE.UTF-8") + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) > 1) return false;  // localedef warns with status 1 and still writes
    ::setenv("LOCPATH", scratch.path().c_str(), 1);
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

// A text single-quoted for a POSIX shell command line.
inline std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// A media clip made by ffmpeg on first request and kept, for the rest of this test
// process, in a private folder removed when the process ends. `name` is the file name,
// `args` the ffmpeg arguments before the output file (as shell words), e.g.
// media_fixture("a.mp4", "-f lavfi -i testsrc=s=160x120:r=25 -t 1 -c:v libx264").
// "" when ffmpeg failed; its messages then go to the test's standard error.
inline std::string media_fixture(const std::string& name, const std::string& args) {
    static TempDir dir;
    static std::map<std::string, std::string> made;
    if (const auto it = made.find(name); it != made.end()) return it->second;
    const std::string out = dir / name;
    int status = 0;
    shell_output("ffmpeg -nostdin -hide_banner -v error -y " + args + " " + shell_quote(out) + " 1>&2", &status);
    return made[name] = status == 0 ? out : std::string();
}

}  // namespace dwtest

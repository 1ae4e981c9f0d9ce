// The stand-in installer in an attempt folder, the "program" it waits for, and the
// waits the hand-over tests need. Every process started here is ended and collected
// before the test ends.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "engine/platform/process.h"
#include "engine/update/installer.h"
#include "tests/engine/test_util.h"
#include "tests/engine/update/test_signer.h"

namespace dwtest {

inline std::string standin_path() { return DW_INSTALLER_STANDIN; }

inline bool eventually(const std::function<bool()>& done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// Collects a child of this process, waiting up to `ms`; true when it had ended.
inline bool reap(pid_t pid, int ms = 5000) {
    return eventually(
        [pid] {
            int status;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            return r == pid || r < 0;
        },
        ms);
}

// An attempt folder holding a copy of the stand-in under the installer's name.
struct StandinAttempt {
    TempDir base;
    std::string dir = base / "u_test";
    std::string installer = dir + "/Date_Weave_Setup_1.3.0.exe";
    std::string iss_log = dir + "/dateweave_iss.log";
    std::string cancel = dir + "/cancel";
    std::string bytes;
    std::string sha;

    StandinAttempt() {
        std::filesystem::create_directory(dir);
        bytes = file_text(standin_path());
        std::ofstream(installer, std::ios::binary) << bytes;
        std::filesystem::permissions(installer, std::filesystem::perms::owner_all);
        sha = sha256_of(bytes);
    }
    std::string log() const { return file_text(iss_log); }
    bool installed() const { return std::filesystem::exists(dir + "/installed.txt"); }
};

// The program the installer waits for: a child that sleeps until released.
struct WaitedProgram {
    explicit WaitedProgram(const dw::PopenOptions& options = {}) : child(dw::_popen({"sleep", "60"}, options)) {}
    dw::ChildPtr child;
    long long pid() const { return child->pid(); }
    void release() {
        if (!child) return;
        child->kill();
        child->wait(5.0);
        dw::_forget(child);
        child.reset();
    }
    ~WaitedProgram() { release(); }
};

}  // namespace dwtest

// Helpers of the self-test tests: a log that keeps its lines, a private temporary
// folder for the runs' work folders, and the test of a photo job that is not built yet.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/selftest/video_selftest.h"
#include "engine/time/localtime.h"
#include "tests/engine/test_util.h"

namespace dwtest {

struct Lines {
    std::vector<std::string> all;
    dw::SelftestLog log() {
        return [this](const std::string& line) { all.push_back(line); };
    }
    bool has(const std::string& line) const { return std::find(all.begin(), all.end(), line) != all.end(); }
    std::size_t count_prefix(const std::string& head) const {
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; }));
    }
    bool any_contains(const std::string& part) const {
        return std::any_of(all.begin(), all.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    std::string text() const {
        std::string out;
        for (const auto& l : all) out += l + "\n";
        return out;
    }
};

// Photo stamping refuses every photo until it is built; the photo self-test then
// logs that refusal for each sample.
inline bool photo_job_not_built(const Lines& lines) { return lines.any_contains("photo stamping is not built yet"); }

// TMPDIR pointed at a private folder for the object's life, so a run's work folders
// can be looked for afterwards.
class PrivateTemp {
public:
    PrivateTemp() { env_.set("TMPDIR", dir_.path()); }
    bool empty() const { return std::filesystem::is_empty(dir_.path()); }
    std::string listing() const {
        std::string out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path()))
            out += e.path().string() + "\n";
        return out;
    }
    const std::string& path() const { return dir_.path(); }

private:
    TempDir dir_;
    EnvGuard env_;
};

// This computer's zone is `tz` for the object's life.
class ZoneGuard {
public:
    explicit ZoneGuard(const std::string& tz) {
        // The development hooks would win over TZ.
        env_.unset("DATEWEAVE_TZ");
        env_.unset("DATEWEAVE_LOCALTIME_PATH");
        env_.set("TZ", tz);
        dw::reset_local_zone();
    }
    ~ZoneGuard() {
        env_.restore();
        dw::reset_local_zone();
    }

private:
    EnvGuard env_;
};

}  // namespace dwtest

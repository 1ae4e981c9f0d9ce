#include "engine/update/pending.h"

#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "engine/base/constants.h"
#include "engine/base/errors.h"
#include "engine/platform/file_access.h"
#include "engine/platform/folders.h"
#include "engine/update/installer.h"
#include "engine/update/update_log.h"

namespace dw {

namespace {
std::string marker_path(const std::optional<std::string>& pending_dir) {
    return (pending_dir ? *pending_dir : data_dir()) + "/" + PENDING_UPDATE_FILE;
}
}  // namespace

bool write_pending(const std::string& version, const std::string& /*iss_log*/, const std::string& installer,
                   const std::optional<std::string>& pending_dir) {
    const std::string folder = absolute_path(installer);
    const std::string parent = folder.substr(0, folder.rfind('/'));
    const std::string attempt = parent.substr(parent.rfind('/') + 1);
    nlohmann::ordered_json j = {{"version", version},
                                {"from", std::string(APP_VERSION)},
                                {"attempt", attempt},
                                {"time", static_cast<long long>(std::time(nullptr))}};
    try {
        write_file(marker_path(pending_dir), j.dump(), WriteMode::replace);
    } catch (const OSError& e) {
        update_log("pending marker NOT written (" + error_line(e) + ")");
        return false;
    }
    return true;
}

void drop_pending(const std::optional<std::string>& pending_dir) noexcept {
    try {
        std::remove(marker_path(pending_dir).c_str());
    } catch (...) {}
}

}  // namespace dw

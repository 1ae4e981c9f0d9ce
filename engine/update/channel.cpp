/*
 * Decides which manifest address the updater uses and answers questions about it. The first call
 * of update_url_in_use stores the choice under a mutex, and update_test_mode compares that stored
 * choice with the built-in address.
 */
#include "engine/update/channel.h"

#include <mutex>
#include <optional>

#include <QString>
#include <QUrl>

#include "engine/platform/folders.h"

namespace dw {

const std::string_view UPDATE_URL_DEFAULT = DW_UPDATE_URL;

namespace {
constexpr const char* LOOPBACK[] = {"127.0.0.1", "localhost", "::1"};

bool loopback_host(std::string_view url_text) {
    const QUrl url(QString::fromUtf8(url_text.data(), static_cast<qsizetype>(url_text.size())), QUrl::StrictMode);
    if (!url.isValid()) return false;
    // The host comes without port or path, and lower case lets it match the list in any spelling.
    const QString host = url.host().toLower();
    for (const char* name : LOOPBACK)
        if (host == QLatin1String(name)) return true;
    return false;
}
}  // namespace

bool _loopback_test_address(std::string_view url) { return !frozen() && loopback_host(url); }

std::string _effective_update_url() {
    const std::string test = dev_env(UPDATE_URL_TEST_ENV);
    if (!test.empty() && loopback_host(test)) return test;
    return std::string(UPDATE_URL_DEFAULT);
}

namespace {
std::mutex URL_LOCK;
std::optional<std::string> URL_IN_USE;
}  // namespace

// The reference points into the stored value, so it must not be kept across _forget_update_url.
const std::string& update_url_in_use() {
    std::lock_guard lock(URL_LOCK);
    if (!URL_IN_USE) URL_IN_USE = _effective_update_url();
    return *URL_IN_USE;
}

void _forget_update_url() {
    std::lock_guard lock(URL_LOCK);
    URL_IN_USE.reset();
}

std::string update_stable_url() {
    const std::string base(UPDATE_URL_DEFAULT);
    const std::size_t slash = base.rfind('/');
    // "a/b.json" gives "a/Date_Weave_Setup.exe"; an address without a slash gets the name appended
    // whole.
    return (slash == std::string::npos ? base : base.substr(0, slash)) + "/Date_Weave_Setup.exe";
}

bool update_test_mode() { return update_url_in_use() != UPDATE_URL_DEFAULT; }

}  // namespace dw

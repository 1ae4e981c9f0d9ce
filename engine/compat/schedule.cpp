// The report's switch, its marker, the rule that says whether it is due, and the
// child's main sequence.
#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/base/numtext.h"
#include "engine/compat/compat.h"
#include "engine/compat/compat_detail.h"
#include "engine/compat/system.h"
#include "engine/platform/file_access.h"
#include "engine/platform/folders.h"

namespace dw::dw_compat {

ChildWaits CHILD_WAITS;

namespace {

constexpr std::size_t MARKER_LIMIT = 65536;
constexpr std::size_t SETTINGS_LIMIT = 1048576;

std::vector<std::string>& command_override() {
    static std::vector<std::string> command;
    return command;
}

bool key_well_formed(std::string_view key) {
    return key.size() == 32 &&
           std::all_of(key.begin(), key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// An endpoint to report to: the development run's loopback endpoint, or the build's
// HTTPS endpoint with its key.
bool endpoint_available() {
    if (!dev_env(COMPAT_URL_TEST_ENV).empty() && _url() != COMPAT_URL) return true;
    return COMPAT_URL.substr(0, 8) == "https://" && COMPAT_URL.size() > 8 && key_well_formed(COMPAT_KEY);
}

// The marker's "tries" as a whole number: 0 when absent, null, false, 0 or not a number.
long long tries_of(const Record& marker) {
    const auto it = marker.find("tries");
    if (it == marker.end()) return 0;
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_number_float()) return static_cast<long long>(it->get<double>());
    return 0;
}

bool member_is_true(const Record& marker, const char* key) {
    const auto it = marker.find(key);
    return it != marker.end() && it->is_boolean() && it->get<bool>();
}

bool marker_version_is(const Record& marker, std::string_view version) {
    const auto it = marker.find("version");
    return it != marker.end() && it->is_string() && it->get<std::string>() == version;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::string settings_file() {
    const std::string hook = dev_env("DATEWEAVE_SETTINGS_INI");
    if (!hook.empty()) return hook;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string base = xdg && *xdg ? std::string(xdg) : home_dir() + "/.config";
    return base + "/Quillbridge/Date Weave.conf";
}

}  // namespace

bool enabled() {
    if (!endpoint_available()) return false;
    try {
        // A computer whose kind the endpoint has confirmed never reports again.
        return !path_taken(data_dir() + "/" + std::string(OFF_FILE));
    } catch (const std::exception&) {
        return false;  // no data folder: no marker, no lock, nowhere to note a stop
    }
}

std::string _marker_path() { return data_dir() + "/" + std::string(MARKER_NAME); }

Record _read_marker() {
    try {
        const auto text = read_head(_marker_path(), MARKER_LIMIT, true);
        if (!text) return Record::object();
        Record value = Record::parse(*text, nullptr, false);
        if (value.is_object()) return value;
    } catch (const std::exception&) {}
    return Record::object();
}

bool _write_marker(const Record& marker) {
    try {
        const std::string path = _marker_path();
        write_file(path + ".tmp", marker.dump(), WriteMode::replace);
        return replace_file(path + ".tmp", path) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

bool due(std::string_view version) {
    if (!enabled()) return false;
    const Record marker = _read_marker();
    if (!marker_version_is(marker, version)) return true;
    const long long tries = tries_of(marker);
    // A report that was taken but whose stamp failed runs once more, so that a one-off
    // failure does not mark the version as broken.
    if (member_is_true(marker, "sent")) return !member_is_true(marker, "ok") && tries < 2;
    return tries < MAX_TRIES;
}

void _override_child_command(std::vector<std::string> command) { command_override() = std::move(command); }

std::vector<std::string> child_command() {
    if (!command_override().empty()) return command_override();
    return {real_path("/proc/self/exe"), "--compat-check"};
}

bool _load_is_quiet(double load, int cpus) {
    const double limit = std::max(1.5, 0.6 * (cpus > 0 ? cpus : 1));
    return load <= limit;
}

bool _wait_until_quiet(int polls, double every) {
    if (!dev_env("DATEWEAVE_COMPAT_IGNORE_LOAD").empty()) return true;
    for (int i = 0; i < polls; ++i) {
        const std::optional<double> load = CHILD_WAITS.load ? CHILD_WAITS.load() : load_average();
        if (!load || _load_is_quiet(*load, cpu_count())) return true;
        if (i + 1 < polls) {
            if (CHILD_WAITS.sleep)
                CHILD_WAITS.sleep(every);
            else
                std::this_thread::sleep_for(std::chrono::duration<double>(every));
        }
    }
    return false;
}

bool _ini_turns_check_off(const std::string& text) {
    std::string section;
    for (const std::string& raw : split_lines(text)) {
        const std::string line(strip(raw));
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = lower(strip(std::string_view(line).substr(1, line.size() - 2)));
            continue;
        }
        if (section != "update") continue;
        const auto eq = line.find('=');
        // A key without "=" has no value to read: it decides nothing.
        if (eq == std::string::npos) continue;
        if (lower(strip(std::string_view(line).substr(0, eq))) != "check_on_start") continue;
        const std::string value = lower(strip(std::string_view(line).substr(eq + 1)));
        return value == "false" || value == "0" || value == "no" || value == "off";
    }
    return false;
}

bool _update_check_off() { return _ini_turns_check_off(_read(settings_file(), SETTINGS_LIMIT)); }

int child_main() {
    try {
        if (!due()) return 0;
        // Held until the child returns: a second child started meanwhile ends at once.
        const UniqueFd lock = try_lock_file(_marker_path() + ".lock");
        if (!lock) return 3;
        if (!due()) return 0;  // another child may have finished meanwhile
        if (!_wait_until_quiet(CHILD_WAITS.quiet_polls, CHILD_WAITS.quiet_every)) return 3;
        if (_update_check_off()) return 3;
        lower_priority(10);

        const Record old = _read_marker();
        const long long tries = marker_version_is(old, APP_VERSION) ? tries_of(old) + 1 : 1;
        Record marker;
        marker["version"] = std::string(APP_VERSION);
        marker["sent"] = false;
        marker["tries"] = tries;
        if (!_write_marker(marker)) return 3;

        const std::optional<bool> wanted = still_wanted();
        if (!wanted) return 1;
        if (!*wanted) return 0;

        const Record result = run_check();
        const bool sent = send(result);
        marker["sent"] = sent;
        marker["ok"] = result.contains("ok") ? result["ok"] : Record(nullptr);
        marker["when"] = local_now_iso();
        (void)_write_marker(marker);
        return sent ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

}  // namespace dw::dw_compat

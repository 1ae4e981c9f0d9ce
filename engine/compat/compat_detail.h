// Internals of the compatibility report, reachable by its tests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/records.h"
#include "engine/compat/compat.h"

namespace dw::dw_compat {

// ---- schedule, marker and child ----

std::string _marker_path();
// The marker's object; an empty object when it is missing, unreadable, not JSON or
// not an object.
Record _read_marker();
// Writes `marker` whole to the marker's ".tmp" file, then renames it over the marker.
bool _write_marker(const Record& marker);
// True as soon as the computer is quiet; false when it stayed busy through all polls.
bool _wait_until_quiet(int polls = 20, double every = 30.0);
// Whether a 1-minute load average counts as quiet on `cpus` logical processors
// (0: unknown).
bool _load_is_quiet(double load, int cpus);
// True when the settings file turns the update check at start off.
bool _update_check_off();
// The same test on the text of a settings file.
bool _ini_turns_check_off(const std::string& text);

// What the child's long waits do; tests make them short.
struct ChildWaits {
    int quiet_polls = 20;
    double quiet_every = 30.0;
    std::function<void(double seconds)> sleep;    // unset: really sleep
    std::function<std::optional<double>()> load;  // unset: the system's load average
};
extern ChildWaits CHILD_WAITS;

// Test seam: the command child_command gives while not empty.
void _override_child_command(std::vector<std::string> command);

// ---- check run ----

// What a test may make smaller than the real check (the clip's length and the
// stamping limit); everything else is fixed.
struct CheckParams {
    int clip_seconds = CLIP_SECONDS;
    double stamp_timeout_s = STAMP_TIMEOUT_S;
};
extern CheckParams CHECK_PARAMS;

// The system files the description reads.
struct SystemFiles {
    std::string os_release = "/etc/os-release";
    std::string meminfo = "/proc/meminfo";
    std::string cpuinfo = "/proc/cpuinfo";
    std::string cros_milestone = "/dev/.cros_milestone";
    std::string cros_containers = "/opt/google/cros-containers";
};
Record _environment_from(const SystemFiles& files);

// The redacted form of `text`: the work folder, home folders, ChromeOS shared folders,
// other users' and removable folders, the user's and the computer's names; its last
// 600 characters.
std::string _clean(const std::string& text, const std::string& work = {});
// The user and computer names to hide, longest first.
std::vector<std::string> _private_names();
// At most `limit` characters from the start of a text file, invalid UTF-8 replaced;
// "" when it cannot be read.
std::string _read(const std::string& path, std::size_t limit = 4096);
// The copy's problems against the clip: size, duration, sound.
std::vector<std::string> _copy_problems(const MediaInfo& copy, const MediaInfo& clip);

// ---- transport ----

// Network time-out of one request in milliseconds (tests make it short).
extern int POST_TIMEOUT_MS;
inline constexpr std::size_t REPLY_LIMIT = 4096;
inline constexpr const char* CHECK_USER_AGENT = "DateWeave-Check/1";

// The address to post to: the development hook when it names plain HTTP on the
// loopback host, else COMPAT_URL.
std::string _url();
// The reply object of one request with `payload` after the key, or none.
std::optional<Record> _post(const Record& payload);
// The exchange itself: nothing is sent to an address that is not HTTPS unless
// `plain_allowed`.
std::optional<Record> _post_to(const std::string& url, bool plain_allowed, const Record& payload);
// Creates the empty off file in the data folder; failures are ignored.
void _stop_for_good();
// Whether a reply member counts as set: present, and neither false, null, zero nor empty.
bool _is_set(const Record& reply, const char* member);

}  // namespace dw::dw_compat

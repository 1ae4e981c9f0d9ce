// The compatibility report: once per program version a detached, low-priority child
// of the program ("--compat-check") stamps a built-in test clip with the real engine,
// times it, and sends the result, with a short description of the computer, to the
// maker's endpoint. It never touches the user's own files.
//
// The whole report sits behind one switch, `enabled`. It is off unless the build names
// an HTTPS endpoint and its access key (DW_COMPAT_URL, DW_COMPAT_KEY, both empty by
// default), or a development run points DATEWEAVE_COMPAT_URL_TEST at a loopback
// endpoint; a computer whose endpoint answered "stop" keeps it off for good. With the
// switch off nothing here reads or writes a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/base/constants.h"

namespace dw::dw_compat {

using Record = nlohmann::ordered_json;

// ---- schedule, marker and child -------------------------------------------------------

inline constexpr std::string_view MARKER_NAME = "compat_check.json";
inline constexpr std::string_view OFF_FILE = "no_compat_check";
// Attempts of one version while none of its reports was acknowledged.
inline constexpr int MAX_TRIES = 3;

// The switch.
bool enabled();
// Whether the report for `version` is due (the marker's rules); false while the
// switch is off.
bool due(std::string_view version = APP_VERSION);
// The command line that starts the child: this program's executable, "--compat-check".
std::vector<std::string> child_command();
// The child's whole work; its exit status: 0 sent or nothing to do, 1 not sent (tried
// again at a later start), 3 skipped this time (busy computer, another check running,
// the update check at start turned off, marker not writable).
int child_main();

// ---- check run -------------------------------------------------------------------------

inline constexpr int CLIP_SECONDS = 10;
inline constexpr double STAMP_TIMEOUT_S = 300;

// Stamps the test clip and returns the result record ("version", "ok", "stage",
// "error", the computer's description, timings, encoders, warnings). Never throws.
Record run_check();
// The description of this computer that the result carries.
Record environment();

// ---- transport ---------------------------------------------------------------------------

inline constexpr std::string_view COMPAT_URL_TEST_ENV = "DATEWEAVE_COMPAT_URL_TEST";
// The endpoint and its access key, settings of the build ("" when the build has none).
extern const std::string_view COMPAT_URL;
extern const std::string_view COMPAT_KEY;

// Asks the endpoint whether a report from this kind of processor is still wanted:
// true, false (already confirmed; the off file was created) or none (no usable answer).
std::optional<bool> still_wanted();
// Sends the result record; true when the endpoint took it.
bool send(const Record& result);

}  // namespace dw::dw_compat

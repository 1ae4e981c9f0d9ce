// Where the updater fetches its manifest: the update server, or in a development run
// a test server on this computer.
#pragma once

#include <string>
#include <string_view>

namespace dw {

// The manifest's address on the update server, a setting of the build
// (DW_UPDATE_URL). The server is reached over HTTPS with the client's certificate
// checks; plain HTTP is only for a loopback test server.
extern const std::string_view UPDATE_URL_DEFAULT;
// The full installer beside the manifest on the update server, quoted for a manual
// install: UPDATE_URL_DEFAULT with its last part replaced by "Date_Weave_Setup.exe".
std::string update_stable_url();
// Development runs: the test manifest address, honoured only on a loopback host.
inline constexpr std::string_view UPDATE_URL_TEST_ENV = "DATEWEAVE_UPDATE_URL_TEST";
// Development runs in test mode: "1" installs an offered update without asking.
inline constexpr std::string_view UPDATE_TEST_AUTOINSTALL_ENV = "DATEWEAVE_UPDATE_TEST_AUTOINSTALL";

// The manifest address to use: the test address of a development run when its host is
// a loopback name (any case, any port or path), else UPDATE_URL_DEFAULT.
std::string _effective_update_url();

// The manifest address in use, chosen once (by _effective_update_url) at first use
// and fixed for the rest of the run.
const std::string& update_url_in_use();
// Forgets the address chosen, so the next use chooses again (tests only: a run keeps
// its address).
void _forget_update_url();

// True when the address in use is not UPDATE_URL_DEFAULT: a development run pointed
// the updater at a test server.
bool update_test_mode();

// True in a development run for an address whose host is a loopback name
// ("127.0.0.1", "localhost", "::1" in any case); the only addresses fetched over
// plain HTTP.
bool _loopback_test_address(std::string_view url);

}  // namespace dw

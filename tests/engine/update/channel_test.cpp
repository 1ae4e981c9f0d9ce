/*
 * Checks which address the update uses: the built-in one, or in a development run the address in
 * DATEWEAVE_UPDATE_URL_TEST if its host is this computer. _effective_update_url works from the
 * variable's present value, while update_url_in_use keeps its first choice until
 * _forget_update_url drops it. The released state is tried in a child process, so it does not
 * reach the other tests.
 */
#include "engine/update/channel.h"
#include "tests/engine/test_util.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "engine/platform/folders.h"

namespace {

const std::string DEFAULT(dw::UPDATE_URL_DEFAULT);

// Leaves the variable set afterwards; the next call overwrites it.
std::string effective_with(const char* value) {
    ::setenv("DATEWEAVE_UPDATE_URL_TEST", value, 1);
    return dw::_effective_update_url();
}

TEST(UpdateChannel, DefaultIsHttpsOnItsServer) {
    EXPECT_EQ(DEFAULT.rfind("https://", 0), 0u);
    EXPECT_NE(DEFAULT.find("/dateweave/update.json"), std::string::npos);
}

TEST(UpdateChannel, TestAddressOnlyOnLoopback) {
    // Spaces around the address are trimmed and the case of the host does not matter. The host has
    // to match as a whole: localhost.example.com only begins like an accepted one. An unclosed
    // bracket or an empty value falls back to the default.
    const std::pair<const char*, std::string> cases[] = {
        {"http://127.0.0.1:8123/u.json", "http://127.0.0.1:8123/u.json"},
        {"  http://LocalHost/x/y.json ", "http://LocalHost/x/y.json"},
        {"https://[::1]:9/u", "https://[::1]:9/u"},
        {"http://127.0.0.2/u.json", DEFAULT},
        {"http://example.com/u.json", DEFAULT},
        {"http://localhost.example.com/u.json", DEFAULT},
        {"http://[::1/u", DEFAULT},
        {"", DEFAULT},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(effective_with(value), expected) << value;

    EXPECT_TRUE(dw::_loopback_test_address("http://127.0.0.1:5/x"));
    EXPECT_FALSE(dw::_loopback_test_address(DEFAULT));
}

TEST(UpdateChannel, ChosenOnceAndTestModeFollowsIt) {
    // Earlier tests of this process may have chosen an address already.
    dw::_forget_update_url();
    dwtest::EnvGuard env{{"DATEWEAVE_UPDATE_URL_TEST", "http://localhost:1/u.json"}};
    EXPECT_EQ(dw::update_url_in_use(), "http://localhost:1/u.json");
    EXPECT_TRUE(dw::update_test_mode());
    env.set("DATEWEAVE_UPDATE_URL_TEST", "http://localhost:2/u.json");
    // The variable now says port 2, but the choice made at the first call stays.
    EXPECT_EQ(dw::update_url_in_use(), "http://localhost:1/u.json");
    // Drops the port 1 address so that a later test in this process does not inherit it.
    dw::_forget_update_url();
}

TEST(UpdateChannel, ReleasedProgramIgnoresTheHook) {
    EXPECT_EXIT(
        {
            ::setenv("DATEWEAVE_UPDATE_URL_TEST", "http://127.0.0.1:8123/u.json", 1);
            dw::_forget_update_url();
            dw::mark_released();
            const bool ok = dw::update_url_in_use() == DEFAULT && !dw::update_test_mode() &&
                            !dw::_loopback_test_address("http://127.0.0.1:8123/u.json");
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

// The scratch world of one compatibility test: a private data folder, home and
// settings file, the development hooks that switch the report on against a loopback
// endpoint, and the short waits of a test. Everything is put back when it goes.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/compat/compat.h"
#include "engine/compat/compat_detail.h"
#include "tests/engine/compat/endpoint.h"
#include "tests/engine/test_util.h"

namespace dwtest {

struct CompatWorld : ::testing::Test {
    TempDir dir;
    EnvGuard env;
    Endpoint endpoint;
    const dw::dw_compat::CheckParams saved_params = dw::dw_compat::CHECK_PARAMS;
    const int saved_timeout = dw::dw_compat::POST_TIMEOUT_MS;

    void SetUp() override {
        for (const char* sub : {"local", "home", "config", "tmp"}) std::filesystem::create_directories(dir / sub);
        env.set("LOCALAPPDATA", dir / "local");
        env.set("HOME", dir / "home");
        env.set("XDG_CONFIG_HOME", dir / "config");
        env.set("TMPDIR", dir / "tmp");
        env.set("DATEWEAVE_SETTINGS_INI", dir / "settings.ini");
        env.set(std::string(dw::dw_compat::COMPAT_URL_TEST_ENV), endpoint.url());
        env.set("DATEWEAVE_COMPAT_IGNORE_LOAD", "1");
        dw::dw_compat::CHECK_PARAMS.clip_seconds = 1;
    }
    void TearDown() override {
        env.restore();
        dw::dw_compat::CHECK_PARAMS = saved_params;
        dw::dw_compat::POST_TIMEOUT_MS = saved_timeout;
        dw::dw_compat::CHILD_WAITS = {};
    }
    std::string data() const { return dir / "local/DateWeave"; }
    std::string marker_text() const {
        std::ifstream in(data() + "/compat_check.json");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write_marker(const std::string& text) const {
        std::filesystem::create_directories(data());
        std::ofstream(data() + "/compat_check.json") << text;
    }
    bool off_file() const { return std::filesystem::exists(data() + "/no_compat_check"); }
};

}  // namespace dwtest

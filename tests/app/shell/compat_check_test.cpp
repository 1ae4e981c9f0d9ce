// The "--compat-check" command of the real program: off by default without touching a
// file; switched on against a loopback endpoint, one whole report that sends nothing
// about the user beyond the description of the computer.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/base/constants.h"
#include "engine/base/numtext.h"
#include "engine/compat/compat.h"
#include "engine/compat/system.h"
#include "engine/platform/file_access.h"
#include "tests/app/app_test_util.h"
#include "tests/engine/compat/endpoint.h"

namespace {

using dwtest::run_program;

// Private folders for one run of the program, and the environment that points it there.
struct Scratch {
    dwtest::TempDir dir;
    std::map<std::string, std::string> env;
    // Makes the folders first, then builds the environment from their paths. The map goes only to
    // the child, so this process keeps its own variables.
    Scratch() {
        for (const char* sub : {"home", "config", "data", "local", "tmp", "cache"})
            std::filesystem::create_directories(dir / sub);
        env = {{"HOME", dir / "home"},
               {"XDG_CONFIG_HOME", dir / "config"},
               {"XDG_DATA_HOME", dir / "data"},
               {"XDG_CACHE_HOME", dir / "cache"},
               {"LOCALAPPDATA", dir / "local"},
               {"TMPDIR", dir / "tmp"},
               // No GUI object may be made: creating one would abort the run.
               {"QT_QPA_PLATFORM", "no-such-platform"}};
    }
    // Lists files at any depth and leaves folders out, since the constructor itself makes six; a
    // run that wrote nothing gives an empty list.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
            if (!e.is_directory()) out.push_back(e.path().string());
        return out;
    }
};

// Removed from the child's environment so that it finds no display server; the full report must
// then say "none" for its display.
const std::vector<std::string> NO_DISPLAY = {"DISPLAY", "WAYLAND_DISPLAY"};

// Three cases must all stay silent: no hook, plain http to a host that is not loopback, and https
// on loopback.
TEST(CompatCheckCommand, OffByDefaultItEndsAtOnceAndWritesNothing) {
    for (const std::string hook : {"", "http://example.org:80/api/dw/check.php", "https://127.0.0.1:1/x"}) {
        SCOPED_TRACE(hook);
        Scratch s;
        auto env = s.env;
        // The empty case leaves the variable out altogether instead of setting it to an empty
        // text.
        if (!hook.empty()) env["DATEWEAVE_COMPAT_URL_TEST"] = hook;
        env["DATEWEAVE_COMPAT_IGNORE_LOAD"] = "1";
        const auto run = run_program({DW_APP_PATH, "--compat-check"}, env, NO_DISPLAY);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(s.files(), std::vector<std::string>{});
        // files() would not show a newly made empty folder, so this also checks that no subfolder
        // appeared.
        EXPECT_TRUE(std::filesystem::is_empty(s.dir / "local"));
    }
}

TEST(CompatCheckCommand, AWholeReportSendsOnlyTheListedFacts) {
    Scratch s;
    dwtest::Endpoint endpoint;
    // One reply for each expected request, in order: first the question whether to report, then
    // the report.
    endpoint.script({{200, R"({"ok":true})"}, {200, R"({"ok":true,"thanks":1})"}});
    auto env = s.env;
    env["DATEWEAVE_COMPAT_URL_TEST"] = endpoint.url();
    env["DATEWEAVE_COMPAT_IGNORE_LOAD"] = "1";
    // Invented names, planted so that a leak of either variable can be found in the body below.
    env["USER"] = "zedprivateuser";
    env["LOGNAME"] = "zedlogin";
    // A whole report takes longer than a refused one, so the limit is 180 s instead of the default
    // 30.
    const auto run = run_program({DW_APP_PATH, "--compat-check"}, env, NO_DISPLAY, 180);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");

    const auto reqs = endpoint.requests();
    // Fatal, because the code below indexes both requests.
    ASSERT_EQ(reqs.size(), 2u);
    for (const auto& r : reqs) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("user-agent"), "DateWeave-Check/1");
        EXPECT_EQ(r.header("content-type"), "application/json");
    }
    // ordered_json keeps insertion order. The body is compared as text, and a plain json object
    // would sort "ask" before "key".
    nlohmann::ordered_json ask;
    ask["key"] = std::string(dw::dw_compat::COMPAT_KEY);
    ask["ask"] = dw::first_chars(dw::dw_compat::machine_name(), 20);
    EXPECT_EQ(reqs[0].body, ask.dump());

    const auto body = nlohmann::ordered_json::parse(reqs[1].body);
    std::vector<std::string> top;
    for (auto it = body.begin(); it != body.end(); ++it) top.push_back(it.key());
    EXPECT_EQ(top, (std::vector<std::string>{"key", "check"}));
    const auto& check = body["check"];
    std::vector<std::string> members;
    for (auto it = check.begin(); it != check.end(); ++it) members.push_back(it.key());
    // Compares names and order exactly, so a member added to the report fails here until it is
    // listed.
    EXPECT_EQ(members, (std::vector<std::string>{"version",      "ok",          "stage",       "error",
                                                 "arch",         "cores",       "cpu",         "memory_mb",
                                                 "os",           "kernel",      "chromeos",    "chromeos_milestone",
                                                 "display",      "openh264",    "load_before", "ffmpeg",
                                                 "encoder",      "make_clip_s", "stamp_s",     "speed_x_realtime",
                                                 "used_encoder", "warnings"}));
    EXPECT_EQ(check["stage"], "done") << check.dump();
    EXPECT_EQ(check["ok"], true) << check.dump();
    EXPECT_EQ(check["error"], "");
    EXPECT_EQ(check["display"], "none");

    // Beyond the computer's own description (sent as the system names it), nothing
    // names the user, this computer, a folder or a file.
    auto free_text = check;
    // Erased from the copy only; `check` still holds them for the last search below.
    for (const char* raw : {"arch", "cpu", "os", "kernel"}) free_text.erase(raw);
    const std::string sent = free_text.dump();
    std::vector<std::string> secrets = {"zedprivateuser", "zedlogin",      s.dir.path(), "dateweave_check_",
                                        "check_src",      "check_stamped", "/home/",     "/tmp"};
    // A name such as "pc7.lan" is cut to "pc7"; without a dot, find gives npos and the whole name
    // stays. Names under three characters are skipped, as they could match ordinary text by
    // chance.
    const std::string host = dw::host_name().substr(0, dw::host_name().find('.'));
    if (host.size() >= 3) secrets.push_back(host);
    const std::string login = dw::user_name();
    if (login.size() >= 3 && login != "root") secrets.push_back(login);
    for (const std::string& secret : secrets)
        EXPECT_EQ(sent.find(secret), std::string::npos) << secret << " in " << sent;
    // These texts were left out of the search above, but must still not hold the planted names,
    // which both start with "zed".
    for (const char* raw : {"cpu", "os", "kernel"})
        EXPECT_EQ(check[raw].get<std::string>().find("zed"), std::string::npos);

    // The marker records the acknowledged, working report; the next start does nothing.
    std::ifstream in(s.dir / "local/DateWeave/compat_check.json");
    std::stringstream marker;
    marker << in.rdbuf();
    // regex_match has to cover the whole file, so an extra member or a trailing newline fails too.
    const std::regex expected(
        R"(\{"version":"[0-9.]+","sent":true,"tries":1,"ok":true,"when":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d"\})");
    EXPECT_TRUE(std::regex_match(marker.str(), expected)) << marker.str();
    std::vector<std::string> left;
    // Unlike files(), this also lists folders, so a work folder left behind is noticed even when
    // empty.
    for (const auto& e : std::filesystem::directory_iterator(s.dir / "tmp")) left.push_back(e.path().string());
    EXPECT_EQ(left, std::vector<std::string>{});

    // Same folders and environment as the first run, so the marker is found and the request count
    // stays at 2.
    const auto again = run_program({DW_APP_PATH, "--compat-check"}, env, NO_DISPLAY);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(endpoint.requests().size(), 2u);
}

}  // namespace

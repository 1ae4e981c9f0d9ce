// The switch, the marker and its due rule, the lock, the wait for a quiet computer,
// the update-check setting and the child's exit statuses.
#include <filesystem>
#include <regex>

#include <QSettings>

#include "engine/compat/system.h"
#include "engine/ffmpeg/tools.h"
#include "tests/engine/compat/compat_test_util.h"

namespace {

namespace compat = dw::dw_compat;
using dwtest::CompatWorld;
using dwtest::Endpoint;
using Compat = CompatWorld;

bool empty_tree(const std::string& path) { return std::filesystem::is_empty(path); }

TEST_F(Compat, SwitchedOffItTouchesNothing) {
    // No endpoint in this build: without a loopback hook (or with one that names
    // another host or HTTPS) nothing is due and the child ends at once.
    for (const std::string hook : {"", "http://example.org:8080/x", "https://127.0.0.1:1/x",
                                   "http://127.0.0.1.example.org/", "http://localhostx/", "ftp://127.0.0.1/"}) {
        SCOPED_TRACE(hook);
        env.set(std::string(compat::COMPAT_URL_TEST_ENV), hook);
        EXPECT_FALSE(compat::enabled());
        EXPECT_FALSE(compat::due());
        EXPECT_FALSE(compat::due("0.0.1"));
        EXPECT_EQ(compat::child_main(), 0);
        EXPECT_TRUE(empty_tree(dir / "local")) << "the data folder was created";
    }
    EXPECT_TRUE(endpoint.requests().empty());
}

TEST_F(Compat, TheMarkerDecidesWhetherTheReportIsDueAndCountsTries) {
    // The endpoint gives no usable answer to the ask, so an attempt leaves its first
    // marker write behind: the next try's number.
    endpoint.script({{200, R"({"ok":false})"}});
    const std::string v = std::string(dw::APP_VERSION);
    const struct {
        const char* marker;  // nullptr: no marker file
        bool due;
        int next_tries;
    } cases[] = {
        {nullptr, true, 1},
        {"{not json", true, 1},
        {"[1,2]", true, 1},
        {R"({"version":"0.9.0","sent":true,"tries":3,"ok":true})", true, 1},
        {R"({"version":"@","sent":false,"tries":2})", true, 3},
        {R"({"version":"@","sent":false,"tries":3})", false, 0},
        {R"({"version":"@","sent":false})", true, 1},
        {R"({"version":"@","sent":false,"tries":null})", true, 1},
        {R"({"version":"@","sent":false,"tries":"two"})", true, 1},
        {R"({"version":"@","sent":true,"tries":1,"ok":false})", true, 2},
        {R"({"version":"@","sent":true,"tries":1,"ok":null})", true, 2},
        {R"({"version":"@","sent":true,"tries":2,"ok":false})", false, 0},
        {R"({"version":"@","sent":true,"tries":0,"ok":true})", false, 0},
        {R"({"version":"@","sent":true,"tries":9,"ok":true})", false, 0},
    };
    for (const auto& c : cases) {
        std::string text = c.marker ? c.marker : "";
        text = std::regex_replace(text, std::regex("@"), v);
        SCOPED_TRACE(text);
        std::filesystem::remove(data() + "/compat_check.json");
        if (c.marker) write_marker(text);
        EXPECT_EQ(compat::due(), c.due);
        const std::size_t asked = endpoint.requests().size();
        const int status = compat::child_main();
        if (c.due) {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(marker_text(),
                      R"({"version":")" + v + R"(","sent":false,"tries":)" + std::to_string(c.next_tries) + "}");
            EXPECT_EQ(endpoint.requests().size(), asked + 1);
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(marker_text(), text) << "a report that is not due changes nothing";
            EXPECT_EQ(endpoint.requests().size(), asked);
        }
    }
    // Another version is due whatever this one's marker says.
    write_marker(R"({"version":")" + v + R"(","sent":true,"tries":1,"ok":true})");
    EXPECT_FALSE(compat::due());
    EXPECT_TRUE(compat::due("9.9.9"));
}

TEST_F(Compat, MarkerWritesReplaceTheWholeObjectAtOnce) {
    write_marker(R"({"version":"1","sent":true,"tries":2,"ok":true,"when":"x","extra":1})");
    compat::Record m;
    m["version"] = "2";
    m["sent"] = false;
    m["tries"] = 1;
    ASSERT_TRUE(compat::_write_marker(m));
    EXPECT_EQ(marker_text(), R"({"version":"2","sent":false,"tries":1})");
    EXPECT_FALSE(std::filesystem::exists(data() + "/compat_check.json.tmp"));
    EXPECT_EQ(compat::_read_marker(), m);
    // A folder in the way of the temporary file: the write fails and the marker stays.
    std::filesystem::create_directory(data() + "/compat_check.json.tmp");
    m["tries"] = 2;
    EXPECT_FALSE(compat::_write_marker(m));
    EXPECT_EQ(marker_text(), R"({"version":"2","sent":false,"tries":1})");
}

TEST_F(Compat, ASecondChildEndsAtOnceWhileTheLockIsHeld) {
    std::filesystem::create_directories(data());
    dw::UniqueFd held = compat::try_lock_file(data() + "/compat_check.json.lock");
    ASSERT_TRUE(held);
    EXPECT_EQ(compat::child_main(), 3);
    EXPECT_FALSE(std::filesystem::exists(data() + "/compat_check.json"));
    EXPECT_TRUE(endpoint.requests().empty());
    // The lock, not the file, counts: once it is released the child runs.
    endpoint.script({{200, R"({"ok":false})"}});
    held.reset();
    EXPECT_EQ(compat::child_main(), 1);
    EXPECT_TRUE(std::filesystem::exists(data() + "/compat_check.json.lock"));
}

TEST(CompatQuiet, TheLoadLimitFollowsTheProcessors) {
    const struct {
        double load;
        int cpus;
        bool quiet;
    } cases[] = {{2.3, 4, true}, {2.4, 4, true},  {2.5, 4, false}, {1.5, 1, true},  {1.6, 1, false},
                 {1.5, 0, true}, {1.6, 0, false}, {9.6, 16, true}, {9.7, 16, false}};
    for (const auto& c : cases) EXPECT_EQ(compat::_load_is_quiet(c.load, c.cpus), c.quiet) << c.load << " " << c.cpus;
}

TEST_F(Compat, TheChildWaitsForAQuietComputer) {
    env.unset("DATEWEAVE_COMPAT_IGNORE_LOAD");
    std::vector<double> slept;
    int polls = 0;
    compat::CHILD_WAITS.sleep = [&](double s) { slept.push_back(s); };
    compat::CHILD_WAITS.load = [&]() -> std::optional<double> {
        ++polls;
        return 1000.0;
    };
    EXPECT_FALSE(compat::_wait_until_quiet());
    EXPECT_EQ(polls, 20);
    EXPECT_EQ(slept, std::vector<double>(19, 30.0));  // at most 9.5 minutes

    // Busy at first, then quiet; a load that cannot be read counts as quiet.
    polls = 0;
    compat::CHILD_WAITS.load = [&]() -> std::optional<double> { return ++polls < 3 ? 1000.0 : 0.1; };
    EXPECT_TRUE(compat::_wait_until_quiet());
    EXPECT_EQ(polls, 3);
    compat::CHILD_WAITS.load = []() -> std::optional<double> { return std::nullopt; };
    EXPECT_TRUE(compat::_wait_until_quiet(1, 0));

    // A busy computer skips this attempt before the marker is touched.
    compat::CHILD_WAITS.load = []() -> std::optional<double> { return 1000.0; };
    EXPECT_EQ(compat::child_main(), 3);
    EXPECT_FALSE(std::filesystem::exists(data() + "/compat_check.json"));
    EXPECT_TRUE(endpoint.requests().empty());

    // The development hook skips the wait.
    env.set("DATEWEAVE_COMPAT_IGNORE_LOAD", "1");
    polls = 0;
    EXPECT_TRUE(compat::_wait_until_quiet());
    EXPECT_EQ(polls, 0);
}

TEST(CompatSettings, TheUpdateCheckSettingIsReadFromTheIniText) {
    const struct {
        const char* text;
        bool off;
    } cases[] = {
        {"[update]\ncheck_on_start=false\n", true},
        {"[Update]\r\nCheck_On_Start = No\r\n", true},
        {"  [ UPDATE ]  \n  check_on_start =  OFF \n", true},
        {"[update]\ncheck_on_start=0\n", true},
        {"[update]\ncheck_on_start=true\n", false},
        {"[update]\ncheck_on_start=\n", false},
        {"[General]\ncheck_on_start=false\n", false},
        {"check_on_start=false\n", false},
        {"[update]\ncheck_on_start\ncheck_on_start=false\n", true},       // a key without "=" decides nothing
        {"[update]\ncheck_on_start=yes\ncheck_on_start=false\n", false},  // the first line decides
        {"[update]\nhighest_seen=1.2.0\n[stamp]\ncheck_on_start=false\n", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(compat::_ini_turns_check_off(c.text), c.off) << c.text;
}

TEST_F(Compat, TheSettingsFileOfTheWindowTurnsTheReportOff) {
    // The file as the window's settings store writes it.
    {
        QSettings s(QString::fromStdString(dir / "settings.ini"), QSettings::IniFormat);
        s.setValue("update/check_on_start", false);
        s.setValue("stamp", "{\"a\": 1}");
    }
    EXPECT_TRUE(compat::_update_check_off());
    EXPECT_EQ(compat::child_main(), 3);
    EXPECT_FALSE(std::filesystem::exists(data() + "/compat_check.json"));
    EXPECT_TRUE(endpoint.requests().empty());
    {
        QSettings s(QString::fromStdString(dir / "settings.ini"), QSettings::IniFormat);
        s.setValue("update/check_on_start", true);
    }
    EXPECT_FALSE(compat::_update_check_off());

    // Without the development hook: the XDG configuration folder, else ~/.config.
    env.set("DATEWEAVE_SETTINGS_INI", "");
    EXPECT_FALSE(compat::_update_check_off());  // missing: the check counts as on
    std::filesystem::create_directories(dir / "config/Quillbridge");
    std::ofstream(dir / "config/Quillbridge/Date Weave.conf") << "[update]\ncheck_on_start=false\n";
    EXPECT_TRUE(compat::_update_check_off());
    env.unset("XDG_CONFIG_HOME");
    EXPECT_FALSE(compat::_update_check_off());
    std::filesystem::create_directories(dir / "home/.config/Quillbridge");
    std::ofstream(dir / "home/.config/Quillbridge/Date Weave.conf") << "[update]\ncheck_on_start=off\n";
    EXPECT_TRUE(compat::_update_check_off());
}

TEST_F(Compat, AnUnreachableEndpointCountsTheTryAndEndsWithOne) {
    {
        Endpoint gone;  // a port that was just closed
        env.set(std::string(compat::COMPAT_URL_TEST_ENV), gone.url());
    }
    EXPECT_EQ(compat::child_main(), 1);
    EXPECT_EQ(marker_text(), R"({"version":")" + std::string(dw::APP_VERSION) + R"(","sent":false,"tries":1})");
    EXPECT_EQ(compat::child_main(), 1);
    EXPECT_EQ(compat::child_main(), 1);
    EXPECT_NE(marker_text().find("\"tries\":3"), std::string::npos);
    EXPECT_FALSE(compat::due());  // three tries without an answer
    EXPECT_EQ(compat::child_main(), 0);
}

TEST_F(Compat, AStopAnswerEndsTheReportForGood) {
    endpoint.script({{200, R"({"ok":true,"stop":true})"}});
    EXPECT_EQ(compat::child_main(), 0);
    EXPECT_TRUE(off_file());
    EXPECT_EQ(endpoint.requests().size(), 1u);  // asked, nothing run or sent
    EXPECT_FALSE(compat::enabled());
    EXPECT_FALSE(compat::due("9.9.9"));  // not even for a later version
    EXPECT_EQ(compat::child_main(), 0);
    EXPECT_EQ(endpoint.requests().size(), 1u);
}

TEST_F(Compat, AFailedCheckIsSentAndTriedOnceMore) {
    // No FFmpeg at all: the check ends at its "tools" stage at once, and its record is
    // still sent.
    dwtest::TempDir nothing;
    env.set("DATEWEAVE_FFMPEG_DIR", nothing.path());
    env.set("PATH", nothing.path());
    dw::TOOLS.clear();
    endpoint.script({{200, R"({"ok":true})"}});
    EXPECT_EQ(compat::child_main(), 0);
    const std::string v = std::string(dw::APP_VERSION);
    const std::regex first(R"(\{"version":")" + std::regex_replace(v, std::regex("\\."), "\\.") +
                           R"(","sent":true,"tries":1,"ok":false,"when":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d"\})");
    EXPECT_TRUE(std::regex_match(marker_text(), first)) << marker_text();
    EXPECT_TRUE(compat::due());  // a failed stamp is run once more
    EXPECT_EQ(compat::child_main(), 0);
    EXPECT_NE(marker_text().find("\"tries\":2,\"ok\":false"), std::string::npos) << marker_text();
    EXPECT_FALSE(compat::due());
    EXPECT_EQ(endpoint.requests().size(), 4u);

    // A check the endpoint did not take: not sent, so due again while tries are below 3.
    std::filesystem::remove(data() + "/compat_check.json");
    endpoint.script({{200, R"({"ok":true})"}, {500, R"({"ok":true})"}});
    EXPECT_EQ(compat::child_main(), 1);
    EXPECT_NE(marker_text().find("\"sent\":false,\"tries\":1,\"ok\":false"), std::string::npos) << marker_text();
    EXPECT_TRUE(compat::due());
    env.restore();
    dw::TOOLS.clear();
}

}  // namespace

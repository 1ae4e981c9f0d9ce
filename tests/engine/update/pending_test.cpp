// The pending-update marker: its exact form, and what the next start makes of it
// (and of "--update-failed") — the message, the marker, the attempt folder, the log.
#include "engine/update/pending.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "engine/update/channel.h"
#include "tests/engine/test_util.h"

namespace fs = std::filesystem;

namespace {

// Wall-clock seconds since 1970 with their fraction, the unit of the marker's "time" field. A
// steady clock would not do, since the marker is read by a later process.
double now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Gives each test its own data folder, marker folder and attempt base. LOCALAPPDATA points at
// `data`, so the update log lands in data/DateWeave instead of the user's own profile. `env` must
// stay declared after `data`: members are built in declaration order, and its initialiser reads
// data.path().
struct Pending : ::testing::Test {
    dwtest::TempDir data, pending, base;
    dwtest::EnvGuard env{{"LOCALAPPDATA", data.path()}};

    std::string marker() const { return pending / "pending_update.json"; }
    std::string log() const { return dwtest::file_text(data / "DateWeave/update.log"); }
    // Relies on the log ending in a newline. `end` is that newline and `start` the one before it:
    // for "a\nbc\n" they are 4 and 1, giving "bc". With a single line `start` is npos, and start +
    // 1 wraps to 0, so the length still comes out as `end`.
    std::string last_log_line() const {
        const std::string t = log();
        if (t.empty()) return {};
        const std::size_t end = t.size() - 1, start = t.rfind('\n', end - 1);
        const std::string line = t.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
        // The stamp is 19 characters plus two spaces, hence 21. Cutting it off lets the tests
        // compare whole lines without knowing the time.
        return line.size() > 21 ? line.substr(21) : line;  // past "YYYY-mm-dd HH:MM:SS  "
    }
    // An attempt folder "u_abc" in `base`, with an installer log holding `log_text`
    // (no log when none).
    std::string attempt(const std::optional<std::string>& log_text) {
        // The streams below are temporaries, closed at the end of their own statements, so the
        // files are complete on disk before the code under test looks at them. An empty `log_text`
        // string would still create a log file; nullopt creates none.
        const std::string dir = base / "u_abc";
        fs::create_directories(dir);
        std::ofstream(dir + "/Date_Weave_Setup_1.3.exe") << "x";
        if (log_text) std::ofstream(dir + "/dateweave_iss.log") << *log_text;
        return dir;
    }
    // Takes raw text so that damaged markers can be written too, and replaces whatever marker was
    // there. Binary mode keeps bytes such as \xff and line ends as given.
    void write_marker(const std::string& json) { std::ofstream(marker(), std::ios::binary) << json; }
    // `version` and `time` go in exactly as passed, so the caller supplies any JSON quotes:
    // "\"1.3\"" makes a string and "13" a number. `att` is quoted here but not escaped.
    std::string marker_for(const std::string& version, const std::string& time, const std::string& att = "u_abc") {
        return "{\"version\": " + version + ", \"from\": \"1.2.0\", \"attempt\": \"" + att + "\", \"time\": " + time +
               "}";
    }
    std::optional<std::string> check(bool failed_now = false) {
        return dw::check_pending_update(pending.path(), "1.2.0", base.path(), failed_now);
    }
};

// write_pending is not told the running version, so the "1.2.0" expected under "from" comes from
// the code under test and has to match the version it is built as.
TEST_F(Pending, TheMarkerIsOneExactLineNamingOnlyTheAttemptFolder) {
    const double before = now();
    ASSERT_TRUE(dw::write_pending("1.3", "/x/DateWeaveUpdate/u_ab12/dateweave_iss.log",
                                  "/x/DateWeaveUpdate/u_ab12/Date_Weave_Setup_1.3.exe", pending.path()));
    const std::string text = dwtest::file_text(marker());
    const std::string head = "{\"version\": \"1.3\", \"from\": \"1.2.0\", \"attempt\": \"u_ab12\", \"time\": ";
    // rfind with position 0 can match at the start alone, so this is a prefix test. It pins key
    // order and spacing as well as the values.
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    ASSERT_EQ(text.back(), '}');
    // What remains after the known head, less the closing brace, is the bare number.
    const double t = std::stod(text.substr(head.size(), text.size() - head.size() - 1));
    // A second of slack on either side keeps rounding of the written time from failing the test.
    EXPECT_GE(t, before - 1);
    EXPECT_LE(t, now() + 1);
    // The search starts after the head because the version numbers in it contain dots of their
    // own.
    EXPECT_NE(text.find('.', head.size()), std::string::npos) << "seconds with their fraction";

    // Anything outside ASCII is escaped.
    ASSERT_TRUE(dw::write_pending("1.3\xc3\xa9", "", "/x/u_\xc3\xa9/setup.exe", pending.path()));
    EXPECT_EQ(dwtest::file_text(marker()).rfind(
                  "{\"version\": \"1.3\\u00e9\", \"from\": \"1.2.0\", \"attempt\": \"u_\\u00e9\"", 0),
              0u)
        << dwtest::file_text(marker());
    dw::drop_pending(pending.path());
    EXPECT_FALSE(fs::exists(marker()));
    dw::drop_pending(pending.path());  // a missing marker is no error
}

// A marker version no newer than the running 1.2.0 counts as installed: the marker goes, the named
// folder is cleaned and no message is given. A newer one is reported as failed, unless the
// installer log is still open and the marker is recent; then everything is left for a later start.
// A marker that does not parse to an object is dropped silently and the folder is kept.
TEST_F(Pending, TheNextStartJudgesTheMarker) {
    // The last line decides: with "Log closed." a marker just 5 s old is already judged, while the
    // open log below holds judgement back at 60 and 120 s but no longer at 600 s.
    const std::string closed = "Setup started\nLog closed.\n";
    const std::string open = "Waiting for DateWeave (process 1) to close\n";
    // Times are fixed while the table is built, before the loop runs, so a marker's age at the
    // check is slightly more than the number given. For the 600 s case that puts it past the limit
    // rather than short of it.
    const auto ago = [](double s) { return std::to_string(now() - s); };
    const std::string stable = dw::update_stable_url();
    // The first three values after the name are the input, the rest the expected outcome.
    // `folder_after` is true even without a marker, because the loop creates the attempt folder
    // for every case.
    const struct Case {
        const char* name;
        std::optional<std::string> marker;  // none: no marker
        std::optional<std::string> log;     // the installer log; none: no log file
        bool failed_now;
        bool message;
        bool with_details;  // the message names the installer log
        bool marker_after;
        bool folder_after;
        std::string last_line;  // the update log's last line afterwards ("" when none)
    } cases[] = {
        {"no marker", std::nullopt, std::nullopt, false, false, false, false, true, ""},
        {"installed: same version", marker_for("\"1.2.0\"", ago(5)), closed, false, false, false, false, false,
         "pending update 1.2.0 installed (now 1.2.0); attempt folder cleaned"},
        {"installed: an older version", marker_for("\"1.1\"", ago(5)), open, false, false, false, false, false,
         "pending update 1.1 installed (now 1.2.0); attempt folder cleaned"},
        {"not installed, log closed", marker_for("\"1.3\"", ago(5)), closed, false, true, true, false, true,
         "pending update 1.3 NOT installed (still 1.2.0); log " + (base / "u_abc/dateweave_iss.log")},
        {"installer still at work", marker_for("\"1.3\"", ago(120)), open, false, false, false, true, true, ""},
        {"still at work, but it reported failure", marker_for("\"1.3\"", ago(120)), open, true, true, true, false, true,
         "pending update 1.3 NOT installed (still 1.2.0); log " + (base / "u_abc/dateweave_iss.log")},
        {"log open for 600 s", marker_for("\"1.3\"", ago(600)), open, false, true, true, false, true,
         "pending update 1.3 NOT installed (still 1.2.0); log " + (base / "u_abc/dateweave_iss.log")},
        {"no installer log", marker_for("\"1.3\"", ago(5)), std::nullopt, false, true, true, false, true,
         "pending update 1.3 NOT installed (still 1.2.0); log " + (base / "u_abc/dateweave_iss.log")},
        // A clock set back must not hold the report back until it catches up.
        {"dated in the future", marker_for("\"1.3\"", std::to_string(now() + 86400)), open, false, true, true, false,
         true, "pending update 1.3 NOT installed (still 1.2.0); log " + (base / "u_abc/dateweave_iss.log")},
        {"time is a word", marker_for("\"1.3\"", "\"soon\""), open, false, true, true, false, true,
         "pending update 1.3 NOT installed (still 1.2.0); log " + (base / "u_abc/dateweave_iss.log")},
        {"time as numeric text", marker_for("\"1.3\"", "\"" + ago(60) + "\""), open, false, false, false, true, true,
         ""},
        {"attempt with a path in it", marker_for("\"1.3\"", ago(5), "../u_abc"), open, false, true, false, false, true,
         "pending update 1.3 NOT installed (still 1.2.0); log -"},
        {"attempt with dots", marker_for("\"1.2.0\"", ago(5), "u_a.b"), open, false, false, false, false, true,
         "pending update 1.2.0 installed (now 1.2.0); attempt folder cleaned"},
        {"version is a word", marker_for("\"newest\"", ago(5)), open, false, false, false, false, false,
         "pending update newest installed (now 1.2.0); attempt folder cleaned"},
        {"version as a number", marker_for("13", ago(5)), closed, false, true, true, false, true,
         "pending update 13 NOT installed (still 1.2.0); log " + (base / "u_abc/dateweave_iss.log")},
        {"damaged: an array", std::string("[1, 2]"), closed, false, false, false, false, true, ""},
        {"damaged: cut off", std::string("{\"version\": \"1.3\", \"ti"), closed, false, false, false, false, true, ""},
        {"damaged: not UTF-8", std::string("{\"version\": \"1.3\xff\"}"), closed, false, false, false, false, true, ""},
        {"empty object", std::string("{}"), closed, false, false, false, false, true,
         "pending update  installed (now 1.2.0); attempt folder cleaned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share one fixture, and some leave their marker or folder behind on purpose.
        // Clearing the log as well means the last line read below was written by this case, or is
        // "" when it wrote nothing.
        fs::remove_all(data / "DateWeave");
        fs::remove_all(base / "u_abc");
        fs::remove(marker());
        const std::string folder = attempt(c.log);
        if (c.marker) write_marker(*c.marker);
        const std::optional<std::string> msg = check(c.failed_now);
        // An ASSERT here because the checks below dereference the message and the marker. It ends
        // the whole test, so later cases do not run after a mismatch.
        ASSERT_EQ(msg.has_value(), c.message) << msg.value_or("");
        if (msg) {
            // The text "13," occurs just in the marker whose version is the bare number 13. A
            // quoted "1.3" has a dot and a quote there, and the time is followed by a brace, not a
            // comma.
            const std::string ver = c.marker->find("13,") != std::string::npos ? "13" : "1.3";
            EXPECT_EQ(msg->rfind("The last update (Date Weave " + ver +
                                     ") did not install, so you are still on "
                                     "1.2.0.\n\nNothing was changed.",
                                 0),
                      0u)
                << *msg;
            // Checked in both directions: for the attempt "../u_abc" the message must appear
            // without the details, since a name with a path in it must not be turned into a log
            // location.
            EXPECT_EQ(msg->find(" Details are in:\n" + folder + "/dateweave_iss.log\n\n") != std::string::npos,
                      c.with_details)
                << *msg;
            const std::string tail = "\n\nUse Check for Updates to try again, or install it manually from " + stable;
            EXPECT_EQ(msg->substr(msg->size() - tail.size()), tail);
        }
        EXPECT_EQ(fs::exists(marker()), c.marker_after);
        EXPECT_EQ(fs::exists(folder), c.folder_after);
        EXPECT_EQ(last_log_line(), c.last_line);
    }
}

// Version 1.2.0 equals the running one, so both rounds take the installed path and try to clean
// up. At 60 s the marker stays and nothing is logged, so a later start can try again; at 4000 s,
// past the 3600 s limit, the marker is given up although the obstacle is still there.
TEST_F(Pending, AnAttemptThatCannotBeRemovedHoldsTheMarkerForAnHour) {
    for (const double age : {60.0, 4000.0}) {
        SCOPED_TRACE(age);
        // Without this the second round could read a line left by the first.
        fs::remove_all(data / "DateWeave");
        // Something in the folder's place that the removal leaves alone: a file.
        const std::string in_place = base / "u_abc";
        std::ofstream(in_place) << "not a folder";
        write_marker(marker_for("\"1.2.0\"", std::to_string(now() - age)));
        EXPECT_FALSE(check());
        EXPECT_TRUE(fs::exists(in_place));
        EXPECT_EQ(fs::exists(marker()), age < 3600);
        EXPECT_EQ(last_log_line(),
                  age < 3600 ? "" : "pending update 1.2.0 installed (now 1.2.0); attempt folder cleaned");
        fs::remove(in_place);
    }
}

// The marker says installed, so cleanup of "u_abc" does run. A recursive removal that went through
// the link would delete keep.txt in a folder the updater does not own. The age of 7200 s is past
// the hour for which a failed removal holds the marker.
TEST_F(Pending, ALinkInPlaceOfTheAttemptFolderIsNotFollowed) {
    dwtest::TempDir elsewhere;
    std::ofstream(elsewhere / "keep.txt") << "keep";
    fs::create_directory_symlink(elsewhere.path(), base / "u_abc");
    write_marker(marker_for("\"1.2.0\"", std::to_string(now() - 7200)));
    EXPECT_FALSE(check());
    EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
}

// No marker is written here, so the message rests on the switch alone. The switch and its value
// must both leave `args`, while the arguments around them keep their order; a switch with no value
// after it gives the code "?".
TEST_F(Pending, TheFailedSwitchIsTakenOutAndReportedOnce) {
    const std::string tail = "\n\nDate Weave 1.2.0 is still installed and working. Details are in:\n" +
                             (data / "DateWeave/update.log") + "\nand " + (data / "DateWeave/DateWeaveUpdate");
    // The code is reduced before use: "hash_mismatch!" loses the underscore and the mark to become
    // "hashmismatch", "_!_" has nothing left and becomes "?", and 40 letters are cut to 24. This
    // keeps arbitrary command-line text out of the log and the message.
    const struct Case {
        std::vector<std::string> args;
        std::vector<std::string> left;
        std::string code;    // as logged
        std::string reason;  // "" when no message
    } cases[] = {
        {{"a", "--update-failed", "2", "b"}, {"a", "b"}, "2", "The installer reported exit code 2."},
        {{"--update-failed", "hash_mismatch!"},
         {},
         "hashmismatch",
         "The downloaded installer changed (or could not be re-checked) before it could run, so it was NOT run."},
        {{"x", "--update-failed"}, {"x"}, "?", "The installer reported exit code ?."},
        {{"--update-failed", "incomplete"}, {}, "incomplete", "The installer did not finish."},
        {{"--update-failed", "_!_"}, {}, "?", "The installer reported exit code ?."},
        {{"--update-failed", std::string(40, 'k')},
         {},
         std::string(24, 'k'),
         "The installer reported exit code " + std::string(24, 'k') + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // A copy, because the call edits the vector it is given and the case is const.
        std::vector<std::string> args = c.args;
        const auto msg = dw::startup_update_message(args, pending.path(), base.path(), "1.2.0");
        EXPECT_EQ(args, c.left);
        // The closing bracket and newline pin the end of the code, so an uncut 40-letter value
        // would not match.
        EXPECT_NE(log().find("relaunched after a FAILED install (" + c.code + ")\n"), std::string::npos) << log();
        ASSERT_TRUE(msg);
        EXPECT_EQ(*msg, "The update could not be installed. " + c.reason + tail);
    }
    // Without the switch the arguments pass through unchanged and there is no message.
    std::vector<std::string> none{"a.mp4"};
    EXPECT_FALSE(dw::startup_update_message(none, pending.path(), base.path(), "1.2.0"));
    EXPECT_EQ(none, std::vector<std::string>{"a.mp4"});
}

TEST_F(Pending, WithAMarkerTheSwitchReportsTheMarkersVerdict) {
    // Not installed and its installer still at work: the switch says it failed.
    const std::string folder = attempt(std::string("Waiting\n"));
    // At 60 s with an open log this marker would normally be left to wait; the switch is what
    // forces the verdict.
    write_marker(marker_for("\"1.3\"", std::to_string(now() - 60)));
    std::vector<std::string> args{"--update-failed", "2"};
    auto msg = dw::startup_update_message(args, pending.path(), base.path(), "1.2.0");
    ASSERT_TRUE(msg);
    // The wording is the marker's, naming version 1.3, and not the switch's own "The update could
    // not be installed."
    EXPECT_EQ(msg->rfind("The last update (Date Weave 1.3) did not install", 0), 0u) << *msg;
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_TRUE(fs::exists(folder));
    const std::string text = log();
    // The relaunch must be logged before the verdict it leads to.
    EXPECT_LT(text.find("relaunched after a FAILED install (2)"), text.find("pending update 1.3 NOT installed"));

    // A marker for the running version: the update did install, nothing is said.
    write_marker(marker_for("\"1.2.0\"", std::to_string(now() - 60)));
    // Refilled because the previous call took the switch out. The folder is still there from the
    // first part, so its absence below shows that this call cleaned it.
    args = {"--update-failed", "2"};
    EXPECT_FALSE(dw::startup_update_message(args, pending.path(), base.path(), "1.2.0"));
    EXPECT_FALSE(fs::exists(folder));
    // A damaged marker: nothing is said either.
    write_marker("[]");
    // "[]" is valid JSON but not an object. The marker is still removed, and its presence keeps
    // the switch from producing its own message.
    args = {"--update-failed", "2"};
    EXPECT_FALSE(dw::startup_update_message(args, pending.path(), base.path(), "1.2.0"));
    EXPECT_FALSE(fs::exists(marker()));
}

// An ordinary start must leave no trace: the missing attempt base is not created, no log is begun
// and the marker folder stays empty.
TEST_F(Pending, NoMarkerAndNoSwitchCreatesNothing) {
    std::vector<std::string> args;
    EXPECT_FALSE(dw::startup_update_message(args, pending.path(), base.path() + "/nope", "1.2.0"));
    EXPECT_FALSE(fs::exists(base / "nope"));
    EXPECT_FALSE(fs::exists(data / "DateWeave/update.log"));
    EXPECT_TRUE(fs::is_empty(pending.path()));
}

}  // namespace

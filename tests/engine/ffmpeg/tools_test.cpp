/*
 * Tests the search for a usable FFmpeg, the version gate, and the reading of build facts such as
 * filters, license and drawtext options. Shell scripts mostly stand in for the real programs: a
 * test writes a script, calls the engine, and compares the answer or the complete error text. The
 * engine keeps results in process-wide caches, so tests clear them, go through the command line
 * with a chosen environment, or run in the child process of EXPECT_EXIT and report by exit code.
 * The last tests use the computer's own FFmpeg and check that child processes get the parent-death
 * signal.
 */
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/ffmpeg/tools_detail.h"
#include "engine/platform/file_access.h"
#include "engine/stamp_engine.h"
#include "tests/engine/child_helpers.h"
#include "tests/engine/test_util.h"

namespace fs = std::filesystem;

namespace {

// Compared for equality with the exception text and with the command line's JSON message, so a
// changed wording in the engine has to be changed here too.
const std::string NOT_FOUND =
    "FFmpeg was not found. Install FFmpeg with the system's package manager (sudo apt install ffmpeg) or put ffmpeg "
    "and ffprobe in the 'ffmpeg' folder next to Date Weave.";
// The heading names the programs that failed, so the first line alone tells which.
std::string cannot_start(const std::string& programs) {
    return "FFmpeg could not start (" + programs + ") - reinstall FFmpeg (sudo apt install --reinstall ffmpeg):";
}
// This heading is expected as soon as one candidate started but was refused for its version, even
// if another could not start at all.
const std::string TOO_OLD = "The FFmpeg found is too old - Date Weave needs FFmpeg 5.1 or newer:";

// The engine may keep an answer for the rest of the process, so without this a test could see the
// result of an earlier one.
void clear_caches() {
    dw::TOOLS.clear();
    dw::FILTERS.clear();
    dw::FFVER.clear();
    dw::TEXT_ALIGN.clear();
    dw::LICENSE.clear();
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would match at each position and the
// loop would never end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
    return s;
}

// Build facts are read from a fake ffmpeg placed in TOOLS, so no search happens.
class FakeFfmpeg : public ::testing::Test {
protected:
    void SetUp() override {
        clear_caches();
        dwtest::write_script(t / "ffprobe", "exit 0");
        // Has to follow the clearing, which would drop it again. The ffmpeg script need not exist
        // yet, because the tests write it with answer().
        dw::TOOLS.set({t / "ffmpeg", t / "ffprobe"});
    }
    // Keeps later tests from getting tool paths that point into this test's temporary folder.
    void TearDown() override { clear_caches(); }
    // Overwrites the script at the same path and leaves the caches alone. Calling it twice in a
    // test therefore tells a remembered answer from a fresh one.
    void answer(const std::string& body) { dwtest::write_script(t / "ffmpeg", body); }
    dwtest::TempDir t;
};

}  // namespace

TEST(FfmpegVersionLine, Parses) {
    using V = std::optional<dw::VersionPair>;
    // Only the first two numbers count, so 6.1.1 gives {6, 1}. Dated builds are mapped to a pair
    // that compares as wanted: from 2023 on {99, 0}, which passes the gate, before that {0, 0},
    // which does not. No readable number gives nullopt, which differs from {0, 0}: the gate
    // accepts such a build.
    const std::vector<std::pair<std::string, V>> cases{
        {"ffmpeg version 6.1.1-full_build-www.gyan.dev Copyright (c) 2000-2023", dw::VersionPair{6, 1}},
        {"ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers", dw::VersionPair{5, 1}},
        {"ffmpeg version n7.0.2 Copyright", dw::VersionPair{7, 0}},
        {"ffmpeg version 5.0.3", dw::VersionPair{5, 0}},
        {"ffmpeg version   12.34", dw::VersionPair{12, 34}},
        {"ffmpeg version N-113045-g1234abcd Copyright", std::nullopt},
        {"ffmpeg version 2024-03-14-git-abcdef-full_build", dw::VersionPair{99, 0}},
        {"ffmpeg version 2023-01-01-git", dw::VersionPair{99, 0}},
        {"ffmpeg version 2022-12-31-git-abcdef", dw::VersionPair{0, 0}},
        {"ffmpeg Version 6.0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(dw::parse_version_line(line), expected) << line;
}

// Each case is a list of candidate folders; a folder holds a fake ffmpeg (body given)
// and an ffprobe unless noted. "{0}", "{1}" in the expected text stand for the ffmpeg
// path of that candidate.
TEST(ToolsVersionGate, ChoosesTheFirstUsableCandidateOrExplains) {
    struct Folder {
        std::string ffmpeg_body;  // "" for no ffmpeg file
        bool ffprobe = true;
        // With 0644 the file exists but may not be executed, which gives a start failure and not a
        // missing tool.
        mode_t mode = 0755;
    };
    struct Case {
        // More than a label: a name beginning with "broken" makes the ffprobe scripts of that case
        // exit with 1.
        std::string name;
        std::vector<Folder> folders;
        int accepted;         // index of the accepted candidate, -1 for an error
        std::string message;  // the error's text
    };
    // The line is put between single quotes for the shell, so it must not contain one itself.
    const auto v = [](const std::string& line) { return "echo '" + line + "'"; };
    // Order decides, not the highest version: 6.0 in front of 7.1 wins. A folder without ffprobe
    // gets no line in the message, so it reads as if nothing was found. For a build that does not
    // start, the reason is its error output with runs of white space turned into single blanks and
    // cut to 200 characters; the exit code is named when there was no such output.
    const std::vector<Case> cases{
        {"first good one wins", {{v("ffmpeg version 6.0")}, {"touch \"$0.ran\"; " + v("ffmpeg version 7.1")}}, 0, ""},
        {"older first, newer later", {{v("ffmpeg version 4.4.2")}, {v("ffmpeg version 7.1")}}, 1, ""},
        {"only ffmpeg present", {{v("ffmpeg version 6.0"), false}}, -1, NOT_FOUND},
        {"no candidate at all", {}, -1, NOT_FOUND},
        {"too old", {{v("ffmpeg version 4.4")}}, -1, TOO_OLD + "\n{0} (version 4.4)"},
        {"5.0.3 refused", {{v("ffmpeg version 5.0.3")}}, -1, TOO_OLD + "\n{0} (version 5.0)"},
        {"5.1 accepted", {{v("ffmpeg version 5.1")}}, 0, ""},
        {"5.1.4 accepted", {{v("ffmpeg version 5.1.4")}}, 0, ""},
        {"no number accepted", {{v("ffmpeg version N-112233-gdeadbeef")}}, 0, ""},
        {"dated 2024 accepted", {{v("ffmpeg version 2024-03-14-git-abc")}}, 0, ""},
        {"dated 2022 refused", {{v("ffmpeg version 2022-05-01-git-abc")}}, -1, TOO_OLD + "\n{0} (version 0.0)"},
        {"broken ffprobe is not looked at", {{v("ffmpeg version 6.0")}}, 0, ""},
        {"none starts",
         {{"exit 3"}, {"exit 3"}},
         -1,
         cannot_start("{0}, {1}") + "\n{0} (could not start: exit code 3)\n{1} (could not start: exit code 3)"},
        {"one broken, one old",
         {{"exit 3"}, {v("ffmpeg version 4.4")}},
         -1,
         TOO_OLD + "\n{0} (could not start: exit code 3)\n{1} (version 4.4)"},
        {"messages on several lines",
         {{"printf 'bad thing\\n\\n  happened\\there \\n' >&2; exit 1"}},
         -1,
         cannot_start("{0}") + "\n{0} (could not start: bad thing happened here)"},
        {"long message cut to 200 characters",
         {{"head -c 300 /dev/zero | tr '\\0' x >&2; exit 1"}},
         -1,
         cannot_start("{0}") + "\n{0} (could not start: " + std::string(200, 'x') + ")"},
        {"not executable",
         {{v("ffmpeg version 6.0"), true, 0644}},
         -1,
         cannot_start("{0}") + "\n{0} (could not start: OSError: Cannot start {0}: Permission denied.)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const dwtest::TempDir t;
        std::vector<dw::ToolPair> candidates;
        for (std::size_t i = 0; i < c.folders.size(); ++i) {
            const std::string dir = t / ("c" + std::to_string(i));
            fs::create_directory(dir);
            const Folder& f = c.folders[i];
            if (!f.ffmpeg_body.empty()) dwtest::write_script(dir + "/ffmpeg", f.ffmpeg_body, f.mode);
            if (f.ffprobe) dwtest::write_script(dir + "/ffprobe", c.name.rfind("broken", 0) == 0 ? "exit 1" : "exit 0");
            // The pair is listed even if one of its files was not written, so leaving out
            // incomplete folders is up to _choose_tools().
            candidates.push_back({dir + "/ffmpeg", dir + "/ffprobe"});
        }
        if (c.accepted >= 0) {
            EXPECT_EQ(dw::_choose_tools(candidates), candidates[static_cast<std::size_t>(c.accepted)]);
            // The marker file comes from a script's own touch of "$0.ran", so this tells something
            // only for a candidate with that command in its body, as the second one of the first
            // case.
            for (std::size_t i = c.accepted + 1; i < candidates.size(); ++i)
                EXPECT_FALSE(fs::exists(candidates[i].ffmpeg + ".ran")) << "a later candidate was run";
            continue;
        }
        // The messages name full paths, which are known only after the temporary folder was made,
        // so the placeholders are filled in here.
        std::string expected = c.message;
        for (std::size_t i = 0; i < candidates.size(); ++i)
            expected = replace_all(expected, "{" + std::to_string(i) + "}", candidates[i].ffmpeg);
        // Only FileNotFound is caught. Another exception type leaves the test body, and GoogleTest
        // reports that as a failure.
        try {
            dw::_choose_tools(candidates);
            ADD_FAILURE() << "accepted";
        } catch (const dw::FileNotFound& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }
}

TEST(ToolsVersionGate, StartFailureOfAGoodBuildIsEmpty) {
    const dwtest::TempDir t;
    dwtest::write_script(t / "ffmpeg", "echo 'ffmpeg version 6.0'");
    // An empty text means that the program started. A missing file is reported as FileNotFound,
    // while one without execute permission gives OSError in the table above.
    EXPECT_EQ(dw::_start_failure(t / "ffmpeg"), "");
    EXPECT_EQ(dw::_start_failure(t / "missing"),
              "FileNotFound: Cannot start " + (t / "missing") + ": the program does not exist.");
}

// The search places: the development folder hook (standing in for the "ffmpeg" folder
// beside the program) comes before PATH; PATH hits are resolved to real paths.
TEST(ToolsSearch, FolderBeforePathAndTheMessagesOfTheDriver) {
    const dwtest::TempDir t;
    const std::string empty = t / "empty";
    fs::create_directory(empty);
    dwtest::write_fake_tools(t / "new", "ffmpeg version 6.0");
    dwtest::write_fake_tools(t / "path_real", "ffmpeg version 7.1");
    // PATH names only the link, so an answer below path_real shows that the link was resolved.
    fs::create_directory_symlink(t / "path_real", t / "path_link");
    dwtest::write_fake_tools(t / "old", "ffmpeg version 4.4");

    struct Case {
        std::string folder, path;
        std::string ffmpeg;   // expected, or "" for the error
        std::string message;  // expected error text
    };
    // A folder with a build that is too old does not end the search: the one on PATH is still
    // taken. The third row puts an empty folder first on PATH, so the search must go on to the
    // second entry. In the fourth row only the build that was found gets a line, the empty PATH
    // entry adds none.
    const std::vector<Case> cases{
        {t / "new", t / "path_link", t / "new/ffmpeg", ""},
        {t / "old", t / "path_link", t / "path_real/ffmpeg", ""},
        {empty, empty + ":" + (t / "path_link"), t / "path_real/ffmpeg", ""},
        {t / "old", empty, "", TOO_OLD + "\n" + (t / "old/ffmpeg") + " (version 4.4)"},
        {empty, empty, "", NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder + " | " + c.path);
        const auto r = dwtest::run_cli({"tools"}, {"DATEWEAVE_FFMPEG_DIR=" + c.folder, "PATH=" + c.path});
        const auto j = nlohmann::json::parse(r.out);
        if (!c.ffmpeg.empty()) {
            EXPECT_EQ(r.code, 0) << r.out;
            EXPECT_EQ(j.value("ffmpeg", ""), c.ffmpeg);
            EXPECT_EQ(j.value("ffprobe", ""), replace_all(c.ffmpeg, "/ffmpeg", "/ffprobe"));
        } else {
            // A failed search still prints JSON, with the error type and its text in separate
            // fields, and ends with exit code 3.
            EXPECT_EQ(r.code, 3);
            EXPECT_EQ(j.value("error", ""), "FileNotFound");
            EXPECT_EQ(j.value("message", ""), c.message);
        }
    }
}

// Runs in the child process of EXPECT_EXIT, so the changed environment and the filled caches
// vanish with it. The order is the test: search with no tools there, add them and search again,
// then delete ffmpeg and search once more.
[[noreturn]] static void search_failure_then_success() {
    const dwtest::TempDir t;
    // Both the folder hook and PATH point to this folder, still empty, so an FFmpeg installed on
    // the computer cannot be found instead.
    fs::create_directory(t / "ffmpeg");
    ::setenv("DATEWEAVE_FFMPEG_DIR", (t / "ffmpeg").c_str(), 1);
    ::setenv("PATH", (t / "ffmpeg").c_str(), 1);
    // A fresh process's caches: earlier tests of this process may have filled them.
    dw::TOOLS.clear();
    dw::FFVER.clear();
    dw::FILTERS.clear();
    dw::TEXT_ALIGN.clear();
    dw::LICENSE.clear();
    // Stays false if the first search does not throw, and then the later steps cannot turn it
    // true.
    bool ok = false;
    try {
        dw::find_tools();
    } catch (const dw::FileNotFound& e) {
        // ffmpeg_version() puts the search failure into its text and does not throw. That text
        // must not be kept, so the cached line is still empty.
        ok = e.what() == NOT_FOUND && dw::ffmpeg_version() == "unavailable (" + NOT_FOUND + ")" &&
             dw::ffmpeg_version_cached().empty();
    }
    dwtest::write_fake_tools(t / "ffmpeg", "ffmpeg version 6.0");
    const dw::ToolPair expected{t / "ffmpeg/ffmpeg", t / "ffmpeg/ffprobe"};
    // The same process now finds the tools, which shows that the earlier failure was not
    // remembered.
    ok = ok && dw::find_tools() == expected;
    fs::remove(t / "ffmpeg/ffmpeg");
    ok = ok && dw::find_tools() == expected;  // kept, even with the file gone
    // _Exit runs no destructors, so the temporary folder has to be removed by hand.
    fs::remove_all(t.path());
    std::_Exit(ok ? 0 : 1);
}

TEST(ToolsSearch, FailureIsNotRememberedButSuccessIs) {
    // The empty pattern matches whatever the child writes to its error output, so the exit code
    // alone decides.
    EXPECT_EXIT(search_failure_then_success(), ::testing::ExitedWithCode(0), "");
}

// Marking the program as released changes the state of the whole process, so this too runs in a
// child of EXPECT_EXIT.
[[noreturn]] static void released_ignores_hook() {
    ::setenv("DATEWEAVE_FFMPEG_DIR", "/somewhere/else", 1);
    dw::mark_released();
    const auto c = dw::_tool_candidates();
    // The emptiness check comes first because c[0] needs an element. The first place must be the
    // folder beside the program although the hook variable is set.
    std::_Exit(!c.empty() && c[0].ffmpeg == dw::app_dir() + "/ffmpeg/ffmpeg" ? 0 : 1);
}

TEST(ToolsSearch, ReleasedProgramIgnoresTheFolderHook) {
    EXPECT_EXIT(released_ignores_hook(), ::testing::ExitedWithCode(0), "");
}

TEST_F(FakeFfmpeg, FilterListIsParsedAndAFailedListingStaysEmpty) {
    // The legend lines look much like entries, with three flag characters and then a word, and
    // must not end up in the set. The nullsrc line has "|" as its input side and still counts as a
    // filter.
    answer(R"(cat <<'EOF'
Filters:
  T.. = Timeline support
  .S. = Slice threading
  ..C = Command support
  A = Audio input/output
  | = Source or sink filter
 ... abench            A->A       Benchmark part of a filtergraph.
 .S. tonemap           V->V       Conversion to/from different dynamic ranges.
 T.C zscale            V->V       Apply resizing, colorspace and bit depth conversion.
 ..C drawtext          V->V       Draw text on top of video frames.
 ... nullsrc           |->V       Null video source, return unprocessed video frames.
EOF)");
    EXPECT_EQ(dw::ffmpeg_filters(), (std::set<std::string>{"abench", "tonemap", "zscale", "drawtext", "nullsrc"}));
    EXPECT_TRUE(dw::can_tonemap());

    // Without this the list read above would answer, and the failing script would not be run.
    dw::FILTERS.clear();
    answer("exit 1");
    EXPECT_TRUE(dw::ffmpeg_filters().empty());
    EXPECT_FALSE(dw::can_tonemap());
    // This script would list both filters, but the empty set from the failed run is kept. The tool
    // search and the version line behave differently: they try again after a failure.
    answer("echo ' .S. tonemap V->V x'; echo ' T.C zscale V->V x'");
    EXPECT_TRUE(dw::ffmpeg_filters().empty()) << "a failed listing is kept";
}

// The facts of a found build are asked once per process, and their queries run at the
// same time: each fake query waits (at most 5 s) until all three have started and notes
// how many it saw. The search's own -version run gives the version line.
TEST(ToolsSearch, BuildFactsAreAskedOnceAndAtTheSameTime) {
    const dwtest::TempDir t;
    const std::string dir = t / "ffmpeg";
    fs::create_directory(dir);
    fs::create_directory(t / "empty");
    dwtest::write_script(dir + "/ffprobe", "exit 0");
    // clang-format off
    const std::string script = "PATH=/usr/bin:/bin\nd=" + dwtest::shell_quote(t.path()) + R"sh(
echo "$*" >> "$d/runs"
if [ "$1" = -version ]; then echo 'ffmpeg version 6.0 fake'; exit 0; fi
touch "$d/started.$$"
i=0
while [ "$(ls "$d" | grep -c '^started\.')" -lt 3 ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done
echo "saw $(ls "$d" | grep -c '^started\.')" >> "$d/seen"
case "$*" in
  "-hide_banner -filters") printf ' .S. tonemap V->V x\n T.C zscale V->V x\n' ;;
  "-hide_banner -buildconf") echo '--enable-version3' ;;
  "-hide_banner -h filter=drawtext") echo '   text_align        <flags>   x' ;;
esac)sh";
    // clang-format on
    dwtest::write_script(dir + "/ffmpeg", script);
    // PATH holds just an empty folder, so the hook folder is the one place with tools. That is why
    // the script sets a PATH of its own: it needs touch, ls, grep and sleep.
    const auto r = dwtest::run_cli({"tools"}, {"DATEWEAVE_FFMPEG_DIR=" + dir, "PATH=" + (t / "empty")});
    ASSERT_EQ(r.code, 0) << r.out;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j.value("version", ""), "ffmpeg version 6.0 fake");
    EXPECT_EQ(j.value("filters", 0), 2);
    EXPECT_TRUE(j.value("has_text_align", false));
    EXPECT_TRUE(j["license"].value("ok", false));

    // The three queries overlap, so the order of their log lines is not fixed. A multiset ignores
    // the order but still shows a query that was run twice.
    std::multiset<std::string> runs;
    std::ifstream log(t / "runs");
    for (std::string line; std::getline(log, line);) runs.insert(line);
    EXPECT_EQ(runs, (std::multiset<std::string>{"-version", "-hide_banner -filters", "-hide_banner -buildconf",
                                                "-hide_banner -h filter=drawtext"}));
    std::vector<std::string> seen;
    std::ifstream seen_log(t / "seen");
    for (std::string line; std::getline(seen_log, line);) seen.push_back(line);
    // Queries run one after another would leave "saw 1", "saw 2" and "saw 3", because the markers
    // of finished ones stay in the folder.
    EXPECT_EQ(seen, (std::vector<std::string>{"saw 3", "saw 3", "saw 3"}));
}

TEST(FfmpegFilters, TonemapNeedsBothFilters) {
    EXPECT_EQ(dw::parse_filter_list(" .S. tonemap V->V x\n ... scale V->V y\n"),
              (std::set<std::string>{"tonemap", "scale"}));
    // A legend line alone gives an empty set, not a filter called "=".
    EXPECT_TRUE(dw::parse_filter_list("  T.. = Timeline support\n").empty());
}

TEST_F(FakeFfmpeg, VersionLineIsCachedOnlyAfterSuccess) {
    // A run that succeeds but prints nothing counts as a failure as well. The rfind call with
    // position 0 tests whether the text begins with "unavailable (".
    answer("exit 0");
    EXPECT_EQ(dw::ffmpeg_version().rfind("unavailable (", 0), 0u);
    EXPECT_EQ(dw::ffmpeg_version_cached(), "");
    // Of the two lines printed, only the first becomes the version line.
    answer("echo 'ffmpeg version 6.0 Copyright'; echo 'built with gcc'");
    EXPECT_EQ(dw::ffmpeg_version(), "ffmpeg version 6.0 Copyright");
    answer("echo 'ffmpeg version 7.0'");
    EXPECT_EQ(dw::ffmpeg_version(), "ffmpeg version 6.0 Copyright");
    EXPECT_EQ(dw::ffmpeg_version_cached(), "ffmpeg version 6.0 Copyright");
}

TEST(FfmpegLicense, VerdictFromTheBuildConfiguration) {
    const std::string lgpl3 = "LGPL build (--enable-version3, LGPLv3; no --enable-gpl, no libx264/x265)";
    const std::string lgpl21 = "LGPL build (LGPLv2.1+; no --enable-gpl, no libx264/x265)";
    // Options count only as whole words: --enable-gplx does not make a GPL build. The summary
    // lists the offending options in an order of its own, so --enable-gpl comes first although the
    // text names libx264 before it. An empty configuration passes as LGPLv2.1+.
    const std::vector<std::tuple<std::string, bool, std::string>> cases{
        {"  configuration:\n    --enable-libx264\n    --enable-gpl --prefix=/usr", false,
         "GPL/nonfree FFmpeg build: --enable-gpl --enable-libx264"},
        {"--enable-frei0r --enable-nonfree --enable-version3", false,
         "GPL/nonfree FFmpeg build: --enable-nonfree --enable-frei0r"},
        {"--enable-version3 --enable-libdav1d", true, lgpl3},
        {"--enable-libdav1d --enable-gplx", true, lgpl21},
        {"", true, lgpl21},
    };
    for (const auto& [conf, ok, summary] : cases)
        EXPECT_EQ(dw::license_verdict(conf), std::make_pair(ok, summary)) << conf;
}

TEST_F(FakeFfmpeg, LicenseCheckReadsBuildconf) {
    // The option is the second argument, after -hide_banner. A different query makes the script
    // fail, so the verdict can only come from -buildconf.
    answer(R"(test "$2" = -buildconf && echo '--enable-shared --enable-version3')");
    EXPECT_EQ(
        dw::ffmpeg_license_check(),
        std::make_pair(true, std::string("LGPL build (--enable-version3, LGPLv3; no --enable-gpl, no libx264/x265)")));
}

TEST_F(FakeFfmpeg, TextAlignIsLookedUpOnce) {
    // The help query is "-hide_banner -h filter=drawtext", so the filter is the third argument.
    // The listing also has the plain option text, which must not be mixed up with text_align.
    answer(R"(test "$3" = filter=drawtext || exit 1
echo 'drawtext AVOptions:'
echo '   text              <string>     ..FV....... set text'
echo '   text_align        <flags>      ..FV....... set text alignment (default 0)')");
    EXPECT_TRUE(dw::drawtext_has_text_align());
    answer("exit 1");
    EXPECT_TRUE(dw::drawtext_has_text_align()) << "answered once per process";

    // The script still exits with 1, so after the clearing the lookup really fails, and that must
    // give false.
    dw::TEXT_ALIGN.clear();
    EXPECT_FALSE(dw::drawtext_has_text_align()) << "unreadable help: leave the option out";
}

TEST(FfmpegHelp, OptionMustBeAWholeName) {
    // text_alignment begins with the searched name and must not match. The second text has a tab
    // in front and a line end right behind the name, and both are valid borders.
    EXPECT_FALSE(dw::help_lists_option("   text_alignment <int> x\n   fontfile <string>\n", "text_align"));
    EXPECT_TRUE(dw::help_lists_option("x\n\ttext_align\n", "text_align"));
}

// The FFmpeg of this computer (Debian's 5.1).
TEST(FfmpegSystem, RealToolsAndTheirFacts) {
    const auto on_path = dw::which("ffmpeg");
    if (!on_path) GTEST_SKIP() << "no ffmpeg on PATH";
    // Makes find_tools() search the computer, not return a pair left by an earlier test.
    clear_caches();
    const dw::ToolPair tools = dw::find_tools();
    EXPECT_EQ(tools.ffmpeg, dw::real_path(*on_path));
    EXPECT_TRUE(fs::exists(tools.ffprobe));
    const auto version = dw::parse_version_line(dw::ffmpeg_version());
    // Stops here for a build without a readable number, since the lines below dereference the
    // optional.
    ASSERT_TRUE(version);
    EXPECT_GE(*version, dw::MIN_FFMPEG);
    const bool has_text_align = *version >= dw::VersionPair{6, 1};
    EXPECT_EQ(dw::drawtext_has_text_align(), has_text_align);
    EXPECT_TRUE(dw::ffmpeg_filters().count("drawtext"));
    EXPECT_GT(dw::ffmpeg_filters().size(), 100u);
    const auto [lgpl, summary] = dw::ffmpeg_license_check();
    // The license verdict depends on who built FFmpeg, so it is checked only for the file at the
    // system's usual path.
    if (tools.ffmpeg == "/usr/bin/ffmpeg") {
        EXPECT_FALSE(lgpl);
        EXPECT_EQ(summary.rfind("GPL/nonfree FFmpeg build: --enable-gpl --enable-libx264", 0), 0u) << summary;
    }
}

TEST(JobCoverage, ProtectedChildIsReportedAndLeavesNothing) {
    if (!dw::which("ffprobe")) GTEST_SKIP() << "no ffprobe on PATH";
    const auto [covered, text] = dw::job_covers_children();
    EXPECT_TRUE(covered);
    // The count covers the whole process, so a setup failure before this test would change the
    // text. The test that provokes one therefore runs in a child process.
    EXPECT_EQ(text, "child has the parent-death signal; setup failures so far: 0");
    // The helper child must be gone in both views: the engine's own set of live children and the
    // operating system's.
    EXPECT_EQ(dw::live_set_size(), 0u);
    EXPECT_TRUE(dwtest::has_no_children());
}

[[noreturn]] static void coverage_with_refusal() {
    dw::find_tools();  // its -version run is a child too; only the check's child is refused
    // EPERM is 1 on Linux, which is the "last error 1" in the expected text.
    dw::simulate_death_signal_refusal(EPERM);
    const auto refused = dw::job_covers_children();
    dw::simulate_death_signal_refusal(0);
    // The refusal is off again and this child does get the signal, yet the verdict stays false:
    // one counted failure is enough for the rest of the process.
    const auto later = dw::job_covers_children();
    const bool ok = refused == std::make_pair(false, std::string("child NOT protected by the parent-death signal "
                                                                 "(setup failures 1, last error 1)")) &&
                    later == std::make_pair(false, std::string("child has the parent-death signal; setup failures so "
                                                               "far: 1")) &&
                    dwtest::has_no_children();
    // The parent shows the child's error output when the exit code is wrong, so both texts can be
    // read there.
    if (!ok) std::fprintf(stderr, "%s\n%s\n", refused.second.c_str(), later.second.c_str());
    std::_Exit(ok ? 0 : 1);
}

TEST(JobCoverage, RefusedSignalIsReported) {
    if (!dw::which("ffprobe")) GTEST_SKIP() << "no ffprobe on PATH";
    EXPECT_EXIT(coverage_with_refusal(), ::testing::ExitedWithCode(0), "");
}

// Finding this computer's zone, the cache and the change watch. Everything that sets
// TZ or the development hooks runs in a child process (the test driver, or a forked
// death-test child), so the other tests keep the real zone.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/stamp_engine.h"
#include "engine/time/localtime_detail.h"
#include "tests/engine/time/tz_oracle.h"

namespace fs = std::filesystem;

namespace {

// Kept as a std::string so the tests can append to it; each appended zone name brings its own
// leading slash.
const std::string ZONEINFO = dw::detail::ZONEINFO_DIR;

// A temporary folder for one test, removed with its contents when the object goes out of scope.
// Inside EXPECT_IN_CHILD it must live in the lambda: it is destroyed as the lambda returns, while
// std::_Exit afterwards runs no destructors.
class Scratch {
public:
    Scratch() {
        // mkdtemp writes the real name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char t[] = "/tmp/dw_zone_test_XXXXXX";
        if (::mkdtemp(t)) path_ = t;
    }
    ~Scratch() {
        // With the error_code overload a removal that fails is ignored and does not throw out of
        // the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Points `link` at `target`, replacing what was there in one step.
void relink(const std::string& link, const std::string& target) {
    // The new link is made beside the old one and renamed over it, so `link` exists at every
    // moment and leads to either the old or the new target. rename acts on the link itself, not on
    // the file it points at.
    const std::string tmp = link + ".new";
    std::error_code ec;
    // create_symlink fails on a name that exists, so a leftover of an earlier run has to go first.
    fs::remove(tmp, ec);
    fs::create_symlink(target, tmp);
    fs::rename(tmp, link);
}

void copy_over(const std::string& from, const std::string& to) {
    std::error_code ec;
    // Needed for two reasons: copy_file without options fails when `to` exists, and `to` may be a
    // link into the zone folder. Removing it deletes only the link, so the copy becomes a plain
    // file and the database stays untouched.
    fs::remove(to, ec);
    fs::copy_file(from, to);
}

// The test driver's JSON answer with this environment (TZ and the zone hooks unset
// unless given).
nlohmann::json cli(const std::vector<std::pair<std::string, std::string>>& env, const std::string& args) {
    // The -u options drop what the test run itself inherited; the assignments added after them
    // then set only what the case asks for.
    std::string cmd = "env -u TZ -u DATEWEAVE_TZ -u DATEWEAVE_LOCALTIME_PATH";
    // The single quotes carry spaces through the shell, as in ' Asia/Kolkata ', so a value must
    // not contain a single quote itself. `args` is not quoted and is split into words by the
    // shell.
    for (const auto& [k, v] : env) cmd += " " + k + "='" + v + "'";
    cmd += " " DW_CLI_PATH " " + args;
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        // fread returns 0 at the end of the output, which ends the loop; shorter blocks before
        // that are appended by their real length.
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    // Exceptions are off: empty output or text that is not JSON gives a discarded value, for which
    // is_object() is false. The driver's exit code is not looked at.
    return nlohmann::json::parse(out, nullptr, false);
}

// Runs `check` in a forked child with a fresh cache; the child's complaint (empty when
// none) decides its exit code and is shown on failure.
#define EXPECT_IN_CHILD(...)                               \
    EXPECT_EXIT(                                           \
        {                                                  \
            ::unsetenv("TZ");                              \
            ::unsetenv("DATEWEAVE_TZ");                    \
            ::unsetenv("DATEWEAVE_LOCALTIME_PATH");        \
            dw::reset_local_zone();                        \
            const std::string complaint = (__VA_ARGS__)(); \
            std::fputs(complaint.c_str(), stderr);         \
            std::fflush(stderr);                           \
            std::_Exit(complaint.empty() ? 0 : 1);         \
        },                                                 \
        ::testing::ExitedWithCode(0), "")

// Gives an empty string for a check that holds, so joining the results of several checks stays
// empty only if all of them hold. Checks in the child return text this way because a failed EXPECT
// there would be counted in the child's memory, not in the parent's. `what` is built even when the
// check holds.
std::string expect(bool ok, const std::string& what) { return ok ? std::string() : what + "\n"; }

}  // namespace

// Walks through the sources from first to last: the hook, TZ, the link's target, a zone file with
// equal bytes, and the fixed offset. Each case starts the driver as a new process, so no cached
// zone passes from one case to the next.
TEST(LocalZoneDetection, SourcesInOrderWithTheirDescriptions) {
    Scratch dir;
    relink(dir / "localtime", ZONEINFO + "/America/Chicago");
    copy_over(ZONEINFO + "/Asia/Tokyo", dir / "tokyo_copy");
    // Zone databases commonly hold the same UTC bytes under several names, such as UTC and Zulu;
    // the case for this copy pins Etc/UTC as the one reported.
    copy_over(ZONEINFO + "/Etc/UTC", dir / "utc_copy");
    { std::ofstream(dir / "garbage") << "not a zone file"; }
    relink(dir / "outside", dir / "tokyo_copy");           // a link that leads nowhere in the zone folder
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // never read: it would block
    const std::string lt = "DATEWEAVE_LOCALTIME_PATH";
    const std::string chicago = "America/Chicago (/etc/localtime link)";
    // The abbreviation in front of this comes from the offset in force when the test runs, such as
    // CET or UTC.
    const std::string fixed = " (fixed offset - time-zone database unavailable)";
    struct Case {
        std::vector<std::pair<std::string, std::string>> env;
        std::string name;
        // A second accepted name, for an answer that depends on the date of the run: Paris is CET
        // in winter and CEST in summer. Empty means that only `name` will do.
        std::string or_name = {};
    };
    // Every case sets the path hook, so the real /etc/localtime of the computer running the test
    // does not decide an answer.
    const std::vector<Case> cases = {
        {{{lt, dir / "localtime"}}, chicago},
        {{{lt, dir / "localtime"}, {"TZ", ":Europe/Paris"}}, "Europe/Paris (TZ environment variable)"},
        {{{lt, dir / "localtime"}, {"TZ", "::Europe/Paris"}}, "Europe/Paris (TZ environment variable)"},
        {{{lt, dir / "localtime"}, {"TZ", "Asia/Kolkata"}}, "Asia/Kolkata (TZ environment variable)"},
        // A path or a name the database does not know falls through to the link.
        {{{lt, dir / "localtime"}, {"TZ", ZONEINFO + "/Asia/Tokyo"}}, chicago},
        {{{lt, dir / "localtime"}, {"TZ", ":" + ZONEINFO + "/Asia/Tokyo"}}, chicago},
        {{{lt, dir / "localtime"}, {"TZ", "No/Such"}}, chicago},
        {{{lt, dir / "localtime"}, {"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"}}, chicago},
        // The development hook comes first, trimmed.
        {{{lt, dir / "localtime"}, {"TZ", "Europe/Paris"}, {"DATEWEAVE_TZ", " Asia/Kolkata "}},
         "Asia/Kolkata (DATEWEAVE_TZ (test hook, source runs only))"},
        // A hook the database does not know goes to the fixed offset, not on to TZ; the
        // fixed offset is local time as the C library has it at this moment.
        {{{lt, dir / "localtime"}, {"TZ", "Europe/Paris"}, {"DATEWEAVE_TZ", "Bad/Name"}},
         "CET" + fixed,
         "CEST" + fixed},
        {{{lt, dir / "localtime"}, {"DATEWEAVE_TZ", "../../etc/passwd"}}, "UTC" + fixed},
        // A plain copy is named by the zone file with the same bytes.
        {{{lt, dir / "tokyo_copy"}}, "Asia/Tokyo (tzlocal)"},
        {{{lt, dir / "utc_copy"}}, "Etc/UTC (tzlocal)"},
        {{{lt, dir / "outside"}}, "Asia/Tokyo (tzlocal)"},
        {{{lt, dir / "garbage"}}, "UTC" + fixed},
        {{{lt, dir / "missing"}}, "UTC" + fixed},
        {{{lt, dir / "fifo"}}, "UTC" + fixed},
        {{{lt, dir.path()}}, "UTC" + fixed},
    };
    for (const auto& c : cases) {
        std::string env_text;
        for (const auto& [k, v] : c.env) env_text += k + "=" + v + " ";
        // The cases have no titles, so a failure is told apart by its environment.
        SCOPED_TRACE(env_text);
        const auto j = cli(c.env, "zone");
        // Stops here when the driver gave no JSON object, since value() throws on anything else.
        ASSERT_TRUE(j.is_object());
        const std::string name = j.value("local_zone_name", "");
        // When a second name is given and matches, nothing is compared; otherwise the check runs
        // against `name`, so a failure message shows only the first of the two.
        if (c.or_name.empty() || name != c.or_name) {
            EXPECT_EQ(name, c.name);
        }
        // The default is the wrong answer on purpose: an answer without this field fails too.
        EXPECT_EQ(j.value("foreign", true), false);
    }
}

// Sets both hooks, then compares what is seen before and after mark_released. The released state
// ends with the child, so it cannot reach other tests.
TEST(LocalZoneDetection, ReleasedProgramIgnoresTheHooks) {
    EXPECT_IN_CHILD([] {
        Scratch dir;
        relink(dir / "localtime", ZONEINFO + "/Asia/Tokyo");
        ::setenv("DATEWEAVE_TZ", "Asia/Kolkata", 1);
        ::setenv("DATEWEAVE_LOCALTIME_PATH", (dir / "localtime").c_str(), 1);
        // Taken while the hooks still count. Without this proof that the hook was visible, the
        // later checks could pass simply because it was never set properly.
        const dw::ZoneSignature before = dw::_zone_signature();
        dw::mark_released();
        // Drops anything cached while the hooks still counted, so local_zone() has to look again
        // as a released program.
        dw::reset_local_zone();
        const dw::ZoneSignature sig = dw::_zone_signature();
        // The zone is what the real /etc/localtime says, found without the hooks.
        const std::string expected_name = dw::_linux_zone_name().first;
        // Failed checks add up in one complaint, so a single run shows them all. The last one
        // holds by itself when no name could be read from the system, as there is then nothing to
        // compare with.
        return expect(before.hook == "Asia/Kolkata", "hook not seen in a development run") +
               expect(sig.hook.empty(), "hook in the released signature") +
               expect(dw::local_zone().key() != "Asia/Kolkata", "hook used by the released program") +
               expect(dw::local_zone().key() != "Asia/Tokyo", "localtime path hook used by the released program") +
               expect(expected_name.empty() || dw::local_zone().key() == expected_name, "not the system zone");
    });
}

// Follows one process through a chain of changes. After each one zone_changed() must say true once
// and then false, and local_zone() must give the new zone. The steps build on each other: the
// link, TZ and hook set earlier stay in force until a later step changes them.
TEST(LocalZoneDetection, ZoneChangedSeesTzAndTheLocaltimeLinkOnce) {
    EXPECT_IN_CHILD([] {
        Scratch dir;
        const std::string lt = dir / "localtime";
        relink(lt, ZONEINFO + "/Europe/Berlin");
        ::setenv("DATEWEAVE_LOCALTIME_PATH", lt.c_str(), 1);
        // The macro has already reset the cache, but before the path hook was set; this reset
        // makes the search start from the hooked link.
        dw::reset_local_zone();
        std::string c;
        // The first call has no earlier setting to compare with, so it must answer false even
        // though nothing was watched before.
        c += expect(!dw::zone_changed(), "first call reported a change");
        c += expect(!dw::zone_changed(), "unchanged setting reported");
        c += expect(dw::local_zone().key() == "Europe/Berlin", "start zone " + dw::local_zone().key());

        relink(lt, ZONEINFO + "/America/New_York");
        // Moving the link alone must not change the answer: the cached zone holds until
        // zone_changed() notices the difference. Asking local_zone() before the watch is what
        // shows this.
        c += expect(dw::local_zone().key() == "Europe/Berlin", "cache changed before the watch saw it");
        c += expect(dw::zone_changed(), "link change not seen");
        c += expect(!dw::zone_changed(), "link change reported twice");
        c += expect(dw::local_zone().key() == "America/New_York", "after link change " + dw::local_zone().key());
        c += expect(dw::local_zone_name() == "America/New_York (/etc/localtime link)", dw::local_zone_name());

        ::setenv("TZ", "Asia/Tokyo", 1);
        c += expect(dw::zone_changed(), "TZ change not seen");
        c += expect(!dw::zone_changed(), "TZ change reported twice");
        // The link still leads to New York here, so this also shows that TZ wins over it.
        c += expect(dw::local_zone_name() == "Asia/Tokyo (TZ environment variable)", dw::local_zone_name());

        ::unsetenv("TZ");
        c += expect(dw::zone_changed(), "TZ removal not seen");
        // With TZ gone the link counts again, and it was last pointed at New York.
        c += expect(dw::local_zone().key() == "America/New_York", "after TZ removal " + dw::local_zone().key());

        // A plain copy replacing the link, then the copy rewritten with other bytes.
        copy_over(ZONEINFO + "/Europe/Paris", lt);
        c += expect(dw::zone_changed(), "link replaced by a copy not seen");
        // The file is no longer a link and carries no name, so Paris is found by its bytes and the
        // description changes to tzlocal.
        c += expect(dw::local_zone_name() == "Europe/Paris (tzlocal)", dw::local_zone_name());
        copy_over(ZONEINFO + "/Asia/Kolkata", lt);
        // Path and kind of file are the same as before, a plain file at the same place, so a watch
        // that compared only link targets would miss this step.
        c += expect(dw::zone_changed(), "rewritten copy not seen");
        c += expect(dw::local_zone().key() == "Asia/Kolkata", "after rewrite " + dw::local_zone().key());

        ::setenv("DATEWEAVE_TZ", "Pacific/Apia", 1);
        c += expect(dw::zone_changed(), "hook change not seen");
        c += expect(dw::local_zone().key() == "Pacific/Apia", "after hook " + dw::local_zone().key());
        // The second call runs only if the first said false, so this passes only when two calls in
        // a row are quiet.
        c += expect(!dw::zone_changed() && !dw::zone_changed(), "quiet setting reported");

        // A FIFO in place of the file is looked at, never read (a read would block).
        std::filesystem::remove(lt);
        // mkfifo fails on an existing name, hence the removal just before.
        c += expect(::mkfifo(lt.c_str(), 0600) == 0, "no fifo");
        // DATEWEAVE_TZ is still set and still decides the zone, yet the change of the file must be
        // reported: the watch covers the file even while another source wins.
        c += expect(dw::zone_changed(), "fifo in place of the file not seen");
        c += expect(!dw::zone_changed(), "fifo reported twice");
        return c;
    });
}

// Two zones with keys are the same when their keys are equal; two fixed offsets are the same when
// their seconds are equal, whatever their names. Having the same offset at some moment is not
// enough.
TEST(LocalZoneDetection, ForeignZonesAreJudgedByIdentity) {
    EXPECT_IN_CHILD([] {
        ::setenv("DATEWEAVE_TZ", "Europe/Berlin", 1);
        dw::reset_local_zone();
        std::string c;
        // No zone at all counts as local.
        c += expect(!dw::is_foreign_zone(std::nullopt), "none is foreign");
        c += expect(!dw::is_foreign_zone(dw::local_zone()), "the local zone is foreign");
        c += expect(!dw::is_foreign_zone(dw::Zone::iana("Europe/Berlin")), "same key is foreign");
        c += expect(dw::is_foreign_zone(dw::Zone::iana("America/New_York")), "another zone is not foreign");
        c += expect(dw::is_foreign_zone(dw::Zone::iana("Europe/Paris")), "same offsets, other key, is not foreign");
        // +02:00 is what Berlin shows in summer, and still another zone.
        c += expect(dw::is_foreign_zone(dw::Zone::fixed(7200)), "a fixed offset is not foreign");
        c += expect(dw::zone_text() == "Europe/Berlin", "zone_text of the local zone");

        // A fixed-offset local zone (this machine's own offset, by the C library).
        ::setenv("DATEWEAVE_TZ", "Bad/Name", 1);
        dw::reset_local_zone();
        // Whatever offset this computer has, the checks below are made relative to it, so they
        // hold in any time zone.
        const dw::Zone lz = dw::local_zone();
        c += expect(lz.is_fixed(), "fallback is not fixed");
        c += expect(!dw::is_foreign_zone(dw::Zone::fixed(lz.fixed_offset(), "other name")), "same offset is foreign");
        // An hour more than the local offset: 0 is compared with 3600, for example.
        c += expect(dw::is_foreign_zone(dw::Zone::fixed(lz.fixed_offset() + 3600)), "other offset is not foreign");
        // This must hold even where the local offset is 0 and both show the same time, because one
        // has a key and the other has not.
        c += expect(dw::is_foreign_zone(dw::Zone::iana("Etc/UTC")), "a keyed zone is not foreign to a fixed one");
        return c;
    });
}

// Readers never see an empty zone or description while the watch resets the cache.
TEST(LocalZoneCache, ReadersAndResetsRaceSafely) {
    std::atomic<bool> stop{false};
    // The readers only count what they see; the counts are judged after all threads have been
    // joined.
    std::atomic<int> empty_names{0}, empty_keys{0}, reads{0};
    std::vector<std::thread> readers;
    // Four threads read the description and four the zone, by odd and even i. i is captured by
    // value because the loop goes on changing it while the threads run.
    for (int i = 0; i < 8; ++i)
        readers.emplace_back([&, i] {
            while (!stop) {
                if (i % 2) {
                    if (dw::local_zone_name().empty()) ++empty_names;
                } else if (dw::local_zone().text().empty()) {
                    ++empty_keys;
                }
                ++reads;
            }
        });
    std::thread resetter([&] {
        // Each round empties the cache and then runs the watch, so the readers meet both kinds of
        // access at once.
        for (int i = 0; i < 2000; ++i) {
            dw::reset_local_zone();
            dw::zone_changed();
        }
        // Set only after the last round, so the readers keep going for the whole time of the
        // resets.
        stop = true;
    });
    // The resetter has to be joined first: it sets `stop`, without which the readers would not
    // end.
    resetter.join();
    for (auto& t : readers) t.join();
    EXPECT_EQ(empty_names, 0);
    EXPECT_EQ(empty_keys, 0);
    // Zero empty answers mean little if the readers hardly ran; this demands enough reads for the
    // result to count.
    EXPECT_GT(reads, 1000);
    EXPECT_FALSE(dw::local_zone_name().empty());
}

TEST(LocalZoneDetection, WindowsRegistryStandInFindsNothing) {
    EXPECT_EQ(dw::_windows_zone_key(), "");
    const dw::ZoneSignature sig = dw::_zone_signature();
    EXPECT_EQ(sig.windows_key, "");
    EXPECT_EQ(sig.dst_switch, "");
    // Two signatures taken with nothing changed in between have to compare equal.
    EXPECT_EQ(sig, dw::_zone_signature());
}

// One call of each local-time subcommand of the test driver.
TEST(TimeCli, SubcommandsPrintTheirJson) {
    // New York skips from 02:00 to 03:00 that night, so 02:30 does not exist. "earlier" uses the
    // offset before the change, -05:00, and gives 07:30Z; "later" uses -04:00 and gives 06:30Z. In
    // UTC the order is thus the reverse of the names.
    const auto resolve = cli({}, "resolve America/New_York 2026-03-08T02:30:00");
    EXPECT_EQ(resolve.dump(),
              R"({"earlier":"2026-03-08T02:30:00-05:00","earlier_utc":"2026-03-08T07:30:00Z",)"
              R"("kind":"nonexistent","later":"2026-03-08T02:30:00-04:00","later_utc":"2026-03-08T06:30:00Z"})");
    // New York goes back at 06:00Z that day. 06:30Z less five hours is 01:30, the second 01:30 of
    // the night, hence fold 1 and EST.
    const auto local = cli({}, "to-local 2026-11-01T06:30:00Z America/New_York");
    EXPECT_EQ(local.value("wall", ""), "2026-11-01T01:30:00");
    EXPECT_EQ(local.value("fold", -1), 1);
    EXPECT_EQ(local.value("abbrev", ""), "EST");
    // Without a zone argument the local zone is used, here from the hook: 06:30 at -01:00 is
    // 07:30Z, and 5:30 more makes 13:00.
    EXPECT_EQ(cli({{"DATEWEAVE_TZ", "Asia/Kolkata"}}, "to-local 2026-11-01T06:30:00-01:00").value("wall", ""),
              "2026-11-01T13:00:00");
    // Berlin jumps from 02:00 to 03:00, which is 30 minutes after the start: the first segment
    // ends at 1800 seconds, the offset goes from 3600 to 7200, and the last segment has no end.
    const auto segs = cli({}, "segments Europe/Berlin 2026-03-29T01:30:00 0 60");
    EXPECT_EQ(segs.dump(), R"([{"from":0.0,"offset":3600,"to":1800.0},{"from":1800.0,"offset":7200,"to":null}])");
    // One segment is expected here although Berlin changes its clocks again in October.
    EXPECT_EQ(cli({}, "segments Europe/Berlin 2026-07-01T12:00:00 0 inf").size(), 1u);
    // The offset is given without a colon and comes back with one; 10:03:22 plus four hours is
    // 14:03:22Z.
    const auto meta = cli({}, "meta-time 2026-10-15T10:03:22-0400");
    EXPECT_EQ(meta.value("kind", ""), "offset");
    EXPECT_EQ(meta.value("time", ""), "2026-10-15T10:03:22-04:00");
    EXPECT_EQ(meta.value("utc", ""), "2026-10-15T14:03:22Z");
    EXPECT_TRUE(cli({}, "meta-time 2026-02-30T10:00:00Z")["time"].is_null());
    // An unknown zone is answered in JSON as well, with the kind of error as its value.
    EXPECT_EQ(cli({}, "resolve No/Such 2026-01-01T00:00:00").value("error", ""), "ZoneNotFound");
}

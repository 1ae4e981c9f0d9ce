// GoPro recordings: recognition from the probed facts, and the GPS start from the
// first packet of the GPMF track.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/stamp_engine.h"
#include "engine/start/readers/gpmf_detail.h"
#include "tests/engine/start/start_fixtures.h"
#include "tests/engine/test_util.h"

namespace {

// Checks GoPro recognition and the GPS start in stages: first on hand-made facts and packets, then
// on generated MOV files, and last with no FFmpeg to be found. A packet gives a GPS time, the
// packet's own time moves it back to the start of the recording, and gopro_gps_start does both for
// a probed file. This text, year to second in pairs of digits and then a fraction, is the shared
// sample and means 2026-06-16 08:30:00.250.
const std::string GPSU = "260616083000.250";

std::string gps_of(const std::string& packet) {
    const auto t = dw::_gpmf_gps_time(packet);
    return t ? t->iso() : "none";
}

// Converts to UTC before printing, so the comparison does not depend on the zone the result
// carries.
std::string utc_of(const std::optional<dw::AwareTime>& t) {
    return t ? t->in_zone(dw::Zone::utc()).wall.iso() : "none";
}

// Makes probed facts without a file. The gpmd key is left out entirely when there is no track,
// because index 0 is a valid track and cannot stand for none.
dw::MediaInfo with(std::vector<std::string> handlers, std::map<std::string, std::string> tags, bool gpmd = false) {
    dw::MediaInfo m;
    m.hints["handlers"] = std::move(handlers);
    m.tags = std::move(tags);
    if (gpmd) m.hints["gpmd"] = std::int64_t{1};
    return m;
}

std::size_t work_dirs() {
    std::size_t n = 0;
    // Adds 1 for each entry whose name has the work folder prefix. The folder comes from
    // dw::temp_dir(), so the count must be taken while TMPDIR still points at the test's own
    // folder.
    for (const auto& e : std::filesystem::directory_iterator(dw::temp_dir()))
        n += e.path().filename().string().starts_with("dateweave_gpmf_");
    return n;
}

TEST(Gpmf, RecognisesGoProRecordings) {
    struct Case {
        const char* what;
        dw::MediaInfo info;
        bool gopro;
    };
    // One sign is enough: a handler name, the encoder tag, firmware starting with HD or H2 in
    // either case, or a GPMF track.
    const Case cases[] = {
        {"handler names", with({"GoPro AVC", "GoPro AAC"}, {}), true},
        {"handler in any case", with({"x", "GOPRO MET"}, {}), true},
        {"encoder tag", with({}, {{"encoder", "GoPro HERO"}}), true},
        {"firmware HD", with({}, {{"firmware", "HD9.01.01.60.00"}}), true},
        {"firmware h2 lower case", with({}, {{"firmware", "h21.01.01"}}), true},
        {"a GPMF track alone", with({}, {}, true), true},
        {"other firmware", with({}, {{"firmware", "V01.10"}}), false},
        {"nothing", with({"VideoHandler"}, {{"encoder", "Lavf59"}}), false},
        {"handlers of another type", dw::MediaInfo{}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dw::is_gopro(c.info), c.gopro);
    }
}

TEST(Gpmf, GpsTimeOfAPacket) {
    // Key, type letter, item size, then a two-byte count. The explicit length 8 is needed because
    // the zero byte inside would otherwise end the string early.
    const std::string gpsf_header("GPSFL\x04\x00\x01", 8);
    // The size byte 0x10 is 16, the length of a time such as GPSU.
    const std::string gpsu_header("GPSUU\x10\x00\x01", 8);
    struct Case {
        const char* what;
        std::string packet;
        const char* when;
    };
    // Only a complete fix item with value 0 rejects the time; a missing or cut-off one does not. A
    // GPSU that is not made of digits is passed over for the next one, but one with 15 of its 16
    // bytes gives nothing.
    const Case cases[] = {
        {"fix 3", dwfix::gpmf_packet(3, GPSU), "2026-06-16T08:30:00.250000"},
        {"no fix item", dwfix::gpmf_packet(-1, GPSU), "2026-06-16T08:30:00.250000"},
        {"fix 0", dwfix::gpmf_packet(0, GPSU), "none"},
        {"month 13", dwfix::gpmf_packet(3, "261316083000.250"), "none"},
        {"29 February 2028", dwfix::gpmf_packet(3, "280229000000.000"), "2028-02-29T00:00:00"},
        {"no point", dwfix::gpmf_packet(3, "2606160830000250"), "none"},
        {"a letter", dwfix::gpmf_packet(3, "26061608300a.250"), "none"},
        {"the first well-formed GPSU", gpsu_header + "xxxxxxxxxxxx.xxx" + gpsu_header + "270101000000.000",
         "2027-01-01T00:00:00"},
        {"fix bytes cut off", GPSU.substr(0, 0) + gpsu_header + GPSU + gpsf_header + std::string(3, '\0'),
         "2026-06-16T08:30:00.250000"},
        {"GPSU cut off", gpsu_header + GPSU.substr(0, 15), "none"},
        {"header with another size", std::string("GPSUU\x0f\x00\x01", 8) + GPSU, "none"},
        {"empty", "", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(gps_of(c.packet), c.when);
    }
}

TEST(Gpmf, PacketTimeMovesTheGpsTimeBack) {
    const dw::WallTime gps = *dw::WallTime::parse_iso("2026-06-16T08:30:00.250");
    struct Case {
        const char* out;
        double f_start;
        const char* when;
    };
    // The shift is the packet time minus f_start, never below zero. With 3.5 and 1.0 the time
    // moves back 2.5 s, from 08:30:00.250 to 08:29:57.750; with 0.5 and 1.0 it stays. An
    // unreadable packet time counts as 0, so f_start -2.0 still moves it back 2 s. Infinite or
    // huge values give no start at all.
    const Case cases[] = {
        {"1.001000\n", 0.0, "2026-06-16T08:29:59.249000"},
        {"1.001000,\n", 0.0, "2026-06-16T08:29:59.249000"},
        {"  1.001000,,\n2.0\n", 0.0, "2026-06-16T08:29:59.249000"},
        {"N/A\n", 0.0, "2026-06-16T08:30:00.250000"},
        {"", 0.0, "2026-06-16T08:30:00.250000"},
        {"", -2.0, "2026-06-16T08:29:58.250000"},
        {"0.5\n", 1.0, "2026-06-16T08:30:00.250000"},
        {"3.5\n", 1.0, "2026-06-16T08:29:57.750000"},
        {"inf\n", 0.0, "none"},
        {"1e300\n", 0.0, "none"},
        {"nan\n", 0.0, "2026-06-16T08:30:00.250000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        // Parses the text first and passes the result straight on, so both steps are checked
        // together.
        EXPECT_EQ(utc_of(dw::_gps_start_at(gps, dw::_parse_packet_time(c.out), c.f_start)), c.when);
    }
}

TEST(Gpmf, GpsStartFromAGoProStyleMov) {
    const std::string path = dwfix::gopro_mov("gps.mov", dwfix::gpmf_packet(3, GPSU));
    // Same time but fix 0, so the track exists and can be read, yet must give no start.
    const std::string nolock = dwfix::gopro_mov("nolock.mov", dwfix::gpmf_packet(0, GPSU));
    ASSERT_FALSE(path.empty());
    ASSERT_FALSE(nolock.empty());
    const dw::MediaInfo info = dw::probe(path);
    const dw::MediaInfo nolock_info = dw::probe(nolock);
    // Without this hint the calls below would return none without touching the track.
    ASSERT_TRUE(info.hints.contains("gpmd"));
    EXPECT_TRUE(dw::is_gopro(info));
    // A track that cannot be copied out (a wrong index) gives none as well.
    dw::MediaInfo wrong = info;
    wrong.hints["gpmd"] = std::int64_t{7};

    // The work folders go to a temporary folder of this test alone, which must be
    // empty again after every call.
    dwtest::TempDir tmp;
    const char* old_tmp = std::getenv("TMPDIR");
    // Copied because the setenv below may invalidate the pointer from getenv. Afterwards old_tmp
    // is only tested for null, which tells an unset variable from an empty one.
    const std::string saved = old_tmp ? old_tmp : "";
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    const auto start = dw::gopro_gps_start(info);
    // Counted before TMPDIR is restored and kept in a variable, as is the second count below.
    const bool clean_after_gps = work_dirs() == 0;
    const auto none = dw::gopro_gps_start(nolock_info);
    const auto failed = dw::gopro_gps_start(wrong);
    const bool clean_after_all = work_dirs() == 0;
    // Restored before the checks, since a failing ASSERT leaves the test at once and would skip
    // it.
    if (old_tmp)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");

    EXPECT_EQ(utc_of(start), "2026-06-16T08:30:00.250000");
    ASSERT_TRUE(start.has_value());
    // The start must itself be in UTC, which the conversion in utc_of would hide.
    EXPECT_EQ(start->utcoffset(), 0);
    EXPECT_EQ(utc_of(none), "none");
    EXPECT_EQ(utc_of(failed), "none");
    EXPECT_TRUE(clean_after_gps);
    EXPECT_TRUE(clean_after_all);
}

TEST(Gpmf, NoTrackStartsNothing) {
    // No usable FFmpeg at all: looking for one would throw, so none comes first.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("DATEWEAVE_FFMPEG_DIR", "/nonexistent", 1);
    ::setenv("PATH", "/nonexistent", 1);
    // Drops tools found by earlier tests, so that the lookup has to use the changed environment.
    // The second clear does the same for the tests that follow.
    dw::TOOLS.clear();
    // Recognised as GoPro by handler and firmware, but without a gpmd hint, so the first call has
    // no track to copy.
    dw::MediaInfo info = with({"GoPro AVC"}, {{"firmware", "HD9.01"}});
    info.path = "/nonexistent.mp4";
    std::string outcome;
    try {
        outcome = utc_of(dw::gopro_gps_start(info));
        dw::MediaInfo track = info;
        track.hints["gpmd"] = std::int64_t{0};  // index 0 is a track: now the tools are needed
        (void)dw::gopro_gps_start(track);
        outcome += " then no error";
    } catch (const dw::FileNotFound&) {
        // Appended to the first result, so the final text shows which call threw: had it been the
        // first, "none" would be absent.
        outcome += " then FileNotFound";
    }
    ::setenv("PATH", path.c_str(), 1);
    ::unsetenv("DATEWEAVE_FFMPEG_DIR");
    dw::TOOLS.clear();
    EXPECT_EQ(outcome, "none then FileNotFound");
}

}  // namespace

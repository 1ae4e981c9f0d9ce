// File entries: the path they keep, and the one start they derive from the detected
// start, the hour correction and a typed time, read in the recording's zone.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/workers/worker_types.h"
#include "engine/time/localtime.h"
#include "tests/engine/test_util.h"
#include "tests/engine/zone_hook.h"

namespace {

dw::WallTime wall(int y, int mo, int d, int h, int mi, int s = 0, int us = 0) {
    return *dw::WallTime::from_fields(y, mo, d, h, mi, s, us);
}

// A probed entry whose start was found in the file and recorded in `key`.
dw::FileItem probed(const std::string& key, const dw::WallTime& when) {
    dw::FileItem item("/videos/a.mp4");
    const dw::Zone zone = dw::Zone::iana(key);
    item.info = dw::MediaInfo{};
    item.detected = dw::StartInfo{dw::AwareTime{when, zone, 0}, "Read from the file.", "container", zone, "high"};
    return item;
}

TEST(AppFileItem, PathIsAbsoluteAndNormalisedWithoutTouchingTheDisk) {
    dwtest::TempDir dir;
    dwtest::CwdGuard cwd(dir.path());
    EXPECT_EQ(dw::FileItem("/a//b/./c/../d.mp4").path, "/a/b/d.mp4");
    EXPECT_EQ(dw::FileItem("x/../clip.mp4").path, std::filesystem::current_path().string() + "/clip.mp4");
}

TEST(AppFileItem, NewEntryHasNoStartAndTheComputersZone) {
    const dwtest::ZoneHook berlin("Europe/Berlin");
    dw::FileItem item("/videos/a.mp4");
    EXPECT_EQ(item.zone(), dw::Zone::iana("Europe/Berlin"));
    EXPECT_EQ(item.custom_kind(), "");
    EXPECT_FALSE(item.start());
    EXPECT_FALSE(item.video_start());
    EXPECT_FALSE(item.editor_value());
    EXPECT_EQ(item.status, "Reading...");
    item.mode = "custom";  // nothing typed and nothing detected: still no start
    EXPECT_FALSE(item.start());
    EXPECT_FALSE(item.editor_value());
}

TEST(AppFileItem, HourShiftMovesTheInstantAndKeepsTheRecordingZone) {
    const dwtest::ZoneHook berlin("Europe/Berlin");
    dw::FileItem item = probed("America/New_York", wall(2026, 7, 4, 10, 0, 0, 250000));
    EXPECT_EQ(item.start(), item.detected);
    item.shift_hours = 1;
    ASSERT_TRUE(item.start());
    EXPECT_DOUBLE_EQ(item.start()->start.timestamp(), item.detected->start.timestamp() + 3600.0);
    EXPECT_EQ(item.start()->start.zone, dw::Zone::iana("America/New_York"));
    EXPECT_EQ(*item.editor_value(), wall(2026, 7, 4, 11, 0, 0, 250000));
    item.mode = "custom";  // custom with nothing typed falls back to the corrected start
    EXPECT_EQ(item.start(), item.video_start());
}

// Typed times are read in the recording's zone (New York), not the computer's (Berlin).
TEST(AppFileItem, TypedTimesAreReadInTheRecordingZone) {
    const dwtest::ZoneHook berlin("Europe/Berlin");
    struct Case {
        const char* name;
        dw::WallTime typed;
        const char* kind;
        bool has_start;
        double fold_gap;  // later minus earlier reading, seconds
    };
    const Case cases[] = {
        {"once", wall(2026, 7, 4, 12, 0), "ok", true, 0.0},
        {"skipped hour", wall(2026, 3, 8, 2, 30), "nonexistent", false, 0.0},
        {"repeated hour", wall(2026, 11, 1, 1, 30), "ambiguous", true, 3600.0},
        // Berlin's clocks go back a week earlier: in New York this is an ordinary time.
        {"Berlin's repeated hour", wall(2026, 10, 25, 2, 30), "ok", true, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dw::FileItem item = probed("America/New_York", wall(2026, 7, 4, 10, 0));
        item.mode = "custom";
        item.custom_naive = c.typed;
        EXPECT_EQ(item.custom_kind(), c.kind);
        EXPECT_EQ(*item.editor_value(), c.typed);
        ASSERT_EQ(item.start().has_value(), c.has_start);
        if (!c.has_start) continue;
        const dw::StartInfo first = *item.start();
        EXPECT_EQ(first.key, "custom");
        EXPECT_EQ(first.start.wall, c.typed);
        EXPECT_EQ(first.start.utcoffset(), dw::Zone::iana("America/New_York").offset_for(c.typed, 0));
        item.fold = 1;
        const dw::StartInfo second = *item.start();
        EXPECT_DOUBLE_EQ(second.start.timestamp() - first.start.timestamp(), c.fold_gap);
        EXPECT_EQ(second.start.wall, c.typed);
    }
}

TEST(AppFileItem, AnUndetectedEntryReadsTypedTimesInTheComputersCurrentZone) {
    dw::FileItem item("/videos/a.mp4");
    item.mode = "custom";
    item.custom_naive = wall(2026, 7, 4, 12, 0);
    double berlin_ts = 0, tokyo_ts = 0;
    {
        const dwtest::ZoneHook z("Europe/Berlin");
        berlin_ts = item.start()->start.timestamp();
    }
    {
        const dwtest::ZoneHook z("Asia/Tokyo");
        tokyo_ts = item.start()->start.timestamp();
    }
    EXPECT_DOUBLE_EQ(berlin_ts - tokyo_ts, 7.0 * 3600.0);
}

TEST(AppFileItem, AnAwareCustomStartKeepsItsInstantFractionAndZone) {
    const dwtest::ZoneHook berlin("Europe/Berlin");
    dw::FileItem item = probed("America/New_York", wall(2026, 7, 4, 10, 0));
    item.shift_hours = -3;
    item.mode = "custom";
    const dw::AwareTime other{wall(2026, 1, 2, 3, 4, 5, 678000), dw::Zone::iana("Asia/Kolkata"), 0};
    item.custom = other;
    ASSERT_TRUE(item.start());
    EXPECT_EQ(item.start()->start, other);
    EXPECT_EQ(item.start()->key, "custom");
    // The editor shows it as read in the entry's own zone.
    EXPECT_EQ(*item.editor_value(), other.in_zone(dw::Zone::iana("America/New_York")).wall);
    // A typed time wins over the carried one.
    item.custom_naive = wall(2026, 7, 4, 9, 0);
    EXPECT_EQ(item.start()->start.wall, wall(2026, 7, 4, 9, 0));
}

}  // namespace

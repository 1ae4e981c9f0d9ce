// Metadata times, recorded zones, start corrections, typed starts and offset segments.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

#include "engine/stamp_engine.h"
#include "engine/start/start_time_detail.h"

namespace {

// Turns a literal into a wall time. A text that parse_iso refuses throws with that text in the
// message, so a typo in a test shows up by name instead of as a read through an empty optional.
dw::WallTime W(const char* iso) {
    const auto w = dw::WallTime::parse_iso(iso);
    if (!w) throw std::invalid_argument(iso);
    return *w;
}

// Reads the text as a UTC clock and gives epoch seconds. The halves and quarters of a second used
// below are exact in a double at this size, which is why the tests can compare the results with
// EXPECT_EQ.
double utc_ts(const char* iso) { return dw::AwareTime{W(iso), dw::Zone::utc(), 0}.timestamp(); }
// Prints just the wall part after conversion to UTC, so the expected texts carry no offset. It
// tells the two passes of a repeated hour apart: their local readings are equal, their UTC
// readings are not.
std::string utc_of(const dw::AwareTime& t) { return t.in_zone(dw::Zone::utc()).wall.iso(); }

// Serves as the open end of the last offset segment, and also as a broken duration or start.
const double INF = std::numeric_limits<double>::infinity();

// Runs `check` in a forked child with the local zone set by the development hook.
#define EXPECT_WITH_LOCAL_ZONE(zone, ...)                  \
    EXPECT_EXIT(                                           \
        {                                                  \
            ::unsetenv("TZ");                              \
            ::setenv("DATEWEAVE_TZ", zone, 1);             \
            dw::reset_local_zone();                        \
            const std::string complaint = (__VA_ARGS__)(); \
            std::fputs(complaint.c_str(), stderr);         \
            std::fflush(stderr);                           \
            std::_Exit(complaint.empty() ? 0 : 1);         \
        },                                                 \
        ::testing::ExitedWithCode(0), "")

// Gives an empty string on success, so checks can be joined with + and the forked child exits with
// 0 just when the whole text is empty. Checks inside EXPECT_WITH_LOCAL_ZONE must report this way,
// because a failed EXPECT in the child is not carried over to the parent process.
std::string expect(bool ok, const std::string& what) { return ok ? std::string() : what + "\n"; }

}  // namespace

TEST(MetaTime, ParsesTheAcceptedShapesAndRefusesTheRest) {
    struct Case {
        const char* text;
        const char* iso;   // nullptr: no time
        const char* zone;  // zone_text of the result
    };
    // Fractions are rounded to microseconds, ties to even: .0000005 is 0.5 and becomes 0, .0000015
    // is 1.5 and becomes 2, and anything beyond the half goes up. The carry can reach the year,
    // and the 1990 to 2100 range applies after it, so 2100-12-31T23:59:59.9999996Z is refused.
    // Offset minutes may exceed 59 while the total stays under a day: +0575 is 5 h + 75 min =
    // +06:15, but +2375 would be 24:15 and is refused.
    const Case cases[] = {
        {"2026-10-15T14:03:22.000000Z", "2026-10-15T14:03:22+00:00", "UTC"},
        {"2026-10-15T10:03:22-0400", "2026-10-15T10:03:22-04:00", "UTC-04:00"},
        {"2026-10-15T10:03:22-04:00", "2026-10-15T10:03:22-04:00", "UTC-04:00"},
        {"2026-10-15 14:03:22", "2026-10-15T14:03:22+00:00", "UTC"},
        {"2026:10:15 14:03:22+0200", "2026-10-15T14:03:22+02:00", "UTC+02:00"},
        {"2026-10:15T14:03:22Z", "2026-10-15T14:03:22+00:00", "UTC"},
        {"  2026-10-15T14:03:22Z \n", "2026-10-15T14:03:22+00:00", "UTC"},
        {"2026-10-15T14:03:22 Z", "2026-10-15T14:03:22+00:00", "UTC"},
        {"2026-10-15T14:03:22\t+05:30", "2026-10-15T14:03:22+05:30", "UTC+05:30"},
        {"2026-10-15T14:03:22-00:00", "2026-10-15T14:03:22+00:00", "UTC"},
        {"2026-10-15T14:03:22.5Z", "2026-10-15T14:03:22.500000+00:00", "UTC"},
        {"2026-10-15T14:03:22.9999996Z", "2026-10-15T14:03:23+00:00", "UTC"},
        {"2026-10-15T14:03:22.0000005Z", "2026-10-15T14:03:22+00:00", "UTC"},
        {"2026-10-15T14:03:22.0000015Z", "2026-10-15T14:03:22.000002+00:00", "UTC"},
        {"2026-10-15T14:03:22.00000050000000001Z", "2026-10-15T14:03:22.000001+00:00", "UTC"},
        {"2026-12-31T23:59:59.9999999Z", "2027-01-01T00:00:00+00:00", "UTC"},
        {"2026-10-15T10:00:00+0575", "2026-10-15T10:00:00+06:15", "UTC+06:15"},
        {"2026-10-15T10:00:00+2359", "2026-10-15T10:00:00+23:59", "UTC+23:59"},
        {"1990-01-01T00:00:00Z", "1990-01-01T00:00:00+00:00", "UTC"},
        {"2100-12-31T23:59:59Z", "2100-12-31T23:59:59+00:00", "UTC"},
        {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00+00:00", "UTC"},
        // refused
        {"2026-10-15T14:03Z", nullptr, nullptr},
        {"2026-10-15T14:03:22+04", nullptr, nullptr},
        {"15/10/2026 14:03:22", nullptr, nullptr},
        {"1989-12-31T23:59:59Z", nullptr, nullptr},
        {"2101-01-01T00:00:00Z", nullptr, nullptr},
        {"2100-12-31T23:59:59.9999996Z", nullptr, nullptr},
        {"2026-02-30T10:00:00Z", nullptr, nullptr},
        {"2026-02-29T10:00:00Z", nullptr, nullptr},
        {"2026-10-15T24:00:00Z", nullptr, nullptr},
        {"2026-10-15T10:60:00Z", nullptr, nullptr},
        {"2026-10-15T10:00:60Z", nullptr, nullptr},
        {"2026-10-15T10:00:00+2500", nullptr, nullptr},
        {"2026-10-15T10:00:00+2400", nullptr, nullptr},
        {"2026-10-15T10:00:00+2375", nullptr, nullptr},
        {"2026-10-15T14:03:22z", nullptr, nullptr},
        {"2026-10-15T14:03:22.Z", nullptr, nullptr},
        {"2026-10-15T14:03:22Z junk", nullptr, nullptr},
        {"2026-10-15T14:03:22ZZ", nullptr, nullptr},
        {"2026-10-15T14:03:22+02:000", nullptr, nullptr},
        {"2026-10-15X14:03:22Z", nullptr, nullptr},
        {"2026-10-15  14:03:22Z", nullptr, nullptr},
        {"0000-01-01T00:00:00Z", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"   ", nullptr, nullptr},
        {"N/A", nullptr, nullptr},
    };
    // A row without an iso text must give an empty optional; the others are checked for reading,
    // zone text and kind of zone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto t = dw::parse_meta_time(c.text);
        if (!c.iso) {
            // The streamed iso() is evaluated only if the expectation fails, that is when t holds
            // a value, so the dereference is valid.
            EXPECT_FALSE(t) << t->iso();
            continue;
        }
        // ASSERT, not EXPECT: the lines below dereference t. A failure here also ends the test for
        // the remaining rows.
        ASSERT_TRUE(t);
        EXPECT_EQ(t->iso(), c.iso);
        EXPECT_EQ(dw::zone_text(t->zone), c.zone);
        // Texts without a zone count too: with the default arguments they are read as UTC, which
        // is a fixed zone and not the computer's.
        EXPECT_TRUE(t->zone.is_fixed());
    }
    // The two offset spellings are the same instant as the UTC text.
    EXPECT_EQ(dw::parse_meta_time("2026-10-15T10:03:22-0400")->instant(),
              dw::parse_meta_time("2026-10-15T14:03:22.000000Z")->instant());
    // Nothing at all thrown on hostile text.
    const std::string long_fraction = "2026-10-15T14:03:22." + std::string(100000, '9') + "Z";
    // A hundred thousand nines round up to a full second, so 22 becomes 23. The digits have to be
    // handled without overflow or a length limit.
    EXPECT_EQ(dw::parse_meta_time(long_fraction)->iso(), "2026-10-15T14:03:23+00:00");
    // The explicit length of 21 keeps the NUL inside the string: 19 characters of date and time,
    // the NUL and the Z. Without it the text would end at the seconds. Only the absence of an
    // exception is checked, not the result.
    EXPECT_NO_THROW(dw::parse_meta_time(std::string("2026-10-15T14:03:22\0Z", 21)));
}

TEST(MetaTime, TextWithoutZoneReadsInTheLocalZoneWhenAsked) {
    EXPECT_WITH_LOCAL_ZONE("Europe/Berlin", [] {
        // Passing false makes a text without a zone mean local time instead of UTC. Berlin is at
        // +02:00 in October, and the zone keeps its IANA key rather than turning into a fixed
        // offset.
        const auto t = dw::parse_meta_time("2026-10-15 14:03:22", false);
        const auto gap = dw::parse_meta_time("2026-03-29 02:30:00", false);
        // Berlin reads 02:30 twice on this date, first at +02:00 and then at +01:00. No error is
        // raised for it, unlike in custom_start; the first reading is taken.
        const auto twice = dw::parse_meta_time("2026-10-25 02:30:00", false);
        const auto with_zone = dw::parse_meta_time("2026-10-15 14:03:22Z", false);
        return expect(t && t->zone.key() == "Europe/Berlin" && t->iso() == "2026-10-15T14:03:22+02:00", "local") +
               // a skipped hour keeps its reading, with the offset before the jump
               expect(gap && gap->iso() == "2026-03-29T02:30:00+01:00", "skipped hour") +
               expect(twice && twice->iso() == "2026-10-25T02:30:00+02:00", "repeated hour is the first") +
               expect(with_zone && with_zone->zone.is_fixed(), "an explicit zone stays");
    });
}

TEST(MetaTime, ZoneKindOfTheText) {
    struct Case {
        const char* text;
        const char* kind;
    };
    // The kind comes from the end of the text, not from whether the whole parses: a lone "Z" is
    // "utc" although parse_meta_time needs a date. An offset counts only with a time of day before
    // it and with its minutes; anything unrecognised, such as a lower-case z, falls back to
    // "naive".
    const Case cases[] = {
        {"2026-10-15T14:03:22.000000Z", "utc"},
        {"2026-10-15T10:03:22+02:00", "offset"},
        {"2026-10-15T10:03:22-0400", "offset"},
        {"2026-10-15 14:03:22", "naive"},
        {" 2026-10-15T10:03:22+02:00 ", "offset"},
        {"Z", "utc"},
        {"", "naive"},
        {"+0200", "naive"},  // an offset with no time of day before it
        {"2026-10-15T10:03:22+02", "naive"},
        {"2026-10-15T10:03:22+02:00x", "naive"},
        {"2026-10-15T10:03:22z", "naive"},
    };
    for (const auto& c : cases) EXPECT_EQ(dw::_meta_zone_kind(c.text), c.kind) << c.text;
}

TEST(RecordedZone, LocalZoneOnlyWhenTheOffsetAgreesAtThatInstant) {
    EXPECT_WITH_LOCAL_ZONE("Europe/Berlin", [] {
        // Both texts say +02:00, but Berlin has that offset only in summer. The July time can
        // therefore take the local zone, while the January one, when Berlin is at +01:00, must
        // stay a fixed 7200 seconds.
        const auto summer = *dw::parse_meta_time("2026-07-01T12:00:00+02:00");
        const auto winter = *dw::parse_meta_time("2026-01-01T12:00:00+02:00");
        const dw::Zone a = dw::_zone_for_offset(summer);
        const dw::Zone b = dw::_zone_for_offset(winter);
        // A camera clock without a zone is read in the local zone. In the repeated hour the first
        // pass is chosen: 02:30 at +02:00 is 00:30 UTC.
        const dw::AwareTime camera = dw::_local_wall(W("2026-10-25T02:30:00"));
        // Each label is the complaint printed on failure, so it states the opposite of what is
        // expected.
        return expect(a == dw::local_zone() && !dw::is_foreign_zone(a), "summer +02:00 is not the local zone") +
               expect(b.is_fixed() && b.fixed_offset() == 7200 && dw::is_foreign_zone(b), "winter +02:00 is local") +
               expect(camera.fold == 0 && utc_of(camera) == "2026-10-25T00:30:00", "camera clock not the first");
    });
}

TEST(StartInfoRecord, ZoneFollowsTheComputerUnlessRecorded) {
    EXPECT_WITH_LOCAL_ZONE("Europe/Berlin", [] {
        const dw::AwareTime t{W("2026-10-15T14:03:22"), dw::Zone::iana("Europe/Berlin"), 0};
        // With no recorded zone, zone() answers with the computer's zone of the moment, whatever
        // zone the start itself carries.
        const dw::StartInfo open{t, "x", "mtime", std::nullopt, "low"};
        const dw::StartInfo fixed{t, "x", "apple", dw::Zone::fixed(7200), "high"};
        std::string c = expect(open.zone().key() == "Europe/Berlin", "open zone at start");
        // Low confidence asks for a check and high does not; the default "normal", tested further
        // down, does not either.
        c += expect(open.needs_check() && !fixed.needs_check(), "needs_check");
        // Must come before the variable is changed, so that the next call has an earlier state to
        // compare with. Its own result does not matter here.
        dw::zone_changed();  // the watch's first look
        ::setenv("DATEWEAVE_TZ", "Asia/Tokyo", 1);
        c += expect(dw::zone_changed(), "change not seen");
        // The record is const and still holds a Berlin start, so zone() has to look up the local
        // zone on each call instead of keeping the first answer.
        c += expect(open.zone().key() == "Asia/Tokyo", "open zone did not follow: " + open.zone().key());
        c += expect(fixed.zone() == dw::Zone::fixed(7200), "recorded zone changed");
        return c;
    });
    // Leaves out the last two fields to pin their defaults: no recorded zone and "normal"
    // confidence.
    const dw::StartInfo s{dw::AwareTime{}, "a", "custom"};
    EXPECT_EQ(s.confidence, "normal");
    EXPECT_FALSE(s.needs_check());
    EXPECT_EQ(s, (dw::StartInfo{dw::AwareTime{}, "a", "custom", std::nullopt, "normal"}));
    // An empty zone is not the same as a recorded UTC: the first follows the computer, the second
    // stays put, so equality must tell them apart.
    EXPECT_FALSE(s == (dw::StartInfo{dw::AwareTime{}, "a", "custom", dw::Zone::utc(), "normal"}));
    const dw::NameTime n{W("2026-10-15T14:03:22"), "20261015_140322"};
    EXPECT_FALSE(n.utc);
    EXPECT_EQ(n, (dw::NameTime{W("2026-10-15T14:03:22"), "20261015_140322", false}));
}

TEST(ShiftStart, MovesRealTimeAndSaysSo) {
    const dw::Zone berlin = dw::Zone::iana("Europe/Berlin");
    // Half an hour before Berlin's clocks jump from 02:00 to 03:00, so that moving the instant and
    // moving the wall reading give different results.
    const dw::StartInfo start{dw::AwareTime{W("2026-03-29T01:30:00"), berlin, 0}, "Camera clock", "camera_local",
                              berlin};
    // A shift of zero gives back an equal record, with no correction note added to the source.
    EXPECT_EQ(dw::shift_start(start, 0), start);

    // 01:30 at +01:00 is 00:30 UTC; one real hour later is 01:30 UTC, which Berlin shows as 03:30
    // at +02:00.
    const dw::StartInfo plus = dw::shift_start(start, 1);
    EXPECT_EQ(plus.start.iso(), "2026-03-29T03:30:00+02:00");  // across the jump: two wall hours
    EXPECT_EQ(plus.start.tzname(), "CEST");
    EXPECT_EQ(plus.source, "Camera clock; camera clock corrected +1 hour (recorded 03/29/2026 01:30:00 AM CET)");
    EXPECT_EQ(plus.key, "camera_local");
    EXPECT_EQ(plus.tz, berlin);
    EXPECT_EQ(plus.confidence, "normal");

    // 00:30 UTC less two hours is 22:30 UTC on the day before, shown as 23:30 at +01:00. The note
    // again quotes the unshifted reading and uses the plural for two hours.
    const dw::StartInfo minus = dw::shift_start(start, -2);
    EXPECT_EQ(minus.start.iso(), "2026-03-28T23:30:00+01:00");
    EXPECT_EQ(minus.source, "Camera clock; camera clock corrected -2 hours (recorded 03/29/2026 01:30:00 AM CET)");
    // Shifts never add up: each one starts from the record it is given.
    EXPECT_EQ(dw::shift_start(plus, -1).start.instant(), start.start.instant());

    const dw::StartInfo afternoon{*dw::parse_meta_time("2026-10-15T14:05:09+02:00"), "Tag", "creation_time",
                                  dw::Zone::fixed(7200, "UTC+02:00")};
    EXPECT_EQ(dw::shift_start(afternoon, 10).source,
              "Tag; camera clock corrected +10 hours (recorded 10/15/2026 02:05:09 PM UTC+02:00)");
    EXPECT_EQ(dw::shift_start(afternoon, 10).start.iso(), "2026-10-16T00:05:09+02:00");
    // Midnight checks the 12-hour clock, which must write 12:00:00 AM and not 00:00:00. Dubai's
    // abbreviation is the plain number +04, and the note takes it as it stands.
    const dw::StartInfo midnight{dw::AwareTime{W("2026-01-01T00:00:00"), dw::Zone::iana("Asia/Dubai"), 0}, "S", "mtime",
                                 dw::Zone::iana("Asia/Dubai"), "low"};
    EXPECT_EQ(dw::shift_start(midnight, -1).source,
              "S; camera clock corrected -1 hour (recorded 01/01/2026 12:00:00 AM +04)");
    EXPECT_EQ(dw::shift_start(midnight, -1).confidence, "low");
}

TEST(CustomStart, TypedTimesRefuseSkippedAndAskForRepeatedHours) {
    const dw::Zone berlin = dw::Zone::iana("Europe/Berlin");
    // Written as try and catch because the message is checked as well as the type; ADD_FAILURE
    // covers the case where nothing is thrown.
    try {
        dw::custom_start(W("2026-03-29T02:30:00"), std::nullopt, berlin);
        ADD_FAILURE() << "no NonexistentTime";
    } catch (const dw::NonexistentTime& e) {
        EXPECT_STREQ(e.what(),
                     "03/29/2026 02:30:00 AM does not exist in this time zone (the clocks jumped forward an hour at "
                     "that time).");
    }
    try {
        dw::custom_start(W("2026-10-25T02:30:00"), std::nullopt, berlin);
        ADD_FAILURE() << "no AmbiguousTime";
    } catch (const dw::AmbiguousTime& e) {
        EXPECT_STREQ(e.what(), "10/25/2026 02:30:00 AM happens twice (the clocks went back).");
    }
    // Only 0 and 1 name a pass of the repeated hour, so 2 counts as no answer and the question is
    // raised again.
    EXPECT_THROW(dw::custom_start(W("2026-10-25T02:30:00"), 2, berlin), dw::AmbiguousTime);
    EXPECT_THROW(dw::custom_start(W("2026-03-29T02:30:00"), 0, berlin), dw::ValueError);  // a fold does not help

    // The same reading gives two instants an hour apart: fold 0 is 02:30 at +02:00, or 00:30 UTC,
    // and fold 1 is 02:30 at +01:00, or 01:30 UTC.
    const auto first = dw::custom_start(W("2026-10-25T02:30:00"), 0, berlin);
    const auto second = dw::custom_start(W("2026-10-25T02:30:00"), 1, berlin);
    EXPECT_EQ(utc_of(first.start), "2026-10-25T00:30:00");
    EXPECT_EQ(first.start.tzname(), "CEST");
    EXPECT_EQ(utc_of(second.start), "2026-10-25T01:30:00");
    EXPECT_EQ(second.start.tzname(), "CET");
    EXPECT_EQ(first.source, "Custom (entered by you)");
    EXPECT_EQ(first.key, "custom");
    EXPECT_EQ(first.tz, berlin);
    EXPECT_EQ(first.confidence, "normal");
    // An ordinary time: the fold plays no part.
    EXPECT_EQ(dw::custom_start(W("2026-07-01T12:00:00"), 1, berlin).start.instant(),
              dw::custom_start(W("2026-07-01T12:00:00"), std::nullopt, berlin).start.instant());

    const dw::AwareTime aware = *dw::parse_meta_time("2026-10-15T14:03:22.250+02:00");
    // A time that already has a zone needs no gap or repeat decision. Without a zone argument its
    // own offset becomes the recorded zone.
    const auto kept = dw::custom_start(aware);
    EXPECT_EQ(kept.start.iso(), "2026-10-15T14:03:22.250000+02:00");
    EXPECT_EQ(kept.tz, dw::Zone::fixed(7200));
    // A zone argument converts the time and does not reinterpret it: 14:03:22.25 at +02:00 is
    // 12:03:22.25 UTC, which New York shows as 08:03:22.25 at -04:00.
    const auto moved = dw::custom_start(aware, std::nullopt, dw::Zone::iana("America/New_York"));
    EXPECT_EQ(moved.start.iso(), "2026-10-15T08:03:22.250000-04:00");
    EXPECT_EQ(moved.start.instant(), aware.instant());
    EXPECT_EQ(moved.tz->key(), "America/New_York");
}

TEST(CustomStart, WallTimeWithoutZoneIsReadInTheLocalZone) {
    EXPECT_WITH_LOCAL_ZONE("America/New_York", [] {
        std::string c;
        try {
            // New York skips 02:00 to 03:00 on this date. The exception is caught inside the
            // lambda, since one leaving it would keep the child from reaching its exit code.
            dw::custom_start(W("2026-03-08T02:30:00"));
            c += "no NonexistentTime\n";
        } catch (const dw::NonexistentTime&) {}
        // The second 01:30 of this night is at -05:00, hence 06:30 UTC; the first would be 05:30
        // UTC.
        const auto s = dw::custom_start(W("2026-11-01T01:30:00"), 1);
        c += expect(utc_of(s.start) == "2026-11-01T06:30:00", "fold 1 in the local zone");
        c += expect(s.tz && s.tz->key() == "America/New_York", "tz is not the local zone");
        return c;
    });
}

TEST(OffsetSegments, CutsAtEachChangeWithinTheCover) {
    const dw::Zone berlin = dw::Zone::iana("Europe/Berlin");
    using Segs = std::vector<dw::OffsetSegment>;
    // The change 30 minutes in lies within the 48-hour cover although the clip ended.
    EXPECT_EQ(dw::offset_segments(utc_ts("2026-03-29T00:30:00"), 60, berlin),
              (Segs{{0, 1800, 3600}, {1800, INF, 7200}}));
    // The start lies half a second past midnight UTC and the change is at 01:00 UTC, so the cut
    // falls at 3599.5 s. Segment bounds are elapsed seconds from the start and keep the fraction.
    EXPECT_EQ(dw::offset_segments(utc_ts("2026-10-25T00:00:00.5"), 60, berlin),
              (Segs{{0, 3599.5, 7200}, {3599.5, INF, 3600}}));
    // No change lies within 48 hours, so a single open-ended segment remains.
    EXPECT_EQ(dw::offset_segments(utc_ts("2026-07-01T10:00:00"), 3600, berlin), (Segs{{0, INF, 7200}}));
    EXPECT_EQ(dw::offset_segments(utc_ts("2026-03-29T00:30:00"), 1e6, dw::Zone::fixed(-25200)),
              (Segs{{0, INF, -25200}}));
    // A start exactly at a change has the new offset from the first moment.
    EXPECT_EQ(dw::offset_segments(utc_ts("2026-03-29T01:00:00"), 60, berlin), (Segs{{0, INF, 7200}}));

    // A long clip across several changes: spring, autumn, spring again.
    const double start = utc_ts("2026-03-28T00:00:00");
    // The cover runs to one second before 2027-03-29 00:00 UTC, just far enough to take in the
    // change of 2027-03-28. Three changes make four segments.
    const Segs year = dw::offset_segments(start, 366.0 * 86400 - 1, berlin);
    ASSERT_EQ(year.size(), 4u);
    EXPECT_EQ(year[0], (dw::OffsetSegment{0, utc_ts("2026-03-29T01:00:00") - start, 3600}));
    // Starting at the previous segment's end proves that there is neither a gap nor an overlap
    // between them.
    EXPECT_EQ(year[1], (dw::OffsetSegment{year[0].elapsed_to, utc_ts("2026-10-25T01:00:00") - start, 7200}));
    EXPECT_EQ(year[2], (dw::OffsetSegment{year[1].elapsed_to, utc_ts("2027-03-28T01:00:00") - start, 3600}));
    EXPECT_EQ(year[3], (dw::OffsetSegment{year[2].elapsed_to, INF, 7200}));

    // Half-hour changes (Lord Howe) and a skipped day (Apia) are offset changes like any other.
    const Segs lh = dw::offset_segments(utc_ts("2026-10-03T12:00:00"), 60, dw::Zone::iana("Australia/Lord_Howe"));
    ASSERT_EQ(lh.size(), 2u);
    EXPECT_EQ(lh[1].utc_offset_seconds - lh[0].utc_offset_seconds, 1800);
    const Segs apia = dw::offset_segments(utc_ts("2011-12-30T09:00:00"), 60, dw::Zone::iana("Pacific/Apia"));
    ASSERT_EQ(apia.size(), 2u);
    // Apia dropped 30 December 2011 at its local midnight, which was 10:00 UTC at -10:00: one hour
    // after this start. The new offset is +14:00, or 50400 s.
    EXPECT_EQ(apia[0].elapsed_to, 3600);
    EXPECT_EQ(apia[1].utc_offset_seconds, 50400);
}

// The stamp adds 0.0001 s to a frame's time before cutting it to whole seconds; with
// boundaries at the exact change, the segment that holds the frame time plus that
// margin has the offset of the instant the stamp shows, on both sides of the change.
TEST(OffsetSegments, BoundariesAreExactSoTheStampMarginSelectsTheShownOffset) {
    const dw::Zone ny = dw::Zone::iana("America/New_York");
    // One and a half seconds before New York jumps from 02:00 to 03:00, so the boundary must be
    // exactly 1.5.
    const double start = dw::AwareTime{W("2026-03-08T01:59:58.5"), ny, 0}.timestamp();
    const auto segs = dw::offset_segments(start, 10, ny);
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[0].elapsed_to, 1.5);
    const double EPS = 0.0001;
    // The values close in on 1.4999, where the margin reaches the boundary: 1.49989 + 0.0001 is
    // still below 1.5, while 1.49991 + 0.0001 is past it.
    for (const double elapsed : {0.0, 1.4998, 1.49989, 1.49991, 1.49995, 1.5, 1.6}) {
        SCOPED_TRACE(elapsed);
        const double t = elapsed + EPS;
        // The comparison is strict, so the boundary itself belongs to the later segment.
        const auto& seg = t < segs[0].elapsed_to ? segs[0] : segs[1];
        EXPECT_EQ(seg.utc_offset_seconds, dw::_offset_at(start + elapsed + EPS, ny));
    }
    // 1.49995 + 0.0001 is 1.50005 s, just past the change, so the clock part cut from the iso text
    // already reads 03:00:00 although the bare frame time is before it.
    EXPECT_EQ(dw::AwareTime::from_timestamp(start + 1.49995 + EPS, ny).wall.iso().substr(11, 8), "03:00:00");
}

TEST(OffsetSegments, BrokenDurationsCountAsNoneAndTheScanEnds) {
    const dw::Zone berlin = dw::Zone::iana("Europe/Berlin");
    const double start = utc_ts("2026-03-28T12:00:00");
    // The result for a zero duration is the yardstick: each broken duration below must give these
    // same two segments.
    const auto none = dw::offset_segments(start, 0, berlin);
    ASSERT_EQ(none.size(), 2u);  // the change 13 hours later is within the 48-hour cover
    // Covers infinities, NaN, negatives, huge finite values and the first whole second over the
    // limit. NaN compares false with everything, so a plain range check can let it through.
    for (const double d : {INF, -INF, std::nan(""), 1e300, 1e12, dw::MAX_SEGMENT_DURATION + 1, -5.0, -1e300}) {
        SCOPED_TRACE(d);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(dw::offset_segments(start, d, berlin), none);
        // Bounds the running time, since a scan that really followed 1e12 seconds would take far
        // too long to finish.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    }
    // A duration up to a year is a clip length and is scanned in full (two springs, one autumn).
    EXPECT_EQ(dw::offset_segments(start, dw::MAX_SEGMENT_DURATION, berlin).size(), 4u);
    // Only a start that is no instant at all is refused.
    EXPECT_THROW(dw::offset_segments(std::nan(""), 60, berlin), std::out_of_range);
    // A bad duration can be treated as zero, but without a finite start there is no instant to
    // look up an offset for.
    EXPECT_THROW(dw::offset_segments(INF, 60, berlin), std::out_of_range);
}

TEST(OffsetSegments, StartsBefore1970BisectFromTheRightSecond) {
    // New York began daylight saving on 1969-04-27 at 07:00 UTC.
    const dw::Zone ny = dw::Zone::iana("America/New_York");
    const double change = utc_ts("1969-04-27T07:00:00");
    // The timestamp has to be negative for this test to mean anything: cutting a negative fraction
    // toward zero moves it later, not earlier.
    ASSERT_LT(change, 0);
    // With 0.5, for example, cutting the start toward zero would land on the change itself and
    // lose the half second at the old offset. Rounding down keeps the start before the change.
    for (const double before : {0.5, 0.25, 1.0, 899.75}) {
        SCOPED_TRACE(before);
        const auto segs = dw::offset_segments(change - before, 60, ny);
        ASSERT_EQ(segs.size(), 2u);
        // Quarter seconds are exact in a double, so the bisection must hit the change itself and
        // not merely come close.
        EXPECT_EQ(segs[0].elapsed_to, before);
        EXPECT_EQ(segs[0].utc_offset_seconds, -18000);
        EXPECT_EQ(segs[1].utc_offset_seconds, -14400);
    }
}

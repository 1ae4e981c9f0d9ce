// Wall-clock times, zones, aware times and the conversions between them, on cases
// whose answers the historical record fixes; the sweep over every zone lies in
// localtime_oracle_test.cpp.
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/stamp_engine.h"
#include "engine/time/localtime_detail.h"

namespace {

// Checks wall times, zones, zone rule strings and the Windows zone table against literal answers,
// mostly as tables of cases run through one loop. W turns ISO text into a wall time and throws
// when parse_iso refuses it, so a mistyped case fails its test instead of reading an empty
// optional. utc_of and shown then read an aware time back as plain text, which makes its offset
// and fold visible in a string comparison. Each test builds its own values, but many load zones by
// key or read a zone file, so the system's zone database must be installed.
dw::WallTime W(const char* iso) {
    const auto w = dw::WallTime::parse_iso(iso);
    if (!w) throw std::invalid_argument(iso);
    return *w;
}

// The result depends on the fold: 02:30 in Berlin on 2026-10-25 gives 00:30 with fold 0 and 01:30
// with fold 1.
std::string utc_of(const dw::AwareTime& t) { return t.in_zone(dw::Zone::utc()).wall.iso(); }
// Converting into the time's own zone is not a no-op, because it goes through the instant. A
// skipped time comes back as one that exists: New York's 2026-03-08T02:30 with fold 0 is 07:30
// UTC, which shows as 03:30.
std::string shown(const dw::AwareTime& t) { return t.in_zone(t.zone).wall.iso(); }

}  // namespace

TEST(WallTime, FieldsAreCheckedNotNormalised) {
    struct Case {
        int y, mo, d, h, mi, s, us;
        bool ok;
    };
    // 2100 has no 29 February because it divides by 100 but not by 400, while 2000 has one. Second
    // 60 is refused, so leap seconds have no representation. Years 1 and 9999 are the two ends of
    // the range.
    const Case cases[] = {
        {2024, 2, 29, 0, 0, 0, 0, true},       {2026, 2, 29, 0, 0, 0, 0, false},
        {2100, 2, 29, 0, 0, 0, 0, false},      {2000, 2, 29, 0, 0, 0, 0, true},
        {2026, 4, 31, 0, 0, 0, 0, false},      {2026, 13, 1, 0, 0, 0, 0, false},
        {2026, 0, 1, 0, 0, 0, 0, false},       {2026, 1, 0, 0, 0, 0, 0, false},
        {2026, 1, 1, 24, 0, 0, 0, false},      {2026, 1, 1, 23, 60, 0, 0, false},
        {2026, 1, 1, 23, 59, 60, 0, false},    {2026, 1, 1, 23, 59, 59, 999999, true},
        {2026, 1, 1, 0, 0, 0, 1000000, false}, {0, 1, 1, 0, 0, 0, 0, false},
        {1, 1, 1, 0, 0, 0, 0, true},           {9999, 12, 31, 23, 59, 59, 999999, true},
        {10000, 1, 1, 0, 0, 0, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dw::WallTime::from_fields(c.y, c.mo, c.d, c.h, c.mi, c.s, c.us).has_value(), c.ok)
            << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s << "." << c.us;
}

TEST(WallTime, IsoTextRoundTripsAndRangeIsGuarded) {
    EXPECT_EQ(W("2026-10-15T14:03:22").iso(), "2026-10-15T14:03:22");
    // A space is accepted in place of the T, and a short fraction is padded on the right: .25
    // means 250000 microseconds, printed with six digits. A zero fraction is not printed at all.
    EXPECT_EQ(W("2026-10-15 14:03:22.25").iso(), "2026-10-15T14:03:22.250000");
    EXPECT_EQ(W("0001-01-01T00:00:00").iso(), "0001-01-01T00:00:00");
    EXPECT_EQ(W("1969-12-31T23:59:59.999999").micros(), -1);
    // Counts before 1970 need division that rounds down. Truncating -1 microsecond to whole
    // seconds would give 0 and show second 0 instead of 59.
    EXPECT_EQ(W("1969-12-31T23:59:59.999999").second(), 59);
    // The whole text must match: seconds are required, a fraction has one to six digits, and a
    // zone suffix is refused. The last entry has the right form but names a day that does not
    // exist.
    for (const char* bad : {"2026-10-15", "2026-10-15T14:03", "2026-10-15T14:03:22.", "2026-10-15T14:03:22.1234567",
                            "2026/10/15T14:03:22", "2026-10-15T14:03:22Z", "2026-02-30T00:00:00"})
        EXPECT_FALSE(dw::WallTime::parse_iso(bad)) << bad;
    // Half a second plus 500000 microseconds carries through every field up to the year.
    EXPECT_EQ(W("2026-12-31T23:59:59.5").plus_micros(500000).iso(), "2027-01-01T00:00:00");
    EXPECT_THROW(W("9999-12-31T23:59:59").plus_micros(1000000), std::out_of_range);
    EXPECT_THROW(W("0001-01-01T00:00:00").plus_micros(-1), std::out_of_range);
    // The count for 2026 is already positive, so adding INT64_MAX would overflow a signed 64-bit
    // integer. The range has to be checked without relying on that sum.
    EXPECT_THROW(W("2026-01-01T00:00:00").plus_micros(INT64_MAX), std::out_of_range);
}

TEST(ZoneTypes, IanaZonesAreSharedPerKeyAndLinksStayThemselves) {
    const dw::Zone a = dw::Zone::iana("Europe/Berlin");
    const dw::Zone b = dw::Zone::iana("Europe/Berlin");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.key(), "Europe/Berlin");
    EXPECT_EQ(a.text(), "Europe/Berlin");
    EXPECT_FALSE(a.is_fixed());
    // Old names load as zones of their own with their own key.
    const dw::Zone kiev = dw::Zone::iana("Europe/Kiev");
    EXPECT_EQ(kiev.key(), "Europe/Kiev");
    // Equality goes by key, so two names for the same place stay different zones even where their
    // rules agree.
    EXPECT_FALSE(kiev == dw::Zone::iana("Europe/Kyiv"));
    // An IANA zone never equals a fixed offset, even at the same offset.
    EXPECT_FALSE(dw::Zone::iana("Etc/UTC") == dw::Zone::utc());
    // Several of these, such as "Europe/../Europe/Berlin", would reach a real zone file if simply
    // joined to the database folder, so the key text itself has to be checked. A file in that
    // folder that is not a zone is refused too.
    for (const char* bad :
         {"No/Such", "", "/usr/share/zoneinfo/Europe/Berlin", "../../etc/passwd", "Europe/../Europe/Berlin",
          "Europe//Berlin", "Europe/Berlin/", "zone1970.tab", "Europe/Berlin\n"})
        EXPECT_THROW(dw::Zone::iana(bad), dw::ZoneNotFound) << bad;
    // ZoneNotFound is a refused value, as handlers expect.
    EXPECT_THROW(dw::Zone::iana("No/Such"), dw::ValueError);
}

TEST(ZoneTypes, FixedZonesCompareByOffsetAndNameThemselves) {
    // The name is only a label and takes no part in equality.
    EXPECT_EQ(dw::Zone::fixed(7200, "UTC+02:00"), dw::Zone::fixed(7200, "whatever"));
    EXPECT_FALSE(dw::Zone::fixed(7200) == dw::Zone::fixed(3600));
    EXPECT_EQ(dw::Zone::fixed(0), dw::Zone::utc());
    struct Case {
        std::int64_t off;
        const char* name;
        const char* text;
    };
    // The sign is written once and the magnitude split after it: 3630 is 1 hour, 0 minutes and 30
    // seconds. Seconds appear only when they are not zero, and a given name replaces the built
    // text.
    const Case cases[] = {{0, "", "UTC"},
                          {-25200, "", "UTC-07:00"},
                          {19800, "", "UTC+05:30"},
                          {3630, "", "UTC+01:00:30"},
                          {-3630, "", "UTC-01:00:30"},
                          {3600, "CET", "CET"}};
    for (const auto& c : cases) EXPECT_EQ(dw::Zone::fixed(c.off, c.name).text(), c.text);
    EXPECT_EQ(dw::Zone::utc().text(), "UTC");
    // An offset must be strictly less than a day in either direction, so 86399 is the largest
    // accepted.
    EXPECT_THROW(dw::Zone::fixed(86400), std::invalid_argument);
    EXPECT_THROW(dw::Zone::fixed(-86400), std::invalid_argument);
    EXPECT_NO_THROW(dw::Zone::fixed(86399));
}

// The classification cases whose answers the historical record fixes.
TEST(ResolveLocal, ClassifiesRepeatedAndSkippedTimes) {
    struct Case {
        const char* zone;
        const char* wall;
        const char* kind;
        const char* first_utc;
        const char* first_shown;
        const char* second_utc;
        const char* second_shown;
    };
    // In a gap, fold 0 applies the offset from before the jump and so gives the later instant. New
    // York's skipped 02:30 at -05:00 is 07:30 UTC, shown as 03:30; fold 1 at -04:00 is 06:30 UTC,
    // shown as 01:30. The last two rows mark the edges of the repeated hour: 02:00:00 is already
    // outside it, and 00:59:59.999999 is still before it.
    const Case cases[] = {
        {"America/New_York", "2026-11-01T01:30:00", "ambiguous", "2026-11-01T05:30:00", "2026-11-01T01:30:00",
         "2026-11-01T06:30:00", "2026-11-01T01:30:00"},
        {"America/New_York", "2026-03-08T02:30:00", "nonexistent", "2026-03-08T07:30:00", "2026-03-08T03:30:00",
         "2026-03-08T06:30:00", "2026-03-08T01:30:00"},
        {"Europe/Berlin", "2026-10-25T02:30:00", "ambiguous", "2026-10-25T00:30:00", "2026-10-25T02:30:00",
         "2026-10-25T01:30:00", "2026-10-25T02:30:00"},
        {"Europe/Berlin", "2026-03-29T02:30:00", "nonexistent", "2026-03-29T01:30:00", "2026-03-29T03:30:00",
         "2026-03-29T00:30:00", "2026-03-29T01:30:00"},
        {"Australia/Lord_Howe", "2026-04-05T01:45:00", "ambiguous", "2026-04-04T14:45:00", "2026-04-05T01:45:00",
         "2026-04-04T15:15:00", "2026-04-05T01:45:00"},
        {"Australia/Lord_Howe", "2026-10-04T02:15:00", "nonexistent", "2026-10-03T15:45:00", "2026-10-04T02:45:00",
         "2026-10-03T15:15:00", "2026-10-04T01:45:00"},
        {"Pacific/Apia", "2011-12-30T12:00:00", "nonexistent", "2011-12-30T22:00:00", "2011-12-31T12:00:00",
         "2011-12-29T22:00:00", "2011-12-29T12:00:00"},
        {"Asia/Kolkata", "2026-10-25T02:30:00", "ok", "2026-10-24T21:00:00", "2026-10-25T02:30:00",
         "2026-10-24T21:00:00", "2026-10-25T02:30:00"},
        {"America/New_York", "2026-11-01T02:00:00", "ok", "2026-11-01T07:00:00", "2026-11-01T02:00:00",
         "2026-11-01T07:00:00", "2026-11-01T02:00:00"},
        {"America/New_York", "2026-11-01T00:59:59.999999", "ok", "2026-11-01T04:59:59.999999",
         "2026-11-01T00:59:59.999999", "2026-11-01T04:59:59.999999", "2026-11-01T00:59:59.999999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.wall);
        const auto r = dw::resolve_local(W(c.wall), dw::Zone::iana(c.zone));
        EXPECT_EQ(r.kind, c.kind);
        // Both readings keep the wall time as given.
        EXPECT_EQ(r.first.wall.iso(), W(c.wall).iso());
        EXPECT_EQ(r.second.wall.iso(), W(c.wall).iso());
        // The folds are 0 and 1 for every kind, even "ok", where both readings lead to the same
        // instant.
        EXPECT_EQ(r.first.fold, 0);
        EXPECT_EQ(r.second.fold, 1);
        EXPECT_EQ(utc_of(r.first), c.first_utc);
        EXPECT_EQ(shown(r.first), c.first_shown);
        EXPECT_EQ(utc_of(r.second), c.second_utc);
        EXPECT_EQ(shown(r.second), c.second_shown);
    }
    // Only the abbreviation and offset tell the two 02:30 readings apart: summer time comes first,
    // standard time second.
    const auto berlin = dw::resolve_local(W("2026-10-25T02:30:00"), dw::Zone::iana("Europe/Berlin"));
    EXPECT_EQ(berlin.first.tzname(), "CEST");
    EXPECT_EQ(berlin.second.tzname(), "CET");
}

TEST(ResolveLocal, FixedZonesAreAlwaysOkAndAwareInputsUseTheirReading) {
    // Berlin skips this reading, but a fixed +01:00 has no changes and so no gap.
    const auto r = dw::resolve_local(W("2026-03-29T02:30:00"), dw::Zone::fixed(3600));
    EXPECT_EQ(r.kind, "ok");
    EXPECT_EQ(r.first.instant(), r.second.instant());
    // 07:30 UTC is an ordinary instant, but its reading 07:30 is skipped in New York.
    const dw::AwareTime aware{W("2026-03-08T02:30:00"), dw::Zone::utc(), 0};
    // The wall reading 02:30 is classified and the input's own zone is ignored. Converting the
    // instant first would give 2026-03-07T21:30 in New York, an ordinary time, and the kind would
    // be "ok".
    const auto ny = dw::resolve_local(aware, dw::Zone::iana("America/New_York"));
    EXPECT_EQ(ny.kind, "nonexistent");
    EXPECT_EQ(ny.first.wall, aware.wall);
}

TEST(ZoneTypes, AwareTimesConvertWithFoldAndOffsetText) {
    const dw::Zone ny = dw::Zone::iana("America/New_York");
    const auto at = [&](const char* utc) { return dw::AwareTime{W(utc), dw::Zone::utc(), 0}.in_zone(ny); };
    // These two instants, an hour apart, both show 01:30, so in_zone has to set the fold or the
    // way back to UTC would be lost.
    const auto first = at("2026-11-01T05:30:00");
    const auto second = at("2026-11-01T06:30:00");
    EXPECT_EQ(first.iso(), "2026-11-01T01:30:00-04:00");
    EXPECT_EQ(first.fold, 0);
    EXPECT_EQ(second.iso(), "2026-11-01T01:30:00-05:00");
    EXPECT_EQ(second.fold, 1);
    EXPECT_FALSE(first == second);
    EXPECT_EQ(second.in_zone(dw::Zone::utc()).wall.iso(), "2026-11-01T06:30:00");
    // A fold that makes no difference does not count in equality.
    EXPECT_EQ((dw::AwareTime{W("2026-07-01T12:00:00"), ny, 1}), (dw::AwareTime{W("2026-07-01T12:00:00"), ny, 0}));
    // Offsets with seconds (local mean time) keep them in the text.
    EXPECT_EQ((dw::AwareTime{W("1800-01-01T00:00:00"), ny, 0}).iso(), "1800-01-01T00:00:00-04:56:02");
    // One offset text everywhere (stamp comments, sentences, reports), seconds kept.
    const struct {
        std::int64_t offset;
        const char* colons;
        const char* compact;
    } offsets[] = {
        {0, "+00:00", "+0000"},           {-37800, "-10:30", "-1030"}, {19800, "+05:30", "+0530"},
        {-17762, "-04:56:02", "-045602"}, {50400, "+14:00", "+1400"},  {-1, "-00:00:01", "-000001"},
    };
    // The sign belongs to the whole offset, not to the hours: -1 keeps its minus although the
    // hours are zero. 17762 seconds split into 4 hours, 56 minutes and 2 seconds.
    for (const auto& c : offsets) {
        EXPECT_EQ(dw::offset_text(c.offset), c.colons) << c.offset;
        EXPECT_EQ(dw::offset_text(c.offset, false), c.compact) << c.offset;
    }
    // The reference library's rounding of seconds to microseconds: the fraction alone, halves to even.
    EXPECT_EQ(dw::AwareTime::from_timestamp(0.0000005, dw::Zone::utc()).wall.microsecond(), 0);
    EXPECT_EQ(dw::AwareTime::from_timestamp(0.0000015, dw::Zone::utc()).wall.microsecond(), 2);
    // The whole seconds round down, to -1, which leaves a positive fraction of 0.75.
    EXPECT_EQ(dw::AwareTime::from_timestamp(-0.25, dw::Zone::utc()).wall.iso(), "1969-12-31T23:59:59.750000");
    // The fraction .9999996 rounds to 1000000 microseconds, which must carry into the second
    // because the microsecond field ends at 999999.
    EXPECT_EQ(dw::AwareTime::from_timestamp(1.9999996, dw::Zone::utc()).wall.iso(), "1970-01-01T00:00:02");
    EXPECT_THROW(dw::AwareTime::from_timestamp(1e300, dw::Zone::utc()), std::out_of_range);
    // Comparisons with NaN are false, so a check that only asks whether the value is too small or
    // too large would let it through.
    EXPECT_THROW(dw::AwareTime::from_timestamp(std::nan(""), dw::Zone::utc()), std::out_of_range);
    EXPECT_THROW(dw::AwareTime::from_timestamp(253402300800.0, dw::Zone::utc()), std::out_of_range);  // year 10000
}

TEST(ZoneTypes, OffsetAtOneSecondEitherSideOfAChange) {
    const dw::Zone berlin = dw::Zone::iana("Europe/Berlin");
    // Both of Berlin's changes fall at 01:00 UTC, whatever the local clock shows.
    const double spring = dw::AwareTime{W("2026-03-29T01:00:00"), dw::Zone::utc(), 0}.timestamp();
    const double autumn = dw::AwareTime{W("2026-10-25T01:00:00"), dw::Zone::utc(), 0}.timestamp();
    EXPECT_EQ(dw::_offset_at(spring - 1, berlin), 3600);
    // The new offset holds from the instant of the change itself, not from the second after.
    EXPECT_EQ(dw::_offset_at(spring, berlin), 7200);
    EXPECT_EQ(dw::_offset_at(spring + 1, berlin), 7200);
    EXPECT_EQ(dw::_offset_at(autumn - 1, berlin), 7200);
    EXPECT_EQ(dw::_offset_at(autumn + 1, berlin), 3600);
    // Fractions of a second: 0.4 microseconds before the change rounds onto it.
    EXPECT_EQ(dw::_offset_at(spring - 0.0000004, berlin), 7200);
    // A whole microsecond survives the rounding, so this instant still lies before the change.
    EXPECT_EQ(dw::_offset_at(spring - 0.000001, berlin), 3600);
    EXPECT_EQ(dw::_offset_at(spring, dw::Zone::fixed(-25200)), -25200);
    EXPECT_THROW(dw::_offset_at(INFINITY, berlin), std::out_of_range);
}

TEST(ZoneTypes, ZoneTextNamesZonesForTheUser) {
    EXPECT_EQ(dw::zone_text(dw::Zone::iana("America/Chicago")), "America/Chicago");
    EXPECT_EQ(dw::zone_text(dw::Zone::fixed(-25200)), "UTC-07:00");
    EXPECT_EQ(dw::zone_text(dw::Zone::fixed(0)), "UTC");
    // Zone::text() gives plain "CET" for this zone, while zone_text puts "UTC" in front. The next
    // case shows that a name already starting with "UTC" does not get it twice.
    EXPECT_EQ(dw::zone_text(dw::Zone::fixed(3600, "CET")), "UTCCET");
    EXPECT_EQ(dw::zone_text(dw::Zone::fixed(7200, "UTC+02:00")), "UTC+02:00");
}

// The rule string at the end of a zone file governs the years after its listed changes.
TEST(ZoneRules, PosixRuleStringsAreReadAsTheZoneFilesWriteThem) {
    using dw::detail::parse_posix_tz;
    const auto cet = parse_posix_tz("CET-1CEST,M3.5.0,M10.5.0/3");
    ASSERT_TRUE(cet);
    // POSIX offsets count westward, so "-1" in the string means one hour east, +3600. CEST states
    // no offset of its own and gets the default of one hour more than standard time.
    EXPECT_EQ(cet->std.offset, 3600);
    EXPECT_EQ(cet->dst.offset, 7200);
    EXPECT_EQ(cet->dst.abbrev, "CEST");
    // Counts the wall reading as if it were UTC, the same scale that wall_seconds returns.
    const auto wall_s = [](const char* iso) { return W(iso).micros() / 1000000; };
    // M3.5.0 is the last Sunday in March, and a rule without a time takes effect at 02:00. The end
    // rule's /3 is read on the summer clock, which is still running at that moment.
    EXPECT_EQ(cet->start.wall_seconds(2026), wall_s("2026-03-29T02:00:00"));
    EXPECT_EQ(cet->end.wall_seconds(2026), wall_s("2026-10-25T03:00:00"));
    // Negative rule times and quoted numeric names (America/Nuuk).
    const auto nuuk = parse_posix_tz("<-02>2<-01>,M3.5.0/-1,M10.5.0/0");
    ASSERT_TRUE(nuuk);
    EXPECT_EQ(nuuk->std.abbrev, "-02");
    EXPECT_EQ(nuuk->std.offset, -7200);
    // The rule's day is Sunday 29 March, and an hour of -1 reaches back into the evening before.
    EXPECT_EQ(nuuk->start.wall_seconds(2026), wall_s("2026-03-28T23:00:00"));
    // Rule times past midnight (Asia/Gaza's /50).
    EXPECT_EQ(parse_posix_tz("EET-2EEST,M3.4.4/50,M10.4.4/50")->start.wall_seconds(2026),
              wall_s("2026-03-28T02:00:00"));
    // Negative daylight saving (Europe/Dublin): winter is the "daylight" period.
    const auto dublin = parse_posix_tz("IST-1GMT0,M10.5.0,M3.5.0/1");
    ASSERT_TRUE(dublin);
    // Code that takes the larger offset for the daylight one, or expects start to come before end
    // within a year, fails here. The daylight period runs from October over New Year to March, so
    // July falls under the standard entry.
    EXPECT_EQ(dublin->dst.offset - dublin->std.offset, -3600);
    int fold = 0;
    EXPECT_EQ(dublin->at(wall_s("2026-07-01T12:00:00"), 2026, fold).abbrev, "IST");
    EXPECT_EQ(dublin->at(wall_s("2026-12-01T12:00:00"), 2026, fold).abbrev, "GMT");
    // Julian and zero-based days: J60 is 1 March even in a leap year; day 59 is 29 February there.
    EXPECT_EQ(parse_posix_tz("AAA3BBB,J60,J300")->start.wall_seconds(2024), wall_s("2024-03-01T02:00:00"));
    // The count starts at 0 and includes 29 February: January takes days 0 to 30, and February 31
    // to 59.
    EXPECT_EQ(parse_posix_tz("AAA3BBB,59,300")->start.wall_seconds(2024), wall_s("2024-02-29T02:00:00"));
    const auto fixed = parse_posix_tz("<+0530>-5:30");
    ASSERT_TRUE(fixed);
    EXPECT_TRUE(fixed->std_only);
    EXPECT_EQ(fixed->std.offset, 19800);
    // A daylight name needs both of its rules, with no default filled in. Month 13, week 6,
    // weekday 7 and J0 each lie just outside their ranges, and leftover text after a complete rule
    // is refused.
    for (const char* bad :
         {"", "CET", "CET-1CEST", "CET-1CEST,M3.5.0", "CET-1CEST,M13.5.0,M10.5.0", "CET-1CEST,M3.6.0,M10.5.0",
          "CET-1CEST,M3.5.7,M10.5.0", "CET-1CEST,M3.5.0,M10.5.0/3x", "<CET-1", "CET-200", "CET-1CEST,J0,J10"})
        EXPECT_FALSE(parse_posix_tz(bad)) << bad;
}

TEST(ZoneRules, ZoneFileFooterReaderSurvivesCutAndCorruptFiles) {
    std::ifstream in(std::string(dw::detail::ZONEINFO_DIR) + "/America/New_York", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string bytes = ss.str();
    // Stops the test if the zone file could not be read. The cuts below would otherwise pass
    // without checking anything, and the writes to bytes 32 to 35 would fall outside the string.
    ASSERT_GT(bytes.size(), 100u);
    EXPECT_EQ(dw::detail::tzif_footer(bytes), "EST5EDT,M3.2.0,M11.1.0");
    // Every cut of the file either has no footer or, cut inside nothing, the whole one.
    for (std::size_t n = 0; n + 1 < bytes.size(); ++n) EXPECT_FALSE(dw::detail::tzif_footer(bytes.substr(0, n))) << n;
    // Counts that promise more data than there is.
    std::string corrupt = bytes;
    // These four bytes are the header's count of transition times, now 4294967295. The reader has
    // to compare such a count with the remaining size before it skips ahead.
    for (int i = 32; i < 36; ++i) corrupt[static_cast<std::size_t>(i)] = '\xff';
    EXPECT_FALSE(dw::detail::tzif_footer(corrupt));
    std::string v1 = bytes;
    // Byte 4 is the format version, and zero means version 1, which has no footer. The footer text
    // is still at the end of these bytes, so the version must decide.
    v1[4] = '\0';
    EXPECT_FALSE(dw::detail::tzif_footer(v1));
    // 64 bytes are enough for the 44-byte header, so it is the missing signature that gets this
    // refused, not the length.
    EXPECT_FALSE(dw::detail::tzif_footer(std::string(64, 'x')));
}

TEST(WinTzMap, IsTheCldrTerritory001Table) {
    EXPECT_EQ(dw::WIN_TO_IANA.size(), 139u);
    struct Case {
        const char* windows;
        const char* iana;
    };
    // The Etc names carry the reversed POSIX sign: Etc/GMT+11 is eleven hours behind UTC. Older
    // spellings such as America/Godthab stay as the table has them.
    const Case telling[] = {{"Eastern Standard Time", "America/New_York"},
                            {"W. Europe Standard Time", "Europe/Berlin"},
                            {"UTC", "Etc/UTC"},
                            {"UTC-11", "Etc/GMT+11"},
                            {"UTC+12", "Etc/GMT-12"},
                            {"Yukon Standard Time", "America/Whitehorse"},
                            {"FLE Standard Time", "Europe/Kiev"},
                            {"Greenland Standard Time", "America/Godthab"},
                            {"US Eastern Standard Time", "America/Indianapolis"}};
    for (const auto& c : telling) EXPECT_EQ(dw::win_to_iana(c.windows), c.iana) << c.windows;
    EXPECT_EQ(dw::win_to_iana(""), "");
    EXPECT_EQ(dw::win_to_iana("eastern standard time"), "");  // exact keys only
    EXPECT_EQ(dw::win_to_iana("Eastern Standard Time "), "");
    std::set<std::string_view> keys;
    // The set's insert reports false for a key it already holds, which catches a Windows name
    // listed twice.
    for (const auto& [windows, iana] : dw::WIN_TO_IANA) {
        EXPECT_TRUE(keys.insert(windows).second) << "twice: " << windows;
        // Every value, old names included, loads from this system's database.
        EXPECT_NO_THROW(dw::Zone::iana(iana)) << iana;
    }
}

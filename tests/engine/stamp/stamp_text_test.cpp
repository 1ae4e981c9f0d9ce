/*
 * Checks the text a stamp should show, from the format keys up to time zones. One table of wall
 * times, elapsed seconds and keys runs through format_stamp and stamp_lines, first as the process
 * starts and again under a foreign locale. Small tests cover line order, whether there is a stamp
 * at all, and the column of a position. The last test begins with a start time in a zone and
 * leaves the wall time to expected_text.
 */
#include <gtest/gtest.h>

#include "engine/stamp/stamp_text.h"
#include "engine/start/start_time.h"
#include "tests/engine/test_util.h"

namespace {

// Only the two keys under test are set; the other settings keep their defaults.
dw::StampSettings formats(const char* date_fmt, const char* time_fmt) {
    dw::StampSettings st;
    st.date_fmt = date_fmt;
    st.time_fmt = time_fmt;
    return st;
}

// The fields must form a real date and time, because the result of from_fields is dereferenced
// without a check.
dw::WallTime wall(int y, int mo, int d, int h, int mi, int s, int us = 0) {
    return *dw::WallTime::from_fields(y, mo, d, h, mi, s, us);
}

struct TextCase {
    dw::WallTime wall;
    // Seconds since the recording start. Only the el_ms and el_hms rows depend on it; a negative
    // value shows as zero there.
    double elapsed;
    const char* date_fmt;
    const char* time_fmt;
    const char* text;
};

// Defined above TEXT_CASES, which copies both values while the globals are initialised in order of
// definition.
const dw::WallTime DEC28 = wall(2026, 12, 28, 12, 58, 58);
const dw::WallTime MAR5 = wall(2026, 3, 5, 9, 7, 3);

// Clock keys read the wall time, el_ keys the elapsed seconds. With EPS at 0.0001, 59.99995 passes
// 60 and reads 01:00, while 59.9998 becomes 59.9999 and is cut to 00:59.
const TextCase TEXT_CASES[] = {
    {DEC28, 0, "long", "hms12", "12:58:58 PM\nDecember 28, 2026"},
    {MAR5, 0, "none", "hms12", "9:07:03 AM"},
    {MAR5, 0, "none", "hm12", "9:07 AM"},
    {MAR5, 0, "none", "hms24", "09:07:03"},
    {MAR5, 0, "none", "hm24", "09:07"},
    {MAR5, 0, "short", "none", "Mar 5, 2026"},
    {MAR5, 0, "long", "none", "March 5, 2026"},
    {MAR5, 0, "mdy_slash", "none", "03/05/2026"},
    {MAR5, 0, "dmy_slash", "none", "05/03/2026"},
    {MAR5, 0, "ymd_slash", "none", "2026/03/05"},
    {MAR5, 0, "mdy_dash", "none", "03-05-2026"},
    {MAR5, 0, "dmy_dash", "none", "05-03-2026"},
    {MAR5, 0, "ymd_dash", "none", "2026-03-05"},
    // Midnight and noon on the twelve-hour clock read 12, never 0.
    {wall(2026, 1, 1, 0, 0, 0), 0, "short", "hms12", "12:00:00 AM\nJan 1, 2026"},
    {wall(2026, 1, 1, 12, 0, 5), 0, "none", "hm12", "12:00 PM"},
    {wall(2026, 1, 1, 23, 59, 59), 0, "none", "hms12", "11:59:59 PM"},
    // Only the calendar fields count: a fraction of a second is never rounded up.
    {wall(2026, 2, 28, 23, 59, 59, 999999), 0, "long", "hms24", "23:59:59\nFebruary 28, 2026"},
    // Elapsed lines: EPS added once before the cut, minutes and hours never wrap.
    {MAR5, 59.99995, "none", "el_ms", "01:00"},
    {MAR5, 59.9998, "none", "el_ms", "00:59"},
    {MAR5, 6000, "none", "el_ms", "100:00"},
    {MAR5, -3, "none", "el_ms", "00:00"},
    {MAR5, 36000, "none", "el_hms", "10:00:00"},
    {MAR5, 360000, "none", "el_hms", "100:00:00"},
    {MAR5, 3599.99995, "none", "el_hms", "01:00:00"},
    {MAR5, -0.5, "ymd_dash", "el_hms", "00:00:00\n2026-03-05"},
    {MAR5, 61.2, "short", "el_ms", "01:01\nMar 5, 2026"},
    // Nothing chosen, or keys the tables lack: no line at all.
    {MAR5, 0, "none", "none", ""},
    {MAR5, 0, "zz", "yy", ""},
    {MAR5, 0, "", "", ""},
    {MAR5, 0, "zz", "hm24", "09:07"},
};

// Shared by two tests, so that the same expected strings hold with and without a foreign locale.
void expect_text_cases() {
    for (const auto& c : TEXT_CASES) {
        const auto st = formats(c.date_fmt, c.time_fmt);
        EXPECT_EQ(dw::format_stamp(c.wall, c.elapsed, st), c.text)
            << c.date_fmt << " / " << c.time_fmt << " elapsed " << c.elapsed;
        const auto lines = dw::stamp_lines(c.wall, c.elapsed, st);
        std::string joined;
        for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
        EXPECT_EQ(joined, c.text);
        // The joined text alone would miss a stray empty line: a list holding one empty string and
        // an empty list both join to nothing.
        for (const auto& line : lines) EXPECT_FALSE(line.empty());
    }
}

}  // namespace

TEST(StampText, FormatsAndElapsedLines) { expect_text_cases(); }

// The process locale (which the GUI toolkit sets to the user's) never reaches the stamp.
TEST(StampText, IndependentOfProcessLocale) {
    const dwtest::LocaleGuard locale;
    dwtest::TempDir scratch;
    if (!dwtest::use_comma_locale(scratch)) GTEST_SKIP() << "no comma-decimal locale can be made here";
    char probe[64];
    // tm_mon counts from 0, so 2 is March. The probe shows that the locale really took effect;
    // with English month names the table would pass even if the stamp followed the locale.
    std::tm tm{};
    tm.tm_mon = 2;
    std::strftime(probe, sizeof probe, "%B", &tm);
    ASSERT_STRNE(probe, "March") << "the test locale does not translate month names";
    expect_text_cases();
}

TEST(StampText, LineOrderIsTimeThenDate) {
    const auto lines = dw::stamp_lines(DEC28, 0, formats("ymd_dash", "hms24"));
    // Stops the test on a wrong count, since the next checks index into the vector.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "12:58:58");
    EXPECT_EQ(lines[1], "2026-12-28");
}

// A key the tables lack counts the same as none: zz with yy gives no stamp, while zz with hm24
// still has its time line.
TEST(StampText, HasStamp) {
    struct Case {
        const char* date_fmt;
        const char* time_fmt;
        bool has;
    };
    for (const Case& c : {Case{"none", "none", false}, Case{"zz", "yy", false}, Case{"none", "zz", false},
                          Case{"short", "none", true}, Case{"none", "hms12", true}, Case{"none", "el_ms", true},
                          Case{"none", "el_hms", true}, Case{"zz", "hm24", true}}) {
        EXPECT_EQ(dw::has_stamp(formats(c.date_fmt, c.time_fmt)), c.has) << c.date_fmt << " " << c.time_fmt;
    }
}

// Matching is case-sensitive and unknown positions fall to the left column, so TR gives l although
// tr gives r.
TEST(StampText, ColumnOf) {
    struct Case {
        const char* position;
        const char* column;
    };
    for (const Case& c : {Case{"tl", "l"}, Case{"ml", "l"}, Case{"bl", "l"}, Case{"tc", "c"}, Case{"c", "c"},
                          Case{"bc", "c"}, Case{"tr", "r"}, Case{"mr", "r"}, Case{"br", "r"}, Case{"zz", "l"},
                          Case{"", "l"}, Case{"x", "l"}, Case{"TR", "l"}}) {
        EXPECT_EQ(dw::column_of(c.position), c.column) << '"' << c.position << '"';
    }
}

TEST(StampText, ExpectedTextFollowsTheZone) {
    struct Case {
        const char* start;
        const char* zone;
        double elapsed;
        const char* date_fmt;
        const char* time_fmt;
        const char* text;
    };
    const Case cases[] = {
        // 1.5 s before the spring jump from 02:00 to 03:00.
        {"2026-03-08T01:59:58.5", "America/New_York", 0, "none", "hms12", "1:59:58 AM"},
        {"2026-03-08T01:59:58.5", "America/New_York", 1.4998, "none", "hms12", "1:59:59 AM"},
        {"2026-03-08T01:59:58.5", "America/New_York", 1.49995, "none", "hms12", "3:00:00 AM"},
        {"2026-03-08T01:59:58.5", "America/New_York", 1.5, "short", "hms24", "03:00:00\nMar 8, 2026"},
        // The autumn change repeats the hour: 01:59:59 EDT is followed by 01:00:00 EST.
        {"2026-11-01T01:59:58.5", "America/New_York", 1.4, "none", "hms24", "01:59:59"},
        {"2026-11-01T01:59:58.5", "America/New_York", 1.5, "none", "hms24", "01:00:00"},
        {"2026-11-01T01:59:58.5", "America/New_York", 1801.5, "none", "hms24", "01:30:00"},
        {"2026-11-01T01:59:58.5", "America/New_York", 3601.5, "none", "hms24", "02:00:00"},
        {"2026-11-01T01:59:58.5", "America/New_York", 3601.5, "none", "el_hms", "01:00:01"},
        // Lord Howe moves its clock by half an hour.
        {"2026-10-04T01:59:59", "Australia/Lord_Howe", 0.9998, "none", "hms24", "01:59:59"},
        {"2026-10-04T01:59:59", "Australia/Lord_Howe", 1, "none", "hms24", "02:30:00"},
        {"2026-04-05T01:59:59", "Australia/Lord_Howe", 1, "none", "hms24", "01:30:00"},
        // EPS added once; the fraction is cut, never rounded.
        {"2026-06-01T10:00:00.99995", "UTC", 0, "none", "hms24", "10:00:01"},
        {"2026-06-01T10:00:00.9998", "UTC", 0, "none", "hms24", "10:00:00"},
        {"2026-06-01T10:00:00.5", "UTC", 0.4, "none", "hms24", "10:00:00"},
        // Midnight: the date and the time change together.
        {"2026-12-31T23:59:59.5", "Europe/Berlin", 0.4, "long", "hms12", "11:59:59 PM\nDecember 31, 2026"},
        {"2026-12-31T23:59:59.5", "Europe/Berlin", 0.5, "long", "hms12", "12:00:00 AM\nJanuary 1, 2027"},
        // Before the recording start the clock runs back, the elapsed line stays at zero.
        {"2026-06-01T10:00:00", "UTC", -1.5, "ymd_dash", "el_ms", "00:00\n2026-06-01"},
        {"2026-06-01T10:00:00", "UTC", -1.5, "none", "hms24", "09:59:58"},
    };
    for (const auto& c : cases) {
        // The start strings are wall times in the given zone. Each must parse, as the result is
        // dereferenced unchecked.
        const auto start = dw::custom_start(*dw::WallTime::parse_iso(c.start), 0, dw::Zone::iana(c.zone));
        EXPECT_EQ(dw::expected_text(start, c.elapsed, formats(c.date_fmt, c.time_fmt)), c.text)
            << c.start << " " << c.zone << " + " << c.elapsed;
    }
}

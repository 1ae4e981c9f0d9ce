// The wall-clock editor and the time texts: typed readings keep their digits on the
// daylight-saving nights of the computer's zone, durations round halves to even, and
// the long start text is English with the zone's abbreviation for the instant.
#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include "app/widgets/time_texts.h"
#include "engine/time/localtime.h"
#include "tests/app/widgets/widget_test_util.h"

namespace {

using dw::AwareTime;
using dw::WallTime;
using dw::Zone;

WallTime wall(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0) {
    return *WallTime::from_fields(y, mo, d, h, mi, s, us);
}

AwareTime at_instant(const char* utc_iso, const Zone& zone) {
    const WallTime w = *WallTime::parse_iso(utc_iso);
    return AwareTime::from_instant(dw::Instant(std::chrono::microseconds(w.micros())), zone);
}

TEST(TimeTexts, DurationsAreClockTextsWithHalvesToEven) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        double sec;
        const char* text;
    } cases[] = {
        {0, "0:00"},           {59.4, "0:59"},    {59.5, "1:00"},      {0.5, "0:00"},     {1.5, "0:02"}, {2.5, "0:02"},
        {61, "1:01"},          {3599.4, "59:59"}, {3599.6, "1:00:00"}, {3725, "1:02:05"}, {-5, "0:00"},  {-0.4, "0:00"},
        {360000, "100:00:00"}, {nan, "0:00"},     {inf, "0:00"},       {-inf, "0:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(dw::fmt_dur(c.sec), c.text) << c.sec;
}

TEST(TimeTexts, StartTextIsEnglishInTheTimesOwnZone) {
    const Zone ny = Zone::iana("America/New_York");
    const Zone india = Zone::fixed(19800);
    const struct {
        AwareTime dt;
        const char* text;
    } cases[] = {
        {{wall(2026, 12, 19, 15, 4, 5), ny}, "Sat Dec 19, 2026  3:04:05 PM EST"},
        {{wall(2026, 7, 5, 15, 4, 5), ny}, "Sun Jul 5, 2026  3:04:05 PM EDT"},
        {{wall(2026, 7, 5, 12, 0, 0), ny}, "Sun Jul 5, 2026  12:00:00 PM EDT"},
        {{wall(2026, 7, 5, 0, 0, 0), ny}, "Sun Jul 5, 2026  12:00:00 AM EDT"},
        {{wall(2026, 1, 9, 9, 8, 7, 999999), india}, "Fri Jan 9, 2026  9:08:07 AM UTC+05:30"},
        {{wall(2026, 1, 9, 9, 8, 7), Zone::utc()}, "Fri Jan 9, 2026  9:08:07 AM UTC"},
        // The two nights of the New York zone, as instants show them.
        {at_instant("2026-03-08T06:59:59", ny), "Sun Mar 8, 2026  1:59:59 AM EST"},
        {at_instant("2026-03-08T07:00:00", ny), "Sun Mar 8, 2026  3:00:00 AM EDT"},
        {at_instant("2026-11-01T05:30:00", ny), "Sun Nov 1, 2026  1:30:00 AM EDT"},
        {at_instant("2026-11-01T06:30:00", ny), "Sun Nov 1, 2026  1:30:00 AM EST"},
    };
    for (const auto& c : cases) EXPECT_EQ(dw::nice_dt(c.dt), c.text) << c.dt.iso();
}

TEST(TimeTexts, ZoneWithoutAbbreviationShowsItsOffset) {
    const struct {
        const char* abbrev;
        std::int64_t offset;
        const char* text;
    } cases[] = {
        {"", 19800, "UTC+0530"},  {"", -25200, "UTC-0700"}, {"", 0, "UTC+0000"},
        {"", 3723, "UTC+010203"}, {"CEST", 7200, "CEST"},   {"-03", -10800, "-03"},
    };
    for (const auto& c : cases) EXPECT_EQ(dw::zone_suffix(c.abbrev, c.offset), c.text) << c.offset;
}

TEST(TimeTexts, EditorValuesCarryTheWallReadingUnconverted) {
    dwtest::app();
    const QDateTime q = dw::qdt_from_naive(wall(2026, 3, 8, 2, 30, 59, 999999));
    EXPECT_EQ(q.timeSpec(), Qt::UTC);
    EXPECT_EQ(q.date(), QDate(2026, 3, 8));
    EXPECT_EQ(q.time(), QTime(2, 30, 59));  // the same second, not the next
    EXPECT_EQ(dw::naive_from_qdt(q), wall(2026, 3, 8, 2, 30, 59));

    // Read as it stands, whatever zone or offset the value carries.
    const QDateTime offset(QDate(2026, 11, 1), QTime(1, 30, 0, 750), QTimeZone(5 * 3600));
    EXPECT_EQ(dw::naive_from_qdt(offset), wall(2026, 11, 1, 1, 30, 0));
    EXPECT_THROW(dw::naive_from_qdt(QDateTime()), std::invalid_argument);
}

// The user's road on the two nights of this computer's zone: type into the editor,
// read the wall reading back, classify it in the local zone.
TEST(TimeTexts, EditorKeepsTypedTimesOnDaylightSavingNightsOfTheLocalZone) {
    if (!dwtest::rerun_with_env({{"TZ", "America/New_York"}})) return;
    dwtest::app();
    ASSERT_EQ(dw::local_zone().key(), "America/New_York");
    const QString format = QStringLiteral("MM/dd/yyyy  h:mm:ss AP");
    // The fault this guards against is real here: an editor in local time cannot hold
    // a reading inside the gap.
    QDateTimeEdit local_editor;
    local_editor.setDisplayFormat(format);
    local_editor.setDateTime(QDateTime(QDate(2026, 3, 8), QTime(2, 30), Qt::LocalTime));
    ASSERT_NE(local_editor.text(), "03/08/2026  2:30:00 AM");

    QDateTimeEdit editor;
    editor.setDisplayFormat(format);
    editor.setCalendarPopup(true);
    dw::make_wallclock_editor(&editor);
    // Switching to UTC does not shift what the editor showed.
    EXPECT_EQ(editor.text(), "01/01/2000  12:00:00 AM");
    EXPECT_EQ(dw::naive_from_qdt(editor.dateTime()), wall(2000, 1, 1));
    EXPECT_EQ(editor.minimumDateTime().time(), QTime(0, 0));

    editor.show();
    editor.activateWindow();
    editor.setFocus();
    QSignalSpy spy(&editor, &QDateTimeEdit::dateTimeChanged);
    const struct {
        const char* keys;  // section by section; the editor moves on by itself
        const char* shown;
        WallTime naive;
        const char* kind;
        const char* first;
        const char* second;
    } cases[] = {
        {"03082026023000AM", "03/08/2026  2:30:00 AM", wall(2026, 3, 8, 2, 30), "nonexistent",
         "Sun Mar 8, 2026  2:30:00 AM EST", "Sun Mar 8, 2026  2:30:00 AM EDT"},
        {"11012026013000AM", "11/01/2026  1:30:00 AM", wall(2026, 11, 1, 1, 30), "ambiguous",
         "Sun Nov 1, 2026  1:30:00 AM EDT", "Sun Nov 1, 2026  1:30:00 AM EST"},
        {"11012026013000PM", "11/01/2026  1:30:00 PM", wall(2026, 11, 1, 13, 30), "ok",
         "Sun Nov 1, 2026  1:30:00 PM EST", "Sun Nov 1, 2026  1:30:00 PM EST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        // Typed key by key from the month on, as the user does, then Enter.
        editor.setSelectedSection(QDateTimeEdit::MonthSection);
        QTest::keyClicks(&editor, QString::fromLatin1(c.keys));
        QTest::keyClick(&editor, Qt::Key_Return);
        EXPECT_EQ(editor.text(), c.shown);
        EXPECT_EQ(dw::naive_from_qdt(editor.dateTime()), c.naive);
        ASSERT_FALSE(spy.isEmpty());
        EXPECT_EQ(dw::naive_from_qdt(spy.last().at(0).toDateTime()), c.naive);

        const dw::Resolution r = dw::resolve_local(dw::naive_from_qdt(editor.dateTime()));
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(dw::nice_dt(r.first), c.first);
        EXPECT_EQ(dw::nice_dt(r.second), c.second);

        // Put back by the program, the reading shows unchanged too.
        editor.setDateTime(QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC));
        editor.setDateTime(dw::qdt_from_naive(c.naive));
        EXPECT_EQ(editor.text(), c.shown);
        EXPECT_EQ(dw::naive_from_qdt(editor.dateTime()), c.naive);
    }
}

}  // namespace

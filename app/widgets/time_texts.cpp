#include "app/widgets/time_texts.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QTimeZone>

#include "app/widgets/fixed_locale.h"
#include "engine/base/constants.h"
#include "engine/stamp/stamp_text.h"

namespace dw {

namespace {

QDateTime utc_of(const QDate& date, const QTime& time) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return QDateTime(date, time, QTimeZone(QTimeZone::UTC));
#else
    return QDateTime(date, time, Qt::UTC);
#endif
}

// The zone setter exists from Qt 6.7; older versions spell the same setting as a
// Qt::TimeSpec. Decided by whether the setter exists, which only a template can ask.
template <typename Edit>
void set_utc(Edit* editor) {
    if constexpr (requires { editor->setTimeZone(QTimeZone::utc()); })
        editor->setTimeZone(QTimeZone::utc());
    else
        editor->setTimeSpec(Qt::UTC);
}

QString two(std::int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

}  // namespace

void make_wallclock_editor(QDateTimeEdit* editor) {
    // Switching to UTC converts the held readings from local time to UTC; what the
    // editor showed must stay what it shows.
    const QDateTime lo = editor->minimumDateTime(), hi = editor->maximumDateTime(), now = editor->dateTime();
    set_utc(editor);
    editor->setDateTimeRange(utc_of(lo.date(), lo.time()), utc_of(hi.date(), hi.time()));
    editor->setDateTime(utc_of(now.date(), now.time()));

    editor->setLocale(fixed_locale());
    // The pop-up is a window of its own and takes the default locale, not the editor's.
    if (QCalendarWidget* calendar = editor->calendarWidget()) calendar->setLocale(fixed_locale());
}

QDateTime qdt_from_naive(const WallTime& naive) {
    return utc_of(QDate(naive.year(), naive.month(), naive.day()), QTime(naive.hour(), naive.minute(), naive.second()));
}

WallTime naive_from_qdt(const QDateTime& q) {
    const QDate d = q.date();
    const QTime t = q.time();
    const auto wall = WallTime::from_fields(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
    if (!q.isValid() || !wall) throw std::invalid_argument("not a wall-clock date and time");
    return *wall;
}

QString fmt_dur(double sec) {
    double r = std::nearbyint(sec);  // halves to even
    if (!std::isfinite(r) || r < 0) r = 0;
    const auto total = static_cast<std::int64_t>(std::min(r, 9.0e18));
    const std::int64_t h = total / 3600, m = total / 60 % 60, s = total % 60;
    if (h > 0) return QString::number(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(s);
    return QString::number(m) + QLatin1Char(':') + two(s);
}

QString zone_suffix(std::string_view abbrev, std::int64_t offset_seconds) {
    if (!abbrev.empty()) return QString::fromUtf8(abbrev.data(), qsizetype(abbrev.size()));
    const std::int64_t a = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    QString text =
        QStringLiteral("UTC") + QLatin1Char(offset_seconds < 0 ? '-' : '+') + two(a / 3600) + two(a / 60 % 60);
    if (a % 60) text += two(a % 60);
    return text;
}

QString nice_dt(const AwareTime& dt) {
    static const std::string pattern = nz("%a %b %#d, %Y  %#I:%M:%S %p ");
    return QString::fromStdString(format_wall(dt.wall, pattern)) + zone_suffix(dt.tzname(), dt.utcoffset());
}

}  // namespace dw

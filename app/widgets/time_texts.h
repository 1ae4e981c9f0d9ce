// Wall-clock date and time in the Start time editor, and the time texts of the window.
//
// A typed start is a wall-clock reading in the recording's zone. On a daylight-saving
// night such a reading can happen twice or not at all, and an editor working in this
// computer's local time would move or merge it before the program saw it (a local
// QDateTime inside a spring-forward gap is silently moved an hour on). The editor
// therefore works in UTC, where every reading exists exactly once, and the program
// classifies the reading itself (resolve_local).
#pragma once

#include <cstdint>
#include <string_view>

#include <QDateTime>
#include <QString>

#include "engine/time/localtime.h"

class QDateTimeEdit;

namespace dw {

// Turns `editor` into a plain wall-clock field: it works in UTC and in the fixed
// locale (its calendar pop-up too, when that is already switched on). The readings it
// holds (value and range) keep their digits. Format, pop-up, keyboard tracking and
// connections are the creator's.
void make_wallclock_editor(QDateTimeEdit* editor);

// The editor value of a wall-clock reading: the same fields in UTC, fractions of a
// second dropped, no conversion of any kind.
QDateTime qdt_from_naive(const WallTime& naive);

// The wall-clock reading of an editor value: its date and time fields as they stand,
// milliseconds dropped. Throws std::invalid_argument for an invalid value or a year
// outside 1 to 9999.
WallTime naive_from_qdt(const QDateTime& q);

// A duration as "m:ss" or, from one hour, "h:mm:ss" (hours unlimited). Rounded to whole
// seconds, halves to even; negative and non-finite values give "0:00".
QString fmt_dur(double sec);

// "Sat Dec 19, 2026  3:04:05 PM EST": English names, no leading zeros on the day and
// the hour, shown in the time's own zone with its abbreviation for that instant.
QString nice_dt(const AwareTime& dt);

// The zone part of nice_dt: `abbrev`, or "UTC" and the offset as a sign and four
// digits ("UTC+0530"; two more for seconds) when the zone reports none.
QString zone_suffix(std::string_view abbrev, std::int64_t offset_seconds);

}  // namespace dw

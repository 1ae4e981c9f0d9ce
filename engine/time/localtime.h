// Wall-clock times, time zones and aware times, this computer's zone (found once,
// cached for every thread, watched for changes), and the conversions between wall
// clocks and instants, including the hours that happen twice or never.
//
// The model is the one cameras and users think in: an aware time is a wall-clock
// reading plus a zone plus a fold bit, not an instant. A reading inside a skipped hour
// keeps its typed digits until it is converted; a reading inside a repeated hour says
// by its fold which of the two occurrences it means.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/base/errors.h"

namespace dw {

// An instant, to the microsecond, counted from 1970-01-01 00:00 UTC.
using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// A date and time of day to the microsecond, with no zone. Years 1 to 9999.
class WallTime {
public:
    // 1970-01-01T00:00:00.
    constexpr WallTime() = default;

    // The wall time of these fields, or none when a field is out of range (month 13,
    // 31 April, hour 24, second 60, year 0 ...).
    static std::optional<WallTime> from_fields(int year, int month, int day, int hour = 0, int minute = 0,
                                               int second = 0, int microsecond = 0);
    // Microseconds counted from the wall reading 1970-01-01T00:00:00. Throws
    // std::out_of_range outside years 1 to 9999.
    static WallTime from_micros(std::int64_t micros);
    // "YYYY-MM-DDTHH:MM:SS" with an optional fraction of one to six digits ("T" or one
    // blank between date and time); none for any other text.
    static std::optional<WallTime> parse_iso(std::string_view text);

    std::int64_t micros() const { return us_; }
    int year() const;
    int month() const;
    int day() const;
    int hour() const;
    int minute() const;
    int second() const;
    int microsecond() const;

    // "2026-10-15T14:03:22", with ".250000" only when there is a fraction.
    std::string iso() const;
    // The reading `micros` microseconds later (earlier when negative). Throws
    // std::out_of_range when the result leaves years 1 to 9999.
    WallTime plus_micros(std::int64_t micros) const;

    friend auto operator<=>(const WallTime&, const WallTime&) = default;

private:
    explicit constexpr WallTime(std::int64_t us) : us_(us) {}
    std::int64_t us_ = 0;
};

// A zone name the time-zone database does not know, or a text that is no valid key.
class ZoneNotFound : public ValueError {
public:
    using ValueError::ValueError;
    const char* kind() const noexcept override { return "ZoneNotFound"; }
};

namespace detail {
struct IanaRules;
}

// A time zone: an IANA zone of the system's time-zone database, loaded by its key
// (one shared zone per key, so two zones of one key are the same zone), or a
// fixed-offset zone with an optional display name (equal when the offsets are equal).
// Copies are cheap and immutable.
class Zone {
public:
    // UTC itself: the fixed offset 0 named "UTC".
    Zone();
    static Zone utc();
    // Throws ZoneNotFound for a key the database does not know or an invalid key;
    // any other failure of the database (unreadable files) passes unchanged.
    static Zone iana(std::string_view key);
    // A fixed offset east of UTC in seconds, strictly within a day either way
    // (std::invalid_argument otherwise).
    static Zone fixed(std::int64_t offset_seconds, std::string name = {});

    bool is_fixed() const { return rules_ == nullptr; }
    // The IANA key; empty for a fixed-offset zone.
    const std::string& key() const;
    // The display name of a fixed-offset zone as given (may be empty); empty for IANA.
    const std::string& name() const { return name_; }
    // The constant offset of a fixed-offset zone; 0 for an IANA zone.
    std::int64_t fixed_offset() const { return offset_; }

    // The zone's text form: the key of an IANA zone; a fixed-offset zone's name, else
    // "UTC" and the signed offset as +hh:mm (":ss" only when it has seconds), plain
    // "UTC" for offset zero.
    std::string text() const;

    // The UTC offset (seconds east) in force at `instant`.
    std::int64_t offset_at(Instant instant) const;
    // The UTC offset of the wall reading `wall` with `fold` (0: the offset before a
    // change of offset around the reading, 1: the offset after it).
    std::int64_t offset_for(const WallTime& wall, int fold) const;
    // The zone's abbreviation for that reading ("CET", "EDT", "+04"); a fixed-offset
    // zone gives its text form.
    std::string abbrev_for(const WallTime& wall, int fold) const;
    // The wall reading and fold that `instant` shows in this zone. Throws
    // std::out_of_range when the reading leaves years 1 to 9999.
    std::pair<WallTime, int> wall_at(Instant instant) const;

    friend bool operator==(const Zone& a, const Zone& b);

private:
    std::shared_ptr<const detail::IanaRules> rules_;
    std::int64_t offset_ = 0;
    std::string name_;
};

// A wall-clock reading in a zone, with its fold (0 or 1). Its UTC offset is the zone's
// offset for that reading; its instant is the reading minus the offset.
struct AwareTime {
    WallTime wall;
    Zone zone;
    int fold = 0;

    // The aware time that `instant` shows in `zone` (fold set for a repeated hour).
    static AwareTime from_instant(Instant instant, const Zone& zone);
    // As from_instant, for seconds since 1970 rounded to the microsecond (halves to
    // even). Throws std::out_of_range for a value that is not finite or out of range.
    static AwareTime from_timestamp(double seconds, const Zone& zone);

    std::int64_t utcoffset() const { return zone.offset_for(wall, fold); }
    std::string tzname() const { return zone.abbrev_for(wall, fold); }
    Instant instant() const;
    // Seconds since 1970-01-01 00:00 UTC.
    double timestamp() const;
    // The same instant shown in `other`.
    AwareTime in_zone(const Zone& other) const { return from_instant(instant(), other); }
    // "2026-11-01T01:30:00-04:00" (":ss" in the offset only when it has seconds).
    std::string iso() const;

    // Equal when the readings, the zones and the instants are equal (a fold that makes
    // no difference does not count).
    friend bool operator==(const AwareTime& a, const AwareTime& b);
};

// A UTC offset as "+hh:mm" (or "+hhmm" without `colons`), with its seconds (":ss" or
// "ss") only when it has any: the one text of an offset wherever one is shown.
std::string offset_text(std::int64_t offset_seconds, bool colons = true);

// ---- This computer's zone ------------------------------------------------------

// The local zone: an IANA zone, or a fixed-offset zone only when no name could be
// found or loaded. Any thread; once loaded it costs one atomic read and no lock.
Zone local_zone();
// "Europe/Berlin (/etc/localtime link)" and the like: the local zone and how it was
// found. Never empty.
std::string local_zone_name();
// Forgets the cached zone, its description and the recorded signature.
void reset_local_zone();
// True once when the computer's zone setting changed since the last call (the cache
// has then been reset); the first call of a process only records the setting.
bool zone_changed();

// A fingerprint of the computer's zone setting, read past every cache. The first three
// members are the development hook, the Windows zone key name and its daylight-saving
// switch (both always empty here); the Linux members are the TZ variable and what
// /etc/localtime is (its link target, or the bytes of a plain file).
struct ZoneSignature {
    std::string hook;
    std::string windows_key;
    std::string dst_switch;
    std::string tz_variable;
    std::string localtime;

    friend bool operator==(const ZoneSignature&, const ZoneSignature&) = default;
};

// ---- Conversions -----------------------------------------------------------------

// What a wall-clock time is in a zone: kind "ok", "ambiguous" (it happens twice) or
// "nonexistent" (the clocks skip it), with the reading taken with fold 0 (first) and
// with fold 1 (second).
struct Resolution {
    std::string kind;
    AwareTime first;
    AwareTime second;
};

// Classifies `naive` in `tz` (the local zone when none). For an aware input only its
// wall reading counts.
Resolution resolve_local(const WallTime& naive, const std::optional<Zone>& tz = std::nullopt);
Resolution resolve_local(const AwareTime& dt, const std::optional<Zone>& tz = std::nullopt);
// The same instant in the local zone.
AwareTime to_local(const AwareTime& dt);
// The UTC offset in whole seconds that `tz` (the local zone when none) has at `ts`
// seconds since 1970. Throws std::out_of_range for a value that is not finite or lies
// outside years 1 to 9999.
std::int64_t _offset_at(double ts, const std::optional<Zone>& tz = std::nullopt);
// The text that names a zone for the user (the local zone when none): an IANA key, or
// "UTC-07:00", "UTC", "UTC" + a fixed zone's name.
std::string zone_text(const std::optional<Zone>& tz = std::nullopt);
// True when `tz` is not the local zone (none means the local zone).
bool is_foreign_zone(const std::optional<Zone>& tz);

}  // namespace dw

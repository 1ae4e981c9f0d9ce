/*
 * Turns camera wall clocks, UTC instants and timestamps into one another, and finds out which time
 * zone this computer uses. Readings and instants are both 64-bit counts of microseconds, so a
 * conversion adds or subtracts the offset that a zone gives, from its shared rules or as a fixed
 * number. A reading plus a zone and a fold fixes an instant, and the fold settles which side of a
 * clock change is meant. The local zone is worked out on first use and kept in a process-wide
 * cache until a reset or a changed signature empties it; functions given no zone fall back on it.
 */
#include "engine/time/localtime.h"

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include <date/date.h>

#include "engine/platform/folders.h"
#include "engine/time/localtime_detail.h"
#include "engine/time/win_tz_map.h"

namespace dw {

namespace {

constexpr std::int64_t US = 1'000'000;
constexpr std::int64_t DAY_US = 86400 * US;

// Rounds down where C++ division rounds toward zero, so times before 1970 land in the right day or
// second: -1 microsecond divided by DAY_US gives -1 (31 December 1969), not 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The readings a WallTime may hold: 0001-01-01T00:00:00 (719162 days before 1970) to
// 9999-12-31T23:59:59.999999 (2932896 days after).
constexpr std::int64_t MIN_US = -719162 * DAY_US;
// The last microsecond of day 2932896, hence one day more and one microsecond less.
constexpr std::int64_t MAX_US = (2932896 + 1) * DAY_US - 1;

// The cast to int relies on the MIN_US to MAX_US range, which keeps the day count within about
// three million.
date::year_month_day civil(std::int64_t us) {
    return date::year_month_day(date::sys_days(date::days(static_cast<int>(floor_div(us, DAY_US)))));
}

// Lies in 0 to DAY_US - 1 for negative input too: -1 gives 86399999999, the last microsecond of
// the day before.
std::int64_t time_of_day_us(std::int64_t us) { return us - floor_div(us, DAY_US) * DAY_US; }

// `v` must not be negative, since the remainders would then give characters below '0'; callers
// write the sign themselves. A number longer than `width` is written in full, and 0 still gives
// one digit because the loop runs before it tests.
void append_padded(std::string& out, std::int64_t v, int width) {
    char buf[24];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    for (int i = n; i < width; ++i) out += '0';
    while (n > 0) out += buf[--n];
}

// On failure `out` may hold a partial number, so it counts only after a true result.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// Zone::key returns a reference, so a zone without rules needs an empty string that outlives the
// call.
const std::string& empty_text() {
    static const std::string e;
    return e;
}

// One shared rules object per key for the life of the process.
std::shared_ptr<const detail::IanaRules> shared_rules(std::string_view key) {
    // The lock stays held while the rules load, so two threads asking for the same key cannot end
    // up with two objects. Zone equality compares these pointers and depends on that. A load that
    // throws stores nothing, and the next call tries again.
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<const detail::IanaRules>, std::less<>> loaded;
    std::lock_guard guard(lock);
    if (auto it = loaded.find(key); it != loaded.end()) return it->second;
    auto rules = detail::load_rules(key);
    loaded.emplace(std::string(key), rules);
    return rules;
}

// A key names a file below the zone folder: no absolute path, no step outside it.
bool plausible_key(std::string_view key) {
    if (key.empty() || key.size() > 255 || key.front() == '/' || key.back() == '/') return false;
    std::size_t start = 0;
    // "Europe/Berlin" is checked as "Europe" (0 to 6) and "Berlin" (7 to 13); the next start, 14,
    // is past the size and ends the loop. A doubled slash shows up as an empty part and is
    // refused.
    while (start <= key.size()) {
        const std::size_t slash = std::min(key.find('/', start), key.size());
        const std::string_view part = key.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        for (char c : part) {
            const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                            c == '-' || c == '+' || c == '.';
            if (!ok) return false;
        }
        start = slash + 1;
    }
    return true;
}

}  // namespace

// ---- WallTime ----

std::optional<WallTime> WallTime::from_fields(int year, int month, int day, int hour, int minute, int second,
                                              int microsecond) {
    // The ranges are checked before the date types are built because those store narrow integers:
    // a day of 257 would wrap to 1 and pass as valid. Second 60 is refused, so a leap second has
    // no reading.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59 || microsecond < 0 || microsecond >= US)
        return std::nullopt;
    const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                   date::day{static_cast<unsigned>(day)}};
    // Catches days that the month lacks, such as 30 February or 29 February in a common year.
    if (!ymd.ok()) return std::nullopt;
    const std::int64_t days = date::sys_days(ymd).time_since_epoch().count();
    return WallTime((days * 86400 + hour * 3600 + minute * 60 + second) * US + microsecond);
}

WallTime WallTime::from_micros(std::int64_t micros) {
    if (micros < MIN_US || micros > MAX_US) throw std::out_of_range("date value out of range");
    return WallTime(micros);
}

std::optional<WallTime> WallTime::parse_iso(std::string_view s) {
    int y, mo, d, h, mi, se;
    // The length test comes first because the separators are then read by index without further
    // checks.
    if (s.size() < 19 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != ' ') || !digits(s, 11, 2, h) || s[13] != ':' ||
        !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
        return std::nullopt;
    int us = 0;
    if (s.size() > 19) {
        // The digits after the point; a bare point gives 0 and is refused. Anything else after the
        // seconds, a "Z" or an offset included, fails too, as a wall clock carries no zone.
        const std::size_t n = s.size() - 20;
        if (s[19] != '.' || n < 1 || n > 6 || !digits(s, 20, n, us)) return std::nullopt;
        // Scales a short fraction to microseconds: ".5" is read as 5 and multiplied by ten five
        // times, giving 500000.
        for (std::size_t i = n; i < 6; ++i) us *= 10;
    }
    return from_fields(y, mo, d, h, mi, se, us);
}

int WallTime::year() const { return static_cast<int>(civil(us_).year()); }
int WallTime::month() const { return static_cast<int>(static_cast<unsigned>(civil(us_).month())); }
int WallTime::day() const { return static_cast<int>(static_cast<unsigned>(civil(us_).day())); }
int WallTime::hour() const { return static_cast<int>(time_of_day_us(us_) / (3600 * US)); }
int WallTime::minute() const { return static_cast<int>(time_of_day_us(us_) / (60 * US) % 60); }
int WallTime::second() const { return static_cast<int>(time_of_day_us(us_) / US % 60); }
int WallTime::microsecond() const { return static_cast<int>(time_of_day_us(us_) % US); }

std::string WallTime::iso() const {
    std::string out;
    append_padded(out, year(), 4);
    out += '-';
    append_padded(out, month(), 2);
    out += '-';
    append_padded(out, day(), 2);
    out += 'T';
    append_padded(out, hour(), 2);
    out += ':';
    append_padded(out, minute(), 2);
    out += ':';
    append_padded(out, second(), 2);
    // A zero fraction is left out; any other gets all six digits, a form parse_iso reads back to
    // the same value.
    if (const int us = microsecond()) {
        out += '.';
        append_padded(out, us, 6);
    }
    return out;
}

WallTime WallTime::plus_micros(std::int64_t micros) const {
    std::int64_t r;
    // Signed overflow is undefined in C++, so the sum is checked here before from_micros can test
    // its range.
    if (__builtin_add_overflow(us_, micros, &r)) throw std::out_of_range("date value out of range");
    return from_micros(r);
}

// ---- Zone ----

Zone::Zone() : name_("UTC") {}

Zone Zone::utc() { return Zone(); }

Zone Zone::iana(std::string_view key) {
    if (!plausible_key(key)) throw ZoneNotFound("Invalid time zone key: " + std::string(key));
    Zone z;
    z.rules_ = shared_rules(key);
    // A zone with rules is named by its key, so the "UTC" from the default constructor must go.
    z.name_.clear();
    return z;
}

Zone Zone::fixed(std::int64_t offset_seconds, std::string name) {
    if (offset_seconds <= -86400 || offset_seconds >= 86400)
        throw std::invalid_argument("a fixed UTC offset must lie strictly within one day");
    Zone z;
    z.offset_ = offset_seconds;
    z.name_ = std::move(name);
    return z;
}

const std::string& Zone::key() const { return rules_ ? rules_->key : empty_text(); }

std::string Zone::text() const {
    if (rules_) return rules_->key;
    if (!name_.empty()) return name_;
    if (offset_ == 0) return "UTC";
    return "UTC" + offset_text(offset_);
}

std::int64_t Zone::offset_at(Instant instant) const {
    if (!rules_) return offset_;
    int fold = 0;
    // The rules work in whole seconds. Rounding down keeps an instant half a second before a clock
    // change on the old offset, also before 1970.
    return rules_->at(floor_div(instant.time_since_epoch().count(), US), fold).offset;
}

std::int64_t Zone::offset_for(const WallTime& wall, int fold) const {
    if (!rules_) return offset_;
    return rules_->for_wall(floor_div(wall.micros(), US), wall.year(), fold).offset;
}

std::string Zone::abbrev_for(const WallTime& wall, int fold) const {
    if (!rules_) return text();
    return rules_->for_wall(floor_div(wall.micros(), US), wall.year(), fold).abbrev;
}

std::pair<WallTime, int> Zone::wall_at(Instant instant) const {
    const std::int64_t us = instant.time_since_epoch().count();
    int fold = 0;
    std::int64_t off = offset_;
    if (rules_) off = rules_->at(floor_div(us, US), fold).offset;
    std::int64_t wall;
    // A fixed zone leaves fold at 0, since its readings never repeat. Near the ends of years 1 and
    // 9999 the offset can push the reading out of range, and from_micros then throws.
    if (__builtin_add_overflow(us, off * US, &wall)) throw std::out_of_range("date value out of range");
    return {WallTime::from_micros(wall), fold};
}

bool operator==(const Zone& a, const Zone& b) {
    // Rules are equal when they are the same shared object. A zone with rules never equals a fixed
    // one, even at the same offset, because one pointer is null. Two fixed zones compare by offset
    // alone, whatever their names.
    if (a.rules_ || b.rules_) return a.rules_ == b.rules_;
    return a.offset_ == b.offset_;
}

// ---- AwareTime ----

AwareTime AwareTime::from_instant(Instant instant, const Zone& zone) {
    const auto [wall, fold] = zone.wall_at(instant);
    return AwareTime{wall, zone, fold};
}

AwareTime AwareTime::from_timestamp(double seconds, const Zone& zone) {
    // The bound keeps the casts and the multiplication below within 64 bits: 1e12 seconds are 1e18
    // microseconds. It also stops NaN and infinity, whose conversion to an integer is undefined.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e12) throw std::out_of_range("timestamp out of range");
    double whole;
    const double frac = std::modf(seconds, &whole);
    // Rounded to the microsecond the way the reference library rounds: the fraction on
    // its own, halves to even.
    std::int64_t us = static_cast<std::int64_t>(std::nearbyint(frac * 1e6));
    std::int64_t s = static_cast<std::int64_t>(whole);
    // Brings the microseconds into 0 to 999999. A fraction of .9999999 rounds to 1000000 and
    // carries into the seconds; -1.25 splits into -1 and -250000 and becomes -2 seconds plus
    // 750000.
    if (us >= US) {
        s += 1;
        us -= US;
    } else if (us < 0) {
        s -= 1;
        us += US;
    }
    return from_instant(Instant(std::chrono::microseconds(s * US + us)), zone);
}

Instant AwareTime::instant() const { return Instant(std::chrono::microseconds(wall.micros() - utcoffset() * US)); }

double AwareTime::timestamp() const { return static_cast<double>(instant().time_since_epoch().count()) / 1e6; }

std::string AwareTime::iso() const { return wall.iso() + offset_text(utcoffset()); }

bool operator==(const AwareTime& a, const AwareTime& b) {
    // The fold is not compared itself but acts through the instant: the two passes of a repeated
    // hour differ, while an ordinary time is equal under either fold.
    return a.wall == b.wall && a.zone == b.zone && a.instant() == b.instant();
}

std::string offset_text(std::int64_t off, bool colons) {
    // The sign is taken first so that the divisions work on a positive number. Seconds appear only
    // when there are some: with colons 20700 gives "+05:45" and 1172 gives "+00:19:32".
    std::string out(1, off < 0 ? '-' : '+');
    if (off < 0) off = -off;
    append_padded(out, off / 3600, 2);
    if (colons) out += ':';
    append_padded(out, off / 60 % 60, 2);
    if (off % 60) {
        if (colons) out += ':';
        append_padded(out, off % 60, 2);
    }
    return out;
}

// ---- This computer's zone ----

namespace {

// The process-wide cache. The zone is read without the lock through an atomic shared
// pointer; the description and the signature only under the lock. Filling writes the
// description first and the zone second, so a set zone always has its description.
struct ZoneCache {
    // Recursive because the functions below call each other while holding it: local_zone_name
    // fills the cache through local_zone, and _zone_changed_locked calls reset_local_zone. A plain
    // mutex would deadlock there.
    std::recursive_mutex ZONE_LOCK;
    // Null means not yet determined. A reader holds its own shared pointer, so a reset on another
    // thread cannot free the zone while it is being copied.
    std::atomic<std::shared_ptr<const Zone>> LOCAL_ZONE;
    std::string LOCAL_ZONE_NAME;
    // The signature last seen; empty until the first check after start or reset.
    std::optional<ZoneSignature> ZONE_SIG;
};

ZoneCache& cache() {
    static ZoneCache c;
    return c;
}

constexpr const char* HOW_HOOK = "DATEWEAVE_TZ (test hook, source runs only)";

}  // namespace

std::pair<Zone, std::string> _load_local_zone() {
    std::string name = dev_env("DATEWEAVE_TZ");
    std::string how = HOW_HOOK;
    // Replaces `how` together with the name, so the description credits the step that supplied the
    // name.
    if (name.empty()) std::tie(name, how) = _linux_zone_name();
    if (name.empty()) {
        try {
            // A failing lookup counts as no name, which lets the registry step below have its
            // turn.
            name = detail::lookup_zone_name();
        } catch (const std::exception&) {
            name.clear();
        }
        how = "tzlocal";
    }
    if (name.empty()) {
        const std::string key = _windows_zone_key();
        name = std::string(win_to_iana(key));
        how = "registry '" + key + "' + CLDR map";
    }
    // Only the first name found is tried: a name that does not load means the
    // database cannot serve this computer's setting, whatever a later step would say.
    if (!name.empty()) {
        // Only ZoneNotFound leads on to the fixed offset; any other error leaves the function, and
        // local_zone then caches nothing and tries again on its next call.
        try {
            return {Zone::iana(name), name + " (" + how + ")"};
        } catch (const ZoneNotFound&) {}
    }
    Zone fixed = detail::fallback_zone();
    std::string description = fixed.text() + " (fixed offset - time-zone database unavailable)";
    return {std::move(fixed), std::move(description)};
}

Zone local_zone() {
    ZoneCache& c = cache();
    if (const auto z = c.LOCAL_ZONE.load(std::memory_order_acquire)) return *z;
    std::lock_guard lock(c.ZONE_LOCK);
    // Looks again under the lock, as another thread may have filled the cache while this one
    // waited.
    auto z = c.LOCAL_ZONE.load(std::memory_order_acquire);
    if (!z) {
        auto [zone, description] = _load_local_zone();
        c.LOCAL_ZONE_NAME = std::move(description);
        z = std::make_shared<const Zone>(std::move(zone));
        c.LOCAL_ZONE.store(z, std::memory_order_release);
    }
    return *z;
}

std::string local_zone_name() {
    ZoneCache& c = cache();
    std::lock_guard lock(c.ZONE_LOCK);
    // Called for its effect of filling the description. The lock taken above keeps a reset from
    // clearing the text before it is copied.
    local_zone();
    return c.LOCAL_ZONE_NAME;
}

void reset_local_zone() {
    ZoneCache& c = cache();
    std::lock_guard lock(c.ZONE_LOCK);
    // The zone-name lookup keeps no answer of its own, so there is nothing to refresh.
    c.LOCAL_ZONE.store(nullptr, std::memory_order_release);
    c.LOCAL_ZONE_NAME.clear();
    c.ZONE_SIG.reset();
}

bool _zone_changed_locked(const ZoneSignature& sig) {
    ZoneCache& c = cache();
    // Re-entrant: taking the lock again costs nothing and keeps a careless caller safe.
    std::lock_guard lock(c.ZONE_LOCK);
    // The first signature is only a baseline to compare with, so it reports no change.
    if (!c.ZONE_SIG) {
        c.ZONE_SIG = sig;
        return false;
    }
    if (*c.ZONE_SIG == sig) return false;
    reset_local_zone();
    // Must follow the reset, which clears the signature too. Without it the next check would
    // merely take a new baseline and miss a change made in between.
    c.ZONE_SIG = sig;
    return true;
}

bool zone_changed() {
    // Read outside the lock, so that the file reads never hold up a worker.
    const ZoneSignature sig = _zone_signature();
    std::lock_guard lock(cache().ZONE_LOCK);
    return _zone_changed_locked(sig);
}

// ---- Conversions ----

Resolution resolve_local(const WallTime& naive, const std::optional<Zone>& tz) {
    const Zone z = tz ? *tz : local_zone();
    AwareTime first{naive, z, 0};
    AwareTime second{naive, z, 1};
    if (first.utcoffset() == second.utcoffset()) return {"ok", std::move(first), std::move(second)};
    // Only offsets and round trips are compared, so changes of any size (half an hour,
    // a whole calendar day) are classified alike.
    const WallTime shown_first = z.wall_at(first.instant()).first;
    const WallTime shown_second = z.wall_at(second.instant()).first;
    // When clocks jump from 02:00 at +1 to 03:00 at +2, a reading of 02:30 comes back as 03:30
    // from the first offset and 01:30 from the second: neither matches, so it does not exist. When
    // they go back, 02:30 comes back unchanged from both and is ambiguous.
    const char* kind = (shown_first != naive && shown_second != naive) ? "nonexistent" : "ambiguous";
    return {kind, std::move(first), std::move(second)};
}

// Only the reading counts here; the value's own zone and fold are dropped.
Resolution resolve_local(const AwareTime& dt, const std::optional<Zone>& tz) { return resolve_local(dt.wall, tz); }

AwareTime to_local(const AwareTime& dt) { return dt.in_zone(local_zone()); }

std::int64_t _offset_at(double ts, const std::optional<Zone>& tz) {
    const Zone z = tz ? *tz : local_zone();
    // A caller making many queries should pass its zone, as offset_segments does: without one, a
    // reset between two calls could switch zones midway.
    return AwareTime::from_timestamp(ts, z).utcoffset();
}

std::string zone_text(const std::optional<Zone>& tz) {
    const Zone z = tz ? *tz : local_zone();
    if (!z.key().empty()) return z.key();
    std::string t = z.text();
    // A fixed zone's name gets "UTC" in front unless it already starts so: "+02" becomes "UTC+02".
    return t.rfind("UTC", 0) == 0 ? t : "UTC" + t;
}

bool is_foreign_zone(const std::optional<Zone>& tz) {
    if (!tz) return false;
    const Zone lz = local_zone();
    if (*tz == lz) return false;
    const std::string& k1 = tz->key();
    const std::string& k2 = lz.key();
    // A keyed zone against one without a key counts as foreign even at the same offset, because
    // the missing key is an empty text.
    if (!k1.empty() || !k2.empty()) return k1 != k2;
    return true;  // two zones without keys that are unequal: different fixed offsets
}

}  // namespace dw

#include "engine/start/start_time.h"
#include "engine/start/start_time_detail.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/base/errors.h"
#include "engine/base/numtext.h"

namespace dw {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads exactly `n` decimal digits at `at`.
bool read_digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (!is_digit(s[i])) return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// The fraction digits after the point as whole microseconds, rounded on the exact
// decimal value (a float would turn .0000015 into 1.4999... microseconds); an exact
// half goes to the even neighbour. May give 1000000 (a carry into the seconds).
std::int64_t fraction_micros(std::string_view frac) {
    std::int64_t us = 0;
    for (std::size_t i = 0; i < 6; ++i) us = us * 10 + (i < frac.size() ? frac[i] - '0' : 0);
    if (frac.size() <= 6) return us;
    const std::string_view rest = frac.substr(6);
    const char first = rest.front();
    const bool more = rest.find_first_not_of('0', 1) != std::string_view::npos;
    if (first > '5' || (first == '5' && (more || us % 2 == 1))) ++us;
    return us;
}

std::string two(int v) {
    std::string s(2, '0');
    s[0] = static_cast<char>('0' + v / 10 % 10);
    s[1] = static_cast<char>('0' + v % 10);
    return s;
}

// "%m/%d/%Y %I:%M:%S %p" in English whatever the process locale.
std::string us_time_text(const WallTime& w) {
    const int h12 = w.hour() % 12 == 0 ? 12 : w.hour() % 12;
    return two(w.month()) + "/" + two(w.day()) + "/" + int_text(w.year()) + " " + two(h12) + ":" + two(w.minute()) +
           ":" + two(w.second()) + (w.hour() < 12 ? " AM" : " PM");
}

// The zone's name for a reading: the database abbreviation, a fixed zone's name, or
// "UTC" and the offset as +hhmm when the zone gives none.
std::string zone_name_of(const AwareTime& t) {
    std::string name = t.tzname();
    if (!name.empty()) return name;
    std::int64_t off = t.utcoffset();
    std::string out = off < 0 ? "UTC-" : "UTC+";
    off = off < 0 ? -off : off;
    out += two(static_cast<int>(off / 3600)) + two(static_cast<int>(off / 60 % 60));
    if (off % 60) out += two(static_cast<int>(off % 60));
    return out;
}

constexpr const char* CUSTOM_SOURCE = "Custom (entered by you)";

}  // namespace

Zone StartInfo::zone() const { return tz ? *tz : local_zone(); }

std::optional<AwareTime> parse_meta_time(std::string_view s, bool assume_utc) {
    s = strip(s);
    if (s.empty()) return std::nullopt;
    // ^(\d{4})[-:](\d{2})[-:](\d{2})[T ](\d{2}):(\d{2}):(\d{2})(\.\d+)?\s*(Z|[+-]\d{2}:?\d{2})?$
    int y, mo, d, h, mi, se;
    auto sep = [&](std::size_t i, std::string_view allowed) {
        return i < s.size() && allowed.find(s[i]) != std::string_view::npos;
    };
    if (!read_digits(s, 0, 4, y) || !sep(4, "-:") || !read_digits(s, 5, 2, mo) || !sep(7, "-:") ||
        !read_digits(s, 8, 2, d) || !sep(10, "T ") || !read_digits(s, 11, 2, h) || !sep(13, ":") ||
        !read_digits(s, 14, 2, mi) || !sep(16, ":") || !read_digits(s, 17, 2, se))
        return std::nullopt;
    std::size_t i = 19;
    std::string_view frac;
    if (i < s.size() && s[i] == '.') {
        std::size_t j = i + 1;
        while (j < s.size() && is_digit(s[j])) ++j;
        if (j == i + 1) return std::nullopt;
        frac = s.substr(i + 1, j - i - 1);
        i = j;
    }
    while (i < s.size() && is_space(s[i])) ++i;

    std::optional<Zone> zone;
    if (i < s.size()) {
        if (s[i] == 'Z' && i + 1 == s.size()) {
            zone = Zone::utc();
        } else if (s[i] == '+' || s[i] == '-') {
            const int sign = s[i] == '-' ? -1 : 1;
            int hh, mm;
            std::size_t k = i + 1;
            if (!read_digits(s, k, 2, hh)) return std::nullopt;
            k += 2;
            if (k < s.size() && s[k] == ':') ++k;
            if (!read_digits(s, k, 2, mm) || k + 2 != s.size()) return std::nullopt;
            // Minutes above 59 simply add to the hours (+0575 is +06:15).
            const std::int64_t off = sign * (hh * 3600 + mm * 60);
            if (off <= -86400 || off >= 86400) return std::nullopt;
            zone = Zone::fixed(off, off == 0 ? "UTC" : "UTC" + offset_text(off));
        } else {
            return std::nullopt;
        }
    } else if (assume_utc) {
        zone = Zone::utc();
    }

    const auto base = WallTime::from_fields(y, mo, d, h, mi, se);
    if (!base) return std::nullopt;
    WallTime wall;
    try {
        wall = base->plus_micros(fraction_micros(frac));
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
    AwareTime result = zone ? AwareTime{wall, *zone, 0} : _local_wall(wall);
    if (result.wall.year() < 1990 || result.wall.year() > 2100) return std::nullopt;
    return result;
}

std::string _meta_zone_kind(std::string_view s) {
    s = strip(s);
    if (!s.empty() && s.back() == 'Z') return "utc";
    // [+-]\d\d:?\d\d at the very end ...
    auto offset_at_end = [&] {
        const std::size_t n = s.size();
        auto dd = [&](std::size_t at) { return is_digit(s[at]) && is_digit(s[at + 1]); };
        if (n >= 5 && (s[n - 5] == '+' || s[n - 5] == '-') && dd(n - 4) && dd(n - 2)) return true;
        return n >= 6 && (s[n - 6] == '+' || s[n - 6] == '-') && dd(n - 5) && s[n - 3] == ':' && dd(n - 2);
    };
    // ... and somewhere [T ]\d\d:\d\d, a time of day.
    auto has_time = [&] {
        for (std::size_t i = 0; i + 6 <= s.size(); ++i)
            if ((s[i] == 'T' || s[i] == ' ') && is_digit(s[i + 1]) && is_digit(s[i + 2]) && s[i + 3] == ':' &&
                is_digit(s[i + 4]) && is_digit(s[i + 5]))
                return true;
        return false;
    };
    return offset_at_end() && has_time() ? "offset" : "naive";
}

Zone _zone_for_offset(const AwareTime& aware) {
    Zone lz = local_zone();
    if (aware.utcoffset() == lz.offset_at(aware.instant())) return lz;
    return aware.zone;
}

AwareTime _local_wall(const WallTime& naive) { return resolve_local(naive).first; }

StartInfo shift_start(const StartInfo& start, int hours) {
    if (hours == 0) return start;
    const Zone z = start.zone();
    const Instant moved_at = start.start.instant() + std::chrono::hours(hours);
    StartInfo out = start;
    out.start = AwareTime::from_instant(moved_at, z);
    const int magnitude = hours < 0 ? -hours : hours;
    out.source = start.source + "; camera clock corrected " + (hours > 0 ? "+" : "-") + int_text(magnitude) + " hour" +
                 (magnitude == 1 ? "" : "s") + " (recorded " + us_time_text(start.start.wall) + " " +
                 zone_name_of(start.start) + ")";
    return out;
}

StartInfo custom_start(const AwareTime& value, std::optional<int> /*fold*/, const std::optional<Zone>& tz) {
    const Zone z = tz ? *tz : value.zone;
    // Shown in its own zone the value stays as it is, a reading inside a skipped hour
    // included; shown elsewhere it keeps its instant.
    AwareTime shown = value.zone == z ? AwareTime{value.wall, z, value.fold} : value.in_zone(z);
    return StartInfo{std::move(shown), CUSTOM_SOURCE, "custom", z};
}

StartInfo custom_start(const WallTime& value, std::optional<int> fold, const std::optional<Zone>& tz) {
    const Zone z = tz ? *tz : local_zone();
    Resolution r = resolve_local(value, z);
    if (r.kind == "nonexistent")
        throw NonexistentTime(us_time_text(value) +
                              " does not exist in this time zone (the clocks jumped forward an hour at that time).");
    AwareTime chosen = r.first;
    if (r.kind == "ambiguous") {
        if (fold != 0 && fold != 1) throw AmbiguousTime(us_time_text(value) + " happens twice (the clocks went back).");
        if (fold == 1) chosen = r.second;
    }
    return StartInfo{std::move(chosen), CUSTOM_SOURCE, "custom", z};
}

std::vector<OffsetSegment> offset_segments(double start_ts, double duration, const std::optional<Zone>& tz) {
    const Zone z = tz ? *tz : local_zone();
    // A duration that is no number, infinite or beyond any clip would make the scan
    // endless or meaningless: it counts as none, and the 48-hour cover still applies.
    if (!std::isfinite(duration) || duration > MAX_SEGMENT_DURATION) duration = 0.0;
    const double end = start_ts + std::max(std::max(duration, 0.0) + 2.0, static_cast<double>(DST_COVER_SECONDS));
    auto offset = [&](double t) { return _offset_at(t, z); };

    std::vector<OffsetSegment> segs;
    double cur_from = 0.0;
    std::int64_t cur_off = offset(start_ts);
    double t = start_ts;
    while (t < end) {
        const double nt = std::min(t + 900.0, end);
        if (offset(nt) == cur_off) {
            t = nt;
            continue;
        }
        // The first whole second at the new offset. Rounded down (not toward zero) so
        // that a start before 1970 bisects from a second that still has the old offset.
        auto lo = static_cast<std::int64_t>(std::floor(t));
        auto hi = static_cast<std::int64_t>(std::floor(nt)) + 1;
        while (hi - lo > 1) {
            const std::int64_t sum = lo + hi;
            const std::int64_t mid = sum >= 0 ? sum / 2 : -((-sum + 1) / 2);
            if (offset(static_cast<double>(mid)) == cur_off)
                lo = mid;
            else
                hi = mid;
        }
        const double boundary = static_cast<double>(hi) - start_ts;
        segs.push_back({cur_from, boundary, cur_off});
        cur_from = boundary;
        cur_off = offset(static_cast<double>(hi));
        t = static_cast<double>(hi);
    }
    segs.push_back({cur_from, std::numeric_limits<double>::infinity(), cur_off});
    return segs;
}

}  // namespace dw

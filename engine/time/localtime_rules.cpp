// The offset rules of IANA zones. The date library reads the listed changes of a zone
// file; the rule string at the file's end, which governs every year after the last
// listed change (2038 on with "fat" files, much earlier with "slim" ones), the library
// ignores, so it is read and applied here. Lookups by wall reading follow the fold
// convention: fold 0 takes the offset in force before a change, fold 1 the one after.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>

#include <date/date.h>
#include <date/tz.h>

#include "engine/time/localtime_detail.h"

namespace dw::detail {

namespace {

constexpr std::int64_t DAY = 86400;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int64_t days_from_civil(int y, unsigned m, unsigned d) {
    return date::sys_days(date::year{y} / date::month{m} / date::day{d}).time_since_epoch().count();
}

bool is_leap(int y) { return date::year{y}.is_leap(); }

int year_of_seconds(std::int64_t s) {
    const auto d = date::sys_days(date::days(static_cast<int>(floor_div(s, DAY))));
    return static_cast<int>(date::year_month_day(d).year());
}

// Python's bisect_right, kept exact so that lookups agree with the reference even in
// the odd historic stretches where listed changes lie closer than their offsets.
std::size_t bisect_right(const std::vector<std::int64_t>& v, std::int64_t x) {
    std::size_t lo = 0, hi = v.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (x < v[mid])
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// ---- the POSIX TZ string reader ----

class TzText {
public:
    explicit TzText(std::string_view s) : s_(s) {}
    bool done() const { return i_ >= s_.size(); }
    char peek() const { return done() ? '\0' : s_[i_]; }
    bool take(char c) {
        if (peek() != c) return false;
        ++i_;
        return true;
    }

    // A zone abbreviation: letters, or anything between '<' and '>' (letters, digits, + -).
    bool name(std::string& out) {
        out.clear();
        if (take('<')) {
            while (!done() && peek() != '>') {
                const char c = s_[i_++];
                if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-')) return false;
                out += c;
            }
            if (!take('>')) return false;
        } else {
            while (is_alpha(peek())) out += s_[i_++];
        }
        return !out.empty();
    }

    // [+-]h[hh][:mm[:ss]] as seconds; hours up to 167 as the zone-file format allows.
    bool signed_time(std::int64_t& out) {
        int sign = 1;
        if (take('-'))
            sign = -1;
        else
            take('+');
        std::int64_t h = 0, m = 0, sec = 0;
        if (!number(h, 3) || h > 167) return false;
        if (take(':')) {
            if (!number(m, 2) || m > 59) return false;
            if (take(':') && (!number(sec, 2) || sec > 59)) return false;
        }
        out = sign * (h * 3600 + m * 60 + sec);
        return true;
    }

    bool number(std::int64_t& out, int max_digits) {
        int n = 0;
        out = 0;
        while (n < max_digits && is_digit(peek())) {
            out = out * 10 + (s_[i_++] - '0');
            ++n;
        }
        return n > 0;
    }

    bool date_rule(PosixDateRule& r) {
        std::int64_t a = 0, b = 0, c = 0;
        if (take('M')) {
            if (!number(a, 2) || !take('.') || !number(b, 1) || !take('.') || !number(c, 1)) return false;
            if (a < 1 || a > 12 || b < 1 || b > 5 || c > 6) return false;
            r.kind = PosixDateRule::Kind::month_week_day;
            r.month = static_cast<int>(a);
            r.week = static_cast<int>(b);
            r.weekday = static_cast<int>(c);
        } else if (take('J')) {
            if (!number(a, 3) || a < 1 || a > 365) return false;
            r.kind = PosixDateRule::Kind::julian_no_leap;
            r.day = static_cast<int>(a);
        } else {
            if (!number(a, 3) || a > 365) return false;
            r.kind = PosixDateRule::Kind::zero_based_day;
            r.day = static_cast<int>(a);
        }
        r.time = 7200;
        if (take('/') && !signed_time(r.time)) return false;
        return true;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
};

// ---- reading a zone file ----

std::uint32_t be32(std::string_view b, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

constexpr std::size_t TZIF_HEADER = 44;

// The size of the data block after a header at `at`, or none when the header is not
// there. `time_size` is 4 for the first block and 8 for the second.
std::optional<std::uint64_t> tzif_block(std::string_view b, std::size_t at, std::uint64_t time_size) {
    if (b.size() < at || b.size() - at < TZIF_HEADER || b.substr(at, 4) != "TZif") return std::nullopt;
    const std::uint64_t isut = be32(b, at + 20), isstd = be32(b, at + 24), leap = be32(b, at + 28),
                        timecnt = be32(b, at + 32), typecnt = be32(b, at + 36), charcnt = be32(b, at + 40);
    return timecnt * (time_size + 1) + typecnt * 6 + charcnt + leap * (time_size + 4) + isstd + isut;
}

}  // namespace

std::string read_prefix(const std::string& path, std::size_t limit) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string out(limit, '\0');
    in.read(out.data(), static_cast<std::streamsize>(limit));
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

std::optional<std::string> tzif_footer(std::string_view b) {
    const auto v1 = tzif_block(b, 0, 4);
    if (!v1 || b[4] < '2') return std::nullopt;
    const std::uint64_t second = TZIF_HEADER + *v1;
    if (second > b.size()) return std::nullopt;
    const auto v2 = tzif_block(b, static_cast<std::size_t>(second), 8);
    if (!v2) return std::nullopt;
    const std::uint64_t foot = second + TZIF_HEADER + *v2;
    if (foot >= b.size() || b[static_cast<std::size_t>(foot)] != '\n') return std::nullopt;
    const std::string_view rest = b.substr(static_cast<std::size_t>(foot) + 1);
    const auto nl = rest.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(0, nl));
}

std::optional<PosixTz> parse_posix_tz(std::string_view text) {
    if (text.empty()) return std::nullopt;
    TzText t(text);
    PosixTz tz;
    std::int64_t off = 0;
    if (!t.name(tz.std.abbrev) || !t.signed_time(off)) return std::nullopt;
    tz.std.offset = -off;  // POSIX counts hours west of UTC
    if (t.done()) return tz;
    if (!t.name(tz.dst.abbrev)) return std::nullopt;
    tz.dst.offset = tz.std.offset + 3600;
    if (!t.done() && t.peek() != ',') {
        if (!t.signed_time(off)) return std::nullopt;
        tz.dst.offset = -off;
    }
    // A daylight period without rules has no meaning that the zone files use.
    if (!t.take(',') || !t.date_rule(tz.start) || !t.take(',') || !t.date_rule(tz.end) || !t.done())
        return std::nullopt;
    tz.std_only = false;
    return tz;
}

std::int64_t PosixDateRule::wall_seconds(int year) const {
    std::int64_t days = 0;
    switch (kind) {
        case Kind::month_week_day: {
            const std::int64_t first = days_from_civil(year, static_cast<unsigned>(month), 1);
            // 1970-01-01 was a Thursday (weekday 4 with Sunday = 0).
            const int first_wd = static_cast<int>(((first % 7) + 7 + 4) % 7);
            int mday = 1 + ((weekday - first_wd) % 7 + 7) % 7 + (week - 1) * 7;
            const int len = static_cast<int>(static_cast<unsigned>(
                date::year_month_day_last(date::year{year},
                                          date::month_day_last(date::month{static_cast<unsigned>(month)}))
                    .day()));
            if (mday > len) mday -= 7;
            days = first + (mday - 1);
            break;
        }
        case Kind::julian_no_leap: {
            // Day 1 is 1 January; 29 February is never counted.
            int n = day;
            if (is_leap(year) && n >= 60) ++n;
            days = days_from_civil(year, 1, 1) + (n - 1);
            break;
        }
        case Kind::zero_based_day:
            days = days_from_civil(year, 1, 1) + day;
            break;
    }
    return days * DAY + time;
}

const ZonePeriod& PosixTz::for_wall(std::int64_t wall_s, int year, int fold) const {
    if (std_only) return std;
    std::int64_t s = start.wall_seconds(year);
    std::int64_t e = end.wall_seconds(year);
    const std::int64_t diff = dst.offset - std.offset;
    // `s` is read in standard time and `e` in daylight time. For fold 0 a skipped
    // stretch keeps the earlier offset and a repeated one the earlier occurrence; for
    // fold 1 both take the later. Which bound moves depends on the sign of daylight
    // saving (negative in Europe/Dublin, where winter is the "daylight" period).
    if ((fold == 1) == (diff >= 0))
        e -= diff;
    else
        s += diff;
    const bool in_dst = s < e ? (s <= wall_s && wall_s < e) : !(e <= wall_s && wall_s < s);
    return in_dst ? dst : std;
}

const ZonePeriod& PosixTz::at(std::int64_t utc_s, int year, int& fold) const {
    fold = 0;
    if (std_only) return std;
    const std::int64_t s = start.wall_seconds(year) - std.offset;
    const std::int64_t e = end.wall_seconds(year) - dst.offset;
    const bool in_dst = s < e ? (s <= utc_s && utc_s < e) : !(e <= utc_s && utc_s < s);
    const std::int64_t diff = dst.offset - std.offset;
    const std::int64_t ambig_from = diff > 0 ? e : s;
    const std::int64_t ambig_to = diff > 0 ? e + diff : s - diff;
    fold = (ambig_from <= utc_s && utc_s < ambig_to) ? 1 : 0;
    return in_dst ? dst : std;
}

const ZonePeriod& IanaRules::for_wall(std::int64_t wall_s, int year, int fold) const {
    const auto& lt = wall_trans[fold ? 1 : 0];
    const std::size_t n = lt.size();
    if (n && wall_s < lt[0]) return before;
    if (!n || wall_s > lt[n - 1]) {
        if (footer) return footer->for_wall(wall_s, year, fold);
        return n ? after[n - 1] : before;
    }
    return after[bisect_right(lt, wall_s) - 1];
}

const ZonePeriod& IanaRules::at(std::int64_t utc_s, int& fold) const {
    fold = 0;
    const std::size_t n = trans.size();
    if (n && utc_s < trans[0]) return before;
    if (!n || utc_s > trans[n - 1]) {
        const ZonePeriod& p = footer ? footer->at(utc_s, year_of_seconds(utc_s), fold) : n ? after[n - 1] : before;
        // Just after the last listed change the repeated stretch is the one between
        // that change's periods, which the yearly rules do not know about.
        if (n) {
            const ZonePeriod& prev = n >= 2 ? after[n - 2] : before;
            const std::int64_t diff = prev.offset - p.offset;
            if (diff > 0 && utc_s < trans[n - 1] + diff) fold = 1;
        }
        return p;
    }
    const std::size_t idx = bisect_right(trans, utc_s);
    const ZonePeriod& prev = idx >= 2 ? after[idx - 2] : before;
    const ZonePeriod& cur = after[idx - 1];
    fold = (prev.offset - cur.offset) > (utc_s - trans[idx - 1]) ? 1 : 0;
    return cur;
}

std::shared_ptr<const IanaRules> load_rules(std::string_view key) {
    // A failure to read the database itself is no unknown key: it passes.
    (void)date::get_tzdb();
    const date::time_zone* tz = nullptr;
    try {
        tz = date::locate_zone(key);
    } catch (const std::runtime_error&) {
        throw ZoneNotFound("Unknown time zone: " + std::string(key));
    }

    auto rules = std::make_shared<IanaRules>();
    rules->key = std::string(key);
    using date::sys_seconds;
    // The date library's first and last periods reach its own year limits; a change
    // at either end is none.
    const sys_seconds far_past = date::sys_days(date::year{-30000} / 1 / 1);
    const sys_seconds far_future = date::sys_days(date::year{30000} / 1 / 1);
    date::sys_info info = tz->get_info(far_past);
    rules->before = {info.offset.count(), info.abbrev};
    while (info.end < far_future) {
        const sys_seconds from = info.end;
        info = tz->get_info(from);
        if (info.end <= from) break;  // never seen; guards the loop
        rules->trans.push_back(info.begin.time_since_epoch().count());
        rules->after.push_back({info.offset.count(), info.abbrev});
    }
    for (std::size_t i = 0; i < rules->trans.size(); ++i) {
        const std::int64_t a = i ? rules->after[i - 1].offset : rules->before.offset;
        const std::int64_t b = rules->after[i].offset;
        // As wall readings: fold 0 sees the change at the later of the two readings,
        // fold 1 at the earlier, so a skipped or repeated stretch goes to the offset
        // before (fold 0) or after (fold 1).
        rules->wall_trans[0].push_back(rules->trans[i] + std::max(a, b));
        rules->wall_trans[1].push_back(rules->trans[i] + std::min(a, b));
    }

    const std::string bytes = read_prefix(std::string(ZONEINFO_DIR) + "/" + rules->key, 1 << 20);
    if (const auto foot = tzif_footer(bytes)) rules->footer = parse_posix_tz(*foot);
    return rules;
}

}  // namespace dw::detail

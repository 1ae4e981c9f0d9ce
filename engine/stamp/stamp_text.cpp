#include "engine/stamp/stamp_text.h"

#include <array>
#include <cmath>
#include <ctime>
#include <stdexcept>

#include <locale.h>

#include <date/date.h>

#include "engine/base/constants.h"
#include "engine/base/numtext.h"

namespace dw {

namespace {

// A private "C" locale object: strftime_l under it writes English names whatever the
// process locale is (the GUI toolkit switches that to the user's), and it is never freed.
locale_t c_locale() {
    static const locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

std::string pattern_of(const std::vector<std::pair<std::string, std::string>>& table, std::string_view key) {
    const std::string* p = format_for(table, key);
    return p ? *p : std::string();
}

std::string two_digits_at_least(std::int64_t v) {
    std::string s = int_text(v);
    if (s.size() < 2) s.insert(0, 2 - s.size(), '0');
    return s;
}

// Whole elapsed seconds as the stamp shows them: never below 0, EPS added before the cut.
std::int64_t whole_elapsed(double elapsed) {
    const double e = std::floor(std::max(0.0, elapsed) + EPS);
    if (!(e < 9e15)) return e > 0 ? std::int64_t{9'000'000'000'000'000} : 0;  // NaN shows 0
    return static_cast<std::int64_t>(e);
}

}  // namespace

std::string date_pattern(const StampSettings& st) { return pattern_of(DATE_FMT, st.date_fmt); }
std::string time_pattern(const StampSettings& st) { return pattern_of(TIME_FMT, st.time_fmt); }

std::string format_wall(const WallTime& wall, const std::string& pattern) {
    if (pattern.empty()) return {};
    using namespace date;
    const int y = wall.year();
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(wall.month())},
                             day{static_cast<unsigned>(wall.day())}};
    const sys_days days{ymd};
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = wall.month() - 1;
    tm.tm_mday = wall.day();
    tm.tm_hour = wall.hour();
    tm.tm_min = wall.minute();
    tm.tm_sec = wall.second();
    tm.tm_wday = static_cast<int>(weekday{days}.c_encoding());
    tm.tm_yday = static_cast<int>((days - sys_days{year{y} / January / 1}).count());
    tm.tm_isdst = 0;
    // The patterns are a few dozen characters at most; a larger buffer is tried once
    // before an over-long result is given up as empty.
    for (std::size_t size : {std::size_t{256}, std::size_t{4096}}) {
        std::string buf(size, '\0');
        const std::size_t n = ::strftime_l(buf.data(), buf.size(), pattern.c_str(), &tm, c_locale());
        if (n > 0) return buf.substr(0, n);
    }
    return {};
}

std::vector<std::string> stamp_lines(const WallTime& wall, double elapsed, const StampSettings& st) {
    const std::string date_pat = date_pattern(st);
    const std::string time_pat = time_pattern(st);
    std::vector<std::string> lines;
    if (time_pat == ELAPSED_MS) {
        const std::int64_t e = whole_elapsed(elapsed);
        lines.push_back(two_digits_at_least(e / 60) + ":" + two_digits_at_least(e % 60));
    } else if (time_pat == ELAPSED_HMS) {
        const std::int64_t e = whole_elapsed(elapsed);
        lines.push_back(two_digits_at_least(e / 3600) + ":" + two_digits_at_least(e / 60 % 60) + ":" +
                        two_digits_at_least(e % 60));
    } else if (!time_pat.empty()) {
        lines.push_back(format_wall(wall, time_pat));
    }
    if (!date_pat.empty()) lines.push_back(format_wall(wall, date_pat));
    return lines;
}

std::string format_stamp(const WallTime& wall, double elapsed, const StampSettings& st) {
    const auto lines = stamp_lines(wall, elapsed, st);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string expected_text(const StartInfo& start, double elapsed, const StampSettings& st) {
    const double instant = start.start.timestamp() + elapsed + EPS;
    const Zone zone = start.zone();
    // The offset in force at that very instant, then the whole seconds of the reading:
    // cut, never rounded, as drawtext cuts the frame's clock.
    const double reading = std::floor(instant + static_cast<double>(_offset_at(instant, zone)));
    if (!(std::fabs(reading) < 4e11)) throw std::out_of_range("stamp time out of range");
    const WallTime wall = WallTime::from_micros(static_cast<std::int64_t>(reading) * 1'000'000);
    return format_stamp(wall, elapsed, st);
}

bool has_stamp(const StampSettings& st) { return !date_pattern(st).empty() || !time_pattern(st).empty(); }

std::string column_of(std::string_view position) {
    const std::string_view key = has_key(POSITIONS, position) ? position : std::string_view("bl");
    if (key == "c") return "c";
    return std::string(1, key[1]);
}

}  // namespace dw

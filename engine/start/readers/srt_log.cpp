#include "engine/start/readers/srt_log.h"
#include "engine/start/readers/srt_log_detail.h"

#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/base/paths.h"
#include "engine/platform/file_access.h"

namespace dw {

namespace {

// The cue and time patterns below are matched by hand rather than by a regular
// expression engine: "(\d+):" tried at every position of a long run of digits costs
// time quadratic in the run, and a hostile log next to a video must not stall the
// start detection. Each matcher here makes one pass.

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Blocks separated by "\r?\n\s*\r?\n": a line break, any white space, a line break.
// The separator takes as much white space as it can, up to its last line break.
std::vector<std::string_view> split_blocks(std::string_view text) {
    std::vector<std::string_view> blocks;
    std::size_t block_start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t sep_start;
        if (text[i] == '\n')
            sep_start = i;
        else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            sep_start = i;
        else {
            ++i;
            continue;
        }
        const std::size_t first_break_end = sep_start + (text[sep_start] == '\r' ? 2 : 1);
        // The white space after the first line break, and the last "\n" in it.
        std::size_t j = first_break_end;
        std::size_t last_lf = std::string_view::npos;
        while (j < text.size() && is_space(text[j])) {
            if (text[j] == '\n') last_lf = j;
            ++j;
        }
        if (last_lf == std::string_view::npos) {
            i = j > first_break_end ? j : first_break_end;
            continue;
        }
        blocks.push_back(text.substr(block_start, sep_start - block_start));
        block_start = i = last_lf + 1;
    }
    blocks.push_back(text.substr(block_start));
    return blocks;
}

std::size_t digits_at(std::string_view s, std::size_t at) {
    std::size_t n = 0;
    while (at + n < s.size() && is_digit(s[at + n])) ++n;
    return n;
}

int int_of(std::string_view digits) {
    int v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    return v;
}

// A run of digits padded on the right with "0" to `width` digits (the run is shorter).
std::int64_t padded(std::string_view digits, std::size_t width) {
    std::int64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = v * 10 + (i < digits.size() ? digits[i] - '0' : 0);
    return v;
}

// "(\d+):(\d\d):(\d\d)[,.](\d{1,3})\s*-->": the cue's start in milliseconds. A start
// whose hours do not fit counts as a start too large for any date (none then).
struct CueStart {
    bool found = false;
    std::optional<std::int64_t> millis;
};

CueStart first_cue_start(std::string_view b) {
    std::size_t i = 0;
    while (i < b.size()) {
        if (!is_digit(b[i])) {
            ++i;
            continue;
        }
        // A match starting inside this run of digits must take the rest of the run as
        // its hours, so only the run as a whole needs a try.
        const std::size_t run = digits_at(b, i);
        std::size_t p = i + run;
        const auto next_run = [&] { i += run; };
        if (p >= b.size() || b[p] != ':' || digits_at(b, p + 1) < 2 || p + 3 >= b.size() || b[p + 3] != ':') {
            next_run();
            continue;
        }
        const std::string_view mm = b.substr(p + 1, 2);
        if (digits_at(b, p + 1) != 2) {
            next_run();
            continue;
        }
        const std::size_t s_at = p + 4;
        if (digits_at(b, s_at) < 2) {
            next_run();
            continue;
        }
        const std::string_view ss = b.substr(s_at, 2);
        std::size_t q = s_at + 2;
        if (q >= b.size() || (b[q] != ',' && b[q] != '.')) {
            next_run();
            continue;
        }
        ++q;
        const std::size_t ms_len = digits_at(b, q);
        if (ms_len < 1 || ms_len > 3) {
            next_run();
            continue;
        }
        const std::string_view ms = b.substr(q, ms_len);
        q += ms_len;
        while (q < b.size() && is_space(b[q])) ++q;
        if (b.substr(q, 3) != "-->") {
            next_run();
            continue;
        }
        CueStart cue{true, std::nullopt};
        // Hours of more than nine significant digits (over 100000 years) lie beyond
        // every representable date; the cap also keeps the microseconds in range.
        std::string_view hours_digits = b.substr(i, run);
        while (hours_digits.size() > 1 && hours_digits.front() == '0') hours_digits.remove_prefix(1);
        if (hours_digits.size() <= 9) {
            std::int64_t hours = 0;
            for (char c : hours_digits) hours = hours * 10 + (c - '0');
            cue.millis = ((hours * 60 + int_of(mm)) * 60 + int_of(ss)) * 1000 + padded(ms, 3);
        }
        return cue;
    }
    return {};
}

// "((?:19|20)\d\d)[-./](\d\d)[-./](\d\d)[ T]+(\d{1,2}):(\d\d):(\d\d)(?:[.,](\d{1,6}))?"
struct TextTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int micro = 0;
};

bool date_sep(char c) { return c == '-' || c == '.' || c == '/'; }

std::optional<TextTime> time_at(std::string_view b, std::size_t i) {
    if (i + 10 > b.size()) return std::nullopt;
    if (!((b[i] == '1' && b[i + 1] == '9') || (b[i] == '2' && b[i + 1] == '0'))) return std::nullopt;
    if (!is_digit(b[i + 2]) || !is_digit(b[i + 3]) || !date_sep(b[i + 4]) || !is_digit(b[i + 5]) ||
        !is_digit(b[i + 6]) || !date_sep(b[i + 7]) || !is_digit(b[i + 8]) || !is_digit(b[i + 9]))
        return std::nullopt;
    TextTime t;
    t.year = int_of(b.substr(i, 4));
    t.month = int_of(b.substr(i + 5, 2));
    t.day = int_of(b.substr(i + 8, 2));
    std::size_t p = i + 10;
    const std::size_t gap = p;
    while (p < b.size() && (b[p] == ' ' || b[p] == 'T')) ++p;
    if (p == gap) return std::nullopt;
    // (\d{1,2}) then ":": two digits when the second one is followed by ":", else one.
    std::size_t h_len;
    if (p + 2 < b.size() && is_digit(b[p]) && is_digit(b[p + 1]) && b[p + 2] == ':')
        h_len = 2;
    else if (p + 1 < b.size() && is_digit(b[p]) && b[p + 1] == ':')
        h_len = 1;
    else
        return std::nullopt;
    t.hour = int_of(b.substr(p, h_len));
    p += h_len + 1;
    if (p + 5 > b.size() || !is_digit(b[p]) || !is_digit(b[p + 1]) || b[p + 2] != ':' || !is_digit(b[p + 3]) ||
        !is_digit(b[p + 4]))
        return std::nullopt;
    t.minute = int_of(b.substr(p, 2));
    t.second = int_of(b.substr(p + 3, 2));
    p += 5;
    if (p < b.size() && (b[p] == '.' || b[p] == ',')) {
        const std::size_t n = digits_at(b, p + 1);
        if (n >= 1) t.micro = static_cast<int>(padded(b.substr(p + 1, n < 6 ? n : 6), 6));
    }
    return t;
}

std::optional<TextTime> first_text_time(std::string_view b) {
    // Every match begins with "19" or "20", so only those places are tried.
    for (std::size_t i = 0; i + 1 < b.size(); ++i)
        if (auto t = time_at(b, i)) return t;
    return std::nullopt;
}

}  // namespace

std::string sidecar_srt(std::string_view path) {
    const std::string stem(path_without_ext(path));
    for (const char* suffix : {".SRT", ".srt"}) {
        const std::string candidate = stem + suffix;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return {};
}

std::optional<WallTime> _srt_start_in(std::string_view bytes) {
    if (bytes.size() > SRT_READ_LIMIT) bytes = bytes.substr(0, SRT_READ_LIMIT);
    for (const std::string_view block : split_blocks(bytes)) {
        const CueStart cue = first_cue_start(block);
        if (!cue.found) continue;
        const auto tm = first_text_time(block);
        if (!tm) continue;
        const auto when =
            WallTime::from_fields(tm->year, tm->month, tm->day, tm->hour, tm->minute, tm->second, tm->micro);
        if (!when) continue;
        if (tm->year < 1990 || tm->year > 2100) continue;
        // This cue decides; a start too large for any date gives none.
        if (!cue.millis) return std::nullopt;
        try {
            return when->plus_micros(-*cue.millis * 1000);
        } catch (const std::out_of_range&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<WallTime> srt_start_time(const std::string& srt_path) {
    const auto head = read_head(srt_path, SRT_READ_LIMIT);
    if (!head) return std::nullopt;
    return _srt_start_in(*head);
}

}  // namespace dw

/*
 * Converts numbers to and from text and trims, cuts or splits strings. Number conversion goes
 * through std::from_chars and std::to_chars, which ignore the locale, so the decimal separator is
 * a dot on every desktop. The parsers strip surrounding blanks, demand that the whole remainder be
 * consumed and return nullopt for bad input instead of throwing. Character counts are in UTF-8
 * code points, not bytes.
 */
#include "engine/base/numtext.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace dw {

namespace {
// Only a is folded, so b must already be lower case.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != b[i]) return false;
    }
    return true;
}
}  // namespace

bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string one_line(std::string_view text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (is_ascii_blank(c)) {
            // A run of blanks is only noted here; its single space is written when another
            // character follows. Leading and trailing blanks therefore vanish: "  a \n b " gives
            // "a b".
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes of the form 10xxxxxx continue a character. Cutting at the start of the character
        // after the last wanted one keeps that last one whole.
        if ((byte & 0xC0) != 0x80) {  // a character starts here
            if (chars == count) return std::string(text.substr(0, i));
            ++chars;
        }
    }
    return std::string(text);
}

std::string last_chars(std::string_view text, std::size_t count) {
    // Zero needs its own exit: the count below is raised before it is compared, so it would never
    // match and the whole text would come back.
    if (count == 0) return {};
    std::size_t chars = 0;
    for (std::size_t i = text.size(); i-- > 0;) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80 && ++chars == count) return std::string(text.substr(i));  // a character starts here
    }
    return std::string(text);
}

// The result is a view into the caller's text and must not outlive it.
std::string_view strip(std::string_view text) {
    while (!text.empty() && is_ascii_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_blank(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<double> parse_double(std::string_view text) {
    text = strip(text);
    bool negative = false;
    // One sign is taken off here; a second one, as in "+-5", fails the first-character test below.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    double v;
    if (iequals(text, "inf") || iequals(text, "infinity")) {
        v = std::numeric_limits<double>::infinity();
    } else if (iequals(text, "nan")) {
        v = std::numeric_limits<double>::quiet_NaN();
    } else {
        // from_chars would take "inf" and "nan" too, but not a sign: both handled above.
        if (!(text.front() == '.' || (text.front() >= '0' && text.front() <= '9'))) return std::nullopt;
        const char* end = text.data() + text.size();
        auto [ptr, ec] = std::from_chars(text.data(), end, v, std::chars_format::general);
        // Anything left over refuses the whole text, so "1.5x" is not read as 1.5.
        if (ptr != end) return std::nullopt;
        // from_chars leaves v unset on this error, so it must be filled here: "1e-400" gives 0 and
        // "1e400" gives infinity.
        if (ec == std::errc::result_out_of_range) {
            // Overflow reads as infinity and underflow as zero, as strtod does.
            const auto e = text.find_first_of("eE");
            const bool tiny = e != std::string_view::npos && text.size() > e + 1 && text[e + 1] == '-';
            v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        } else if (ec != std::errc()) {
            return std::nullopt;
        }
    }
    return negative ? -v : v;
}

std::optional<std::int64_t> parse_int(std::string_view text) {
    text = strip(text);
    // from_chars accepts a minus but no plus. repr_text relies on this step to read exponents such
    // as "+03".
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int64_t v;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, v);
    // Overflow is refused rather than clamped, and "1.5" fails because parsing stops at the point.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return v;
}

std::string shortest_text(double v) {
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, ec == std::errc() ? ptr : buf);
}

std::string repr_text(double v) {
    // NaN and infinity must leave here, since their text has no exponent for the code below to
    // read.
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    (void)ec;
    const std::string sci(buf, ptr);  // "-d.ddde+XX"
    const auto e = sci.find('e');
    const int exp = static_cast<int>(*parse_int(std::string_view(sci).substr(e + 1)));
    // Exponents from -4 to 15 are written out in full; 1e16 stays "1e+16".
    if (exp < -4 || exp >= 16) return sci;
    std::string sign, digits;
    for (char c : std::string_view(sci).substr(0, e)) {
        if (c == '-')
            sign = "-";
        else if (c != '.')
            digits += c;
    }
    std::string out;
    // With 0.00015, digits is "15" and exp is -4, so three zeros go between "0." and the digits.
    if (exp < 0) {
        out = "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
    } else if (static_cast<int>(digits.size()) <= exp + 1) {
        // 1500 has digits "15" and exp 3: two zeros pad it to four places, giving "1500.0".
        out = digits + std::string(static_cast<std::size_t>(exp + 1) - digits.size(), '0') + ".0";
    } else {
        // 12.5 has digits "125" and exp 1, so the point falls after two digits.
        out = digits.substr(0, static_cast<std::size_t>(exp + 1)) + "." +
              digits.substr(static_cast<std::size_t>(exp + 1));
    }
    return sign + out;
}

std::string fixed_text(double v, int digits) {
    char buf[512];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
    // The largest doubles have 309 digits before the point, so a very high digits value can
    // overrun the buffer; the shortest form is returned then.
    if (ec != std::errc()) return shortest_text(v);
    return std::string(buf, ptr);
}

std::string int_text(std::int64_t v) {
    char buf[32];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    return std::string(buf, ptr);
}

std::string wide_int_text(unsigned __int128 v) {
    std::string digits;
    // The body runs once even for zero, which gives "0" rather than an empty string.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return digits;
}

std::string wide_int_text(__int128 v) {
    // The magnitude of the most negative value fits the unsigned type.
    if (v < 0) return "-" + wide_int_text(static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v));
    return wide_int_text(static_cast<unsigned __int128>(v));
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t nl; (nl = text.find('\n', at)) != std::string_view::npos; at = nl + 1)
        out.emplace_back(text.substr(at, nl - at));
    // The text after the last newline is always added, even when empty: "a\n" gives "a" and "",
    // and empty text gives one empty line. A '\r' before the newline stays in its line.
    out.emplace_back(text.substr(at));
    return out;
}

}  // namespace dw

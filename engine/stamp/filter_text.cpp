/*
 * Writes text, numbers and colours in the spelling FFmpeg's filter parsers expect. Nested levels
 * are escaped from the inside out, because each outer level must also escape the backslashes added
 * by the inner one: 12:58 becomes 12\:58 through _eo, then 12\\:58 through _eg.
 */
#include "engine/stamp/filter_text.h"

#include <cmath>

#include "engine/base/numtext.h"

namespace dw {

namespace {
std::string escape(std::string_view s, std::string_view special) {
    std::string out;
    out.reserve(s.size() + 8);
    for (char c : s) {
        if (special.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

std::string _esc_fn_arg(std::string_view s) { return escape(s, "\\:}'"); }
std::string _eo(std::string_view v) { return escape(v, "\\':"); }
std::string _eo(std::int64_t v) { return int_text(v); }
std::string _eg(std::string_view s) { return escape(s, "\\'[],;"); }

std::string _num(double x) {
    if (std::isfinite(x) && x == std::trunc(x)) {
        if (x == 0.0) return "0";  // minus zero too
        return fixed_text(x, 0);
    }
    // 12.5 is written as 12.500000 and trimmed to 12.5; 0.0000001 rounds to 0.000000, loses its
    // zeros and then its bare point, leaving 0.
    std::string t = fixed_text(x, 6);
    if (t.find('.') == std::string::npos) return t;  // non-finite
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
    return t;
}

std::string _num(std::int64_t x) { return int_text(x); }

std::string _hex(std::optional<std::string_view> c) {
    std::string_view v = (!c || c->empty()) ? std::string_view("#FFFFFF") : *c;
    v = strip(v);
    while (!v.empty() && v.front() == '#') v.remove_prefix(1);
    std::string digits(v);
    // "#1af" arrives here as 1af and widens to 11aaff, which is returned as 0x11AAFF.
    if (digits.size() == 3) digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
    bool ok = digits.size() == 6;
    for (char ch : digits) ok = ok && is_hex_digit(ch);
    if (!ok) digits = "FFFFFF";
    for (char& ch : digits)
        if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 32);
    return "0x" + digits;
}

}  // namespace dw

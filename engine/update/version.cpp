/*
 * Checks and orders dotted version numbers. strict_version is the gate for text that must be a
 * plain version, while _version_gt accepts any text, because _version_tuple turns unreadable
 * groups into 0 instead of failing.
 */
#include "engine/update/version.h"

#include <algorithm>
#include <charconv>

#include "engine/update/version_detail.h"

namespace dw {

namespace {
constexpr int MAX_GROUPS = 4;
constexpr int MAX_DIGITS = 6;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool strict_version(std::string_view v) {
    int groups = 0;
    std::size_t i = 0;
    while (true) {
        int digits = 0;
        while (i < v.size() && is_digit(v[i])) {
            ++i;
            // The seventh digit in a row refuses the text.
            if (++digits > MAX_DIGITS) return false;
        }
        // Zero digits covers empty text, a leading or doubled dot, and a trailing one as in "1.".
        if (digits == 0 || ++groups > MAX_GROUPS) return false;
        if (i == v.size()) return true;
        if (v[i] != '.') return false;
        ++i;
    }
}

std::vector<std::int64_t> _version_tuple(std::string_view v) {
    std::vector<std::int64_t> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = v.find('.', start);
        const std::string_view group = v.substr(start, dot == std::string_view::npos ? v.npos : dot - start);
        std::int64_t n = 0;
        const bool digits_only =
            !group.empty() && std::all_of(group.begin(), group.end(), [](char c) { return is_digit(c); });
        if (digits_only) {
            const auto [end, ec] = std::from_chars(group.data(), group.data() + group.size(), n);
            if (ec != std::errc() || end != group.data() + group.size()) n = 0;
        }
        out.push_back(n);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

bool _version_gt(std::string_view a, std::string_view b) {
    std::vector<std::int64_t> ta = _version_tuple(a), tb = _version_tuple(b);
    const std::size_t n = std::max(ta.size(), tb.size());
    // Without equal lengths the vector comparison would rank 1.2.0 above 1.2, since a longer
    // vector wins when its start is the same.
    ta.resize(n, 0);
    tb.resize(n, 0);
    return ta > tb;
}

}  // namespace dw

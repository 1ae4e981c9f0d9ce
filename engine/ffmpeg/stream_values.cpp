#include "engine/ffmpeg/stream_values.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

#include "engine/base/numtext.h"

namespace dw {

namespace {

using i128 = __int128;

// A positive or negative exact fraction; den > 0.
struct Fraction {
    i128 num;
    i128 den;
};

constexpr i128 MAX_DEN = 1001;

i128 abs128(i128 v) { return v < 0 ? -v : v; }

i128 gcd128(i128 a, i128 b) {
    a = abs128(a);
    b = abs128(b);
    while (b != 0) {
        const i128 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

Fraction reduced(i128 num, i128 den) {
    if (den < 0) {
        num = -num;
        den = -den;
    }
    const i128 g = gcd128(num, den);
    return g > 1 ? Fraction{num / g, den / g} : Fraction{num, den};
}

// The frame-rate text of `f`, or "" when its value lies outside 0.5 ... 1000.
std::string rate_text(Fraction f) {
    if (2 * f.num < f.den || f.num > 1000 * f.den) return {};
    return wide_int_text(f.num) + "/" + wide_int_text(f.den);
}

// The exact binary value of a finite `v` with 2^-2 <= |v| < 2^53 (the mantissa times
// a power of two, so the denominator is at most 2^54).
Fraction exact_value(double v) {
    int exp2 = 0;
    const double mant = std::frexp(v, &exp2);  // v = mant * 2^exp2, 0.5 <= |mant| < 1
    i128 num = static_cast<std::int64_t>(std::ldexp(mant, 53));
    int shift = 53 - exp2;  // > 0 in the range above
    while (shift > 0 && (num & 1) == 0) {
        num >>= 1;
        --shift;
    }
    return Fraction{num, static_cast<i128>(1) << shift};
}

// |a - x| compared with |b - x| for exact fractions: negative, zero or positive.
int compare_distance(Fraction a, Fraction b, Fraction x) {
    // |a.num*x.den - x.num*a.den| / (a.den*x.den), same for b; x.den cancels.
    const i128 da = abs128(a.num * x.den - x.num * a.den) * b.den;
    const i128 db = abs128(b.num * x.den - x.num * b.den) * a.den;
    return da < db ? -1 : (da > db ? 1 : 0);
}

// The closest fraction to the positive `x` whose denominator is at most MAX_DEN: the
// last continued-fraction convergent within the bound, or the semiconvergent between
// it and the previous convergent with the largest admissible denominator, whichever is
// closer (the convergent on a tie).
Fraction limit_denominator(Fraction x) {
    if (x.den <= MAX_DEN) return x;
    i128 p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    i128 n = x.num, d = x.den;
    for (;;) {
        const i128 a = n / d;
        const i128 q2 = q0 + a * q1;
        if (q2 > MAX_DEN) break;
        const i128 p2 = p0 + a * p1;
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        const i128 r = n - a * d;
        n = d;
        d = r;  // never 0 here: the expansion ends at x.den, which exceeds the bound
    }
    const i128 k = (MAX_DEN - q0) / q1;
    const Fraction convergent{p1, q1};
    const Fraction semi{p0 + k * p1, q0 + k * q1};
    return compare_distance(convergent, semi, x) <= 0 ? convergent : semi;
}

bool nearly_integral(double v) { return std::fabs(v - std::nearbyint(v)) < 0.003; }

// A run of decimal digits as an unsigned number; nullopt when empty, not digits or too big.
std::optional<std::uint64_t> digits_value(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    return v;
}

// A member's text, or nullopt when the member is missing or not a text.
std::optional<std::string> text_member(const Json& obj, const char* key) {
    if (!obj.is_object()) return std::nullopt;
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A JSON number in decimal: integers as they are, other numbers shortest; "?" for
// anything else (a stream object without the member).
std::string number_text(const Json& v) {
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return int_text(v.get<std::int64_t>());
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15)
            return int_text(static_cast<std::int64_t>(d));
        return shortest_text(d);
    }
    return "?";
}

constexpr std::string_view MOOV_MISSING =
    "This MP4/MOV was never finished - the recording was interrupted (battery, crash, card "
    "removed), so its index (the 'moov atom') is missing. It can't be read as it is: it needs "
    "a repair tool that rebuilds the index from a good file made by the same camera.";

}  // namespace

std::optional<double> _f(const Json& v, std::optional<double> dflt) {
    std::optional<double> x;
    if (v.is_string()) {
        x = parse_double(v.get_ref<const std::string&>());
    } else if (v.is_number()) {
        x = v.get<double>();
    }
    if (!x || std::isnan(*x)) return dflt;
    return x;
}

double _f(const Json& v, double dflt) { return *_f(v, std::optional<double>(dflt)); }

double _rate(std::string_view s) {
    double value = 0.0;
    const auto slash = s.find('/');
    if (slash != std::string_view::npos) {
        const std::string_view num_text = s.substr(0, slash);
        const std::string_view den_text = s.substr(slash + 1);
        if (den_text.find('/') != std::string_view::npos) return 0.0;
        const auto num = parse_double(num_text);
        const auto den = parse_double(den_text);
        if (!num || !den || *den == 0.0) return 0.0;
        value = *num / *den;
    } else {
        const auto v = parse_double(s);
        if (!v) return 0.0;
        value = *v;
    }
    // "nan", "inf" or "inf/inf" would reach the frame timing as a rate; none is usable.
    return std::isfinite(value) ? value : 0.0;
}

int _bits(std::string_view pix_fmt, const Json& raw) {
    const double b = std::trunc(_f(raw));
    // An infinite count, or one no int can hold, is as unusable as a missing one.
    if (b != 0.0 && std::fabs(b) <= static_cast<double>(std::numeric_limits<int>::max())) return static_cast<int>(b);
    // "...p10le", "...p12be": a "p", exactly two digits, and the byte order at the end.
    const std::size_t n = pix_fmt.size();
    if (n >= 5 && pix_fmt[n - 5] == 'p' && pix_fmt[n - 4] >= '0' && pix_fmt[n - 4] <= '9' && pix_fmt[n - 3] >= '0' &&
        pix_fmt[n - 3] <= '9') {
        const std::string_view order = pix_fmt.substr(n - 2);
        if (order == "le" || order == "be") return (pix_fmt[n - 4] - '0') * 10 + (pix_fmt[n - 3] - '0');
    }
    return 8;
}

std::string _describe_stream(const Json& s) {
    const std::string type = text_member(s, "codec_type").value_or("?");
    const std::string tag = text_member(s, "codec_tag_string").value_or("");
    std::string name = text_member(s, "codec_name").value_or("");
    if (name.empty()) name = (!tag.empty() && tag.front() != '[') ? tag : "unknown";
    std::string handler;
    if (s.is_object()) {
        const auto tags = s.find("tags");
        if (tags != s.end()) handler = text_member(*tags, "handler_name").value_or("");
    }
    const Json none;
    const auto member = [&](const char* key) -> const Json& {
        if (!s.is_object()) return none;
        const auto it = s.find(key);
        return it == s.end() ? none : *it;
    };

    std::string out = "#" + number_text(member("index")) + " " + type + " (" + name;
    const Json& width = member("width");
    if (type == "video" && width.is_number() && width.get<double>() != 0.0)
        out += " " + number_text(width) + "x" + number_text(member("height"));
    if (!handler.empty()) out += ", '" + handler + "'";
    out += ")";
    return out;
}

std::string fps_text(double x) {
    if (!std::isfinite(x)) return {};
    // Outside this band no fraction with a denominator up to 1001, snapped or not, can
    // land in 0.5 ... 1000, and inside it the exact value fits the 128-bit arithmetic.
    if (x < 0.25 || x > 2000.0) return {};
    const double n = x * 1.001;
    if (nearly_integral(n) && std::fabs(x - std::nearbyint(x)) > 0.003)
        return rate_text(reduced(static_cast<i128>(std::nearbyint(n)) * 1000, 1001));
    return rate_text(limit_denominator(exact_value(x)));
}

std::string fps_text(std::string_view x) {
    if (x.find('/') == std::string_view::npos) {
        const auto v = parse_double(x);
        return v ? fps_text(*v) : std::string();
    }
    std::string_view t = strip(x);
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    const auto slash = t.find('/');
    const auto num = digits_value(t.substr(0, slash));
    const auto den = digits_value(slash == std::string_view::npos ? std::string_view() : t.substr(slash + 1));
    if (!num || !den || *den == 0) return {};
    const i128 signed_num = negative ? -static_cast<i128>(*num) : static_cast<i128>(*num);
    return rate_text(reduced(signed_num, static_cast<i128>(*den)));
}

std::string _explain_probe_error(std::string_view err) {
    const std::string_view e = strip(err);
    std::string lower(e);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (lower.find("moov atom not found") != std::string::npos) return std::string(MOOV_MISSING);
    return "Can't read this file as a video:\n" + first_chars(e, 400);
}

}  // namespace dw

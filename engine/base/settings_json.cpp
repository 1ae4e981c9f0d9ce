// The stored form of the stamp settings: one JSON object on one line, a member per
// field in field order, printable ASCII only (the same text Python's json.dumps writes).
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>

#include <nlohmann/json.hpp>

#include "engine/base/numtext.h"
#include "engine/base/records.h"

namespace dw {

namespace {

// Ties a stored key to the member it fills. T picks the append_value and take overload, so a
// setting of a new type needs one of each.
template <typename T>
struct Field {
    const char* name;
    T StampSettings::*member;
};

// Field order is the stored member order.
constexpr auto FIELDS = std::make_tuple(
    Field<std::string>{"date_fmt", &StampSettings::date_fmt}, Field<std::string>{"time_fmt", &StampSettings::time_fmt},
    Field<std::string>{"font_family", &StampSettings::font_family},
    Field<std::string>{"font_style", &StampSettings::font_style},
    Field<std::int64_t>{"font_size", &StampSettings::font_size}, Field<std::string>{"color", &StampSettings::color},
    Field<bool>{"box", &StampSettings::box}, Field<std::string>{"box_color", &StampSettings::box_color},
    Field<std::int64_t>{"box_opacity", &StampSettings::box_opacity}, Field<bool>{"outline", &StampSettings::outline},
    Field<std::string>{"outline_color", &StampSettings::outline_color}, Field<bool>{"shadow", &StampSettings::shadow},
    Field<std::string>{"position", &StampSettings::position}, Field<std::int64_t>{"margin_x", &StampSettings::margin_x},
    Field<std::int64_t>{"margin_y", &StampSettings::margin_y}, Field<std::string>{"motion", &StampSettings::motion},
    Field<double>{"interval", &StampSettings::interval}, Field<std::string>{"quality", &StampSettings::quality},
    Field<std::string>{"encoder", &StampSettings::encoder},
    Field<std::string>{"deinterlace", &StampSettings::deinterlace},
    Field<std::string>{"out_dir", &StampSettings::out_dir}, Field<bool>{"report", &StampSettings::report});

// Counts the table's entries, not the struct's members: a new setting needs its own entry above as
// well as a new count here.
static_assert(std::tuple_size_v<decltype(FIELDS)> == 22);

void append_u16(std::string& out, unsigned unit) {
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xF];
}

// Decodes one UTF-8 sequence at s[i]; a malformed byte reads as U+FFFD and counts one byte.
char32_t next_code_point(const std::string& s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length; 0 marks a byte that cannot start a sequence.
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 1) return s[i++], b0;
    if (len == 0 || i + len > s.size()) return ++i, U'\uFFFD';
    // The mask keeps the lead byte's payload bits: for C3 A9 it is 0x1F, leaving 3, and the loop
    // makes (3 << 6) | 0x29 = 0xE9.
    char32_t cp = b0 & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        // Only the lead byte is consumed, so the byte that broke the sequence is read again as a
        // possible start.
        if ((b >> 6) != 0x2) return ++i, U'\uFFFD';
        cp = (cp << 6) | (b & 0x3F);
    }
    // The smallest value each length may carry. C0 80 decodes to 0, below 0x80, and is refused as
    // overlong; surrogate values are refused too.
    static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return ++i, U'\uFFFD';
    i += len;
    return cp;
}

void append_string(std::string& out, const std::string& s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const char32_t cp = next_code_point(s, i);
        switch (cp) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (cp >= 0x20 && cp <= 0x7E) {
                    out += static_cast<char>(cp);
                } else if (cp > 0xFFFF) {
                    const char32_t v = cp - 0x10000;
                    append_u16(out, 0xD800 + (v >> 10));
                    append_u16(out, 0xDC00 + (v & 0x3FF));
                } else {
                    append_u16(out, cp);
                }
        }
    }
    out += '"';
}

void append_value(std::string& out, const std::string& v) { append_string(out, v); }
void append_value(std::string& out, bool v) { out += v ? "true" : "false"; }
void append_value(std::string& out, std::int64_t v) { out += int_text(v); }
void append_value(std::string& out, double v) {
    if (!std::isfinite(v)) {
        // JSON has no spelling for these; null reads back as the default.
        out += "null";
        return;
    }
    out += repr_text(v);
}

using json = nlohmann::json;

// Each take overload leaves the field alone when the stored kind does not fit, so one bad member
// costs only its own setting, which keeps its default.
void take(const json& v, std::string& field) {
    if (v.is_string()) field = v.get<std::string>();
}
void take(const json& v, bool& field) {
    if (v.is_boolean()) field = v.get<bool>();
}
// The parser stores 20 as unsigned and -5 as signed, and is_number_integer is true for both. The
// signed branch must therefore rule out unsigned values, which get their own range check.
void take(const json& v, std::int64_t& field) {
    // Only a number written without fraction or exponent; too large for 64 bits keeps the default.
    if (v.is_number_integer() && !v.is_number_unsigned())
        field = v.get<std::int64_t>();
    else if (v.is_number_unsigned() &&
             v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        field = static_cast<std::int64_t>(v.get<std::uint64_t>());
}
// Whole numbers count too: a stored 5 reads as 5.0.
void take(const json& v, double& field) {
    if (!v.is_number()) return;
    const double d = v.get<double>();
    if (std::isfinite(d)) field = d;
}

}  // namespace

std::string StampSettings::to_json() const {
    std::string out = "{";
    bool first = true;
    // The comma fold visits the fields strictly in table order, and `first` leaves the separator
    // out before the first one only: {"date_fmt": "short", "time_fmt": "hms12", and so on.
    std::apply(
        [&](const auto&... f) {
            ((out += first ? "" : ", ", first = false, append_string(out, f.name), out += ": ",
              append_value(out, this->*(f.member))),
             ...);
        },
        FIELDS);
    out += "}";
    return out;
}

StampSettings StampSettings::from_json(const std::string& text) {
    StampSettings s;
    // With exceptions off, malformed text yields a discarded value instead of a throw, and the
    // defaults are returned.
    const json doc = json::parse(text.empty() ? std::string("{}") : text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) return s;
    // contains must come first: on a const json object, operator[] with an absent key is undefined
    // behaviour. Unknown keys in the text are ignored.
    std::apply([&](const auto&... f) { ((doc.contains(f.name) ? take(doc[f.name], s.*(f.member)) : void()), ...); },
               FIELDS);
    return s;
}

}  // namespace dw

// Escaping for the three levels at which FFmpeg parses stamp text (an expansion
// argument, a filter option value, a filter description in the graph), and the
// number and colour texts written into filter descriptions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dw {

// An argument inside a drawtext "%{...}" expansion: backslash, colon, closing brace, apostrophe.
std::string _esc_fn_arg(std::string_view s);
// One option value inside a filter's option list: backslash, apostrophe, colon.
std::string _eo(std::string_view v);
std::string _eo(std::int64_t v);
// A filter description inside the graph: backslash, apostrophe, brackets, comma, semicolon.
std::string _eg(std::string_view s);

// Compact decimal text: whole numbers without point or exponent (all digits),
// others with up to six decimals and no trailing zeros.
std::string _num(double x);
std::string _num(std::int64_t x);

// "0x" + six upper-case hex digits of a colour setting ("#RGB" widened); anything else is white.
std::string _hex(std::optional<std::string_view> c);

}  // namespace dw

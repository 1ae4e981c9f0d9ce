// Numbers to text and back without the process locale: Qt switches the C locale to
// the user's, and a comma decimal in a filter graph or a parsed tool output is wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dw {

// Reads the whole text as a decimal floating-point number: blanks around it, an
// optional sign, an optional exponent, and "inf", "infinity", "nan" in any case.
// Hexadecimal and anything else trailing is refused.
std::optional<double> parse_double(std::string_view text);

// Reads the whole text as a decimal integer with an optional sign; blanks around it allowed.
std::optional<std::int64_t> parse_int(std::string_view text);

// The shortest text that reads back as the same double ("5", "0.1", "1e+20").
std::string shortest_text(double v);

// The shortest round-trip digits laid out as Python's repr does: fixed notation for
// decimal exponents -4 to 15 ("1000000000000000.0", "0.0001"), else scientific
// ("1e+16", "1e-05"); a whole number keeps one decimal ("5.0"). Non-finite: "inf", "-inf", "nan".
std::string repr_text(double v);

// `v` with `digits` digits after the point, from its exact binary value ("%.*f").
std::string fixed_text(double v, int digits);

std::string int_text(std::int64_t v);
// The decimal digits of a 128-bit integer (exact rate fractions need more than 64 bits).
std::string wide_int_text(__int128 v);
std::string wide_int_text(unsigned __int128 v);

// Space, tab, CR, LF, VT or FF: the blanks that tool output and parsed texts use.
bool is_ascii_blank(char c);

// The first `count` characters of UTF-8 text, never splitting a character.
std::string first_chars(std::string_view text, std::size_t count);
// The last `count` characters of UTF-8 text (all of it when shorter), never splitting a character.
std::string last_chars(std::string_view text, std::size_t count);

// Text with ASCII blanks (space, tab, CR, LF, VT, FF) removed at both ends.
std::string_view strip(std::string_view text);

// Every run of ASCII blanks (line breaks included) made one space, none at either end.
std::string one_line(std::string_view text);

// The pieces of `text` between line feeds: "a\nb\n" gives "a", "b" and "".
std::vector<std::string> split_lines(std::string_view text);

}  // namespace dw

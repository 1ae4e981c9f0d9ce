/*
 * Checks the small text converters that filter strings are built from: escaping at successive
 * levels of FFmpeg filter syntax, numbers as short decimal text, and colours as 0xRRGGBB. Literal
 * inputs are compared with whole expected strings. Escaping is layered, so _eo runs on a value
 * before _eg runs on the option text that holds it.
 */
#include <gtest/gtest.h>

#include "engine/stamp/filter_text.h"

TEST(FilterText, EscapingPerLevel) {
    EXPECT_EQ(dw::_esc_fn_arg("%H:%M:%S"), R"(%H\:%M\:%S)");
    EXPECT_EQ(dw::_esc_fn_arg("%b %#d, %Y"), "%b %#d, %Y");
    EXPECT_EQ(dw::_esc_fn_arg(R"(a}b'c\d)"), R"(a\}b\'c\\d)");
    EXPECT_EQ(dw::_eo(std::int64_t{48}), "48");
    EXPECT_EQ(dw::_eo("C:/Windows/Fonts/arialbd.ttf"), R"(C\:/Windows/Fonts/arialbd.ttf)");
    // The order matters: _eo turns C:/ into C\:/, then _eg doubles that backslash and leaves the
    // colon as it is.
    EXPECT_EQ(dw::_eg("fontfile=" + dw::_eo("C:/Windows/Fonts/arialbd.ttf")),
              R"(fontfile=C\\:/Windows/Fonts/arialbd.ttf)");
    EXPECT_EQ(dw::_eg(dw::_eo("it's")), R"(it\\\'s)");  // three backslashes before the apostrophe
    EXPECT_EQ(dw::_eg("a,b;c[d]e"), R"(a\,b\;c\[d\]e)");
    EXPECT_EQ(dw::_eg("k=v:w"), "k=v:w");
    EXPECT_EQ(dw::_eg("50% \n"), "50% \n");
}

TEST(FilterText, Numbers) {
    struct Case {
        double x;
        const char* text;
    };
    for (const Case& c : {
             Case{5.0, "5"},
             Case{-3.0, "-3"},
             Case{0.5, "0.5"},
             Case{1.23456789, "1.234568"},
             Case{1.0 / 3, "0.333333"},
             Case{0.1 + 0.2, "0.3"},
             Case{2.0000004, "2"},
             Case{1e20, "100000000000000000000"},
             Case{1800000000.5001, "1800000000.5001"},
             Case{-0.0000001, "-0"},
             Case{-0.0, "0"},
             Case{0.0, "0"},
             Case{0.0000005, "0"},
         }) {
        // At most six decimals survive and trailing zeros go, so 2.0000004 gives 2.
        EXPECT_EQ(dw::_num(c.x), c.text) << c.x;
    }
    EXPECT_EQ(dw::_num(std::int64_t{-12}), "-12");
}

TEST(FilterText, Colours) {
    struct Case {
        std::optional<std::string_view> in;
        const char* out;
    };
    for (const Case& c : {
             Case{"#ff8800", "0xFF8800"},
             Case{" #abc ", "0xAABBCC"},
             Case{"##123", "0x112233"},
             Case{"abcdef", "0xABCDEF"},
             Case{"red", "0xFFFFFF"},
             Case{"#12345", "0xFFFFFF"},
             Case{"#1234567", "0xFFFFFF"},
             Case{"", "0xFFFFFF"},
             Case{std::nullopt, "0xFFFFFF"},
             Case{"0x00FF00", "0xFFFFFF"},
             Case{"#00ff0g", "0xFFFFFF"},
         }) {
        // Anything but three or six hex digits after the # signs becomes white. The message tests
        // c.in first because an empty optional must not be read.
        EXPECT_EQ(dw::_hex(c.in), c.out) << (c.in ? *c.in : "(none)");
    }
}

/*
 * Table-driven checks of the number and text helpers: reading and printing doubles, cutting UTF-8
 * text by characters, printing 128-bit integers, splitting lines and collapsing blanks. Each row
 * pairs an input with the exact expected result, so the tables double as the definition of the
 * edge cases. The tests share no data. One of them runs under a comma locale, because reading and
 * printing numbers must not depend on the process locale.
 */
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "engine/base/numtext.h"
#include "tests/engine/test_util.h"

TEST(NumText, ParseDoubleTable) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const double inf = INFINITY;
    // A text is taken whole or refused: blanks around it and a leading plus are fine, but "12abc"
    // gives nullopt, not 12. A number out of range is still a value: 1e999 becomes infinity and
    // 1e-999 becomes 0.
    for (const Case& c : {
             Case{"12.5", 12.5},
             Case{" 3 ", 3.0},
             Case{"-0.25", -0.25},
             Case{"+7", 7.0},
             Case{"1e3", 1000.0},
             Case{"2.5E-1", 0.25},
             Case{".5", 0.5},
             Case{"5.", 5.0},
             Case{"inf", inf},
             Case{"-Infinity", -inf},
             Case{"1e999", inf},
             Case{"1e-999", 0.0},
             Case{"N/A", std::nullopt},
             Case{"", std::nullopt},
             Case{"  ", std::nullopt},
             Case{"0x10", std::nullopt},
             Case{"12abc", std::nullopt},
             Case{"1,5", std::nullopt},
             Case{"--1", std::nullopt},
             Case{"+", std::nullopt},
             Case{"e5", std::nullopt},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dw::parse_double(c.text), c.value);
    }
    // NaN is unequal even to itself, so a table row compared with EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(*dw::parse_double("NaN")));
}

TEST(NumText, ParseUnderACommaLocale) {
    const dwtest::LocaleGuard locale;
    const dwtest::TempDir scratch;
    // An assertion, because without a comma locale the checks below would pass and prove nothing.
    ASSERT_TRUE(dwtest::use_comma_locale(scratch));
    EXPECT_EQ(dw::parse_double("0.040000"), 0.04);
    EXPECT_EQ(dw::parse_double("0,04"), std::nullopt);
    EXPECT_EQ(dw::fixed_text(12.3456, 3), "12.346");
    EXPECT_EQ(dw::repr_text(0.5), "0.5");
}

TEST(NumText, ReprLikePython) {
    struct Case {
        double v;
        const char* text;
    };
    // The rows sit on both sides of the change to exponent form: 1e15 is written out while 1e16 is
    // not, and 0.0001 is written out while 1e-05 is not. Whole numbers keep ".0", and minus zero
    // keeps its sign.
    for (const Case& c : {
             Case{5.0, "5.0"},
             Case{0.1, "0.1"},
             Case{-2.5, "-2.5"},
             Case{0.0, "0.0"},
             Case{-0.0, "-0.0"},
             Case{1e15, "1000000000000000.0"},
             Case{1e16, "1e+16"},
             Case{123.456, "123.456"},
             Case{0.0001, "0.0001"},
             Case{1e-05, "1e-05"},
             Case{1.0 / 3, "0.3333333333333333"},
             Case{1.5e300, "1.5e+300"},
             Case{12345678901234.5, "12345678901234.5"},
         }) {
        EXPECT_EQ(dw::repr_text(c.v), c.text);
    }
}

// Messages are cut to a number of characters, never inside one: "ä" is 2 bytes in
// UTF-8, "€" 3 and "𝄞" 4.
TEST(NumText, CutsCountCharactersNotBytes) {
    struct Case {
        const char* text;
        std::size_t count;
        const char* first;
        const char* last;
    };
    // "a€b𝄞c" is 5 characters in 10 bytes: its first three take 5 bytes, its last three 6. A count
    // above the length gives the whole text.
    for (const Case& c : {
             Case{"abcdef", 3, "abc", "def"},
             Case{"abc", 5, "abc", "abc"},
             Case{"", 2, "", ""},
             Case{"äöü", 2, "äö", "öü"},
             Case{"a€b𝄞c", 3, "a€b", "b𝄞c"},
             Case{"𝄞𝄞𝄞", 1, "𝄞", "𝄞"},
             Case{"Ordner Ärger/Übung", 0, "", ""},
             Case{"Ordner Ärger/Übung", 11, "Ordner Ärge", "Ärger/Übung"},
         }) {
        EXPECT_EQ(dw::first_chars(c.text, c.count), c.first) << c.text << " " << c.count;
        EXPECT_EQ(dw::last_chars(c.text, c.count), c.last) << c.text << " " << c.count;
    }
    // A long message of two-byte characters keeps as many characters as asked.
    std::string long_text;
    for (int i = 0; i < 1000; ++i) long_text += "é";
    // The text is 2000 bytes long; its last 800 characters are 1600 bytes and so begin at byte
    // 400.
    EXPECT_EQ(dw::last_chars(long_text, 800), long_text.substr(400));
    EXPECT_EQ(dw::first_chars(long_text, 300), long_text.substr(0, 600));
}

TEST(NumText, WideIntegers) {
    EXPECT_EQ(dw::wide_int_text(static_cast<__int128>(0)), "0");
    EXPECT_EQ(dw::wide_int_text(static_cast<__int128>(-30000)), "-30000");
    const __int128 big = static_cast<__int128>(1) << 100;
    EXPECT_EQ(dw::wide_int_text(big), "1267650600228229401496703205376");
    EXPECT_EQ(dw::wide_int_text(-big), "-1267650600228229401496703205376");
    EXPECT_EQ(dw::wide_int_text(~static_cast<unsigned __int128>(0)), "340282366920938463463374607431768211455");
    // The shift is done unsigned because 2^127 does not fit a signed __int128. The cast gives the
    // lowest value, which has no positive counterpart, so printing it cannot rely on negating it
    // as a signed number.
    EXPECT_EQ(dw::wide_int_text(static_cast<__int128>(static_cast<unsigned __int128>(1) << 127)),
              "-170141183460469231731687303715884105728");
}

TEST(NumText, SplitLines) {
    using V = std::vector<std::string>;
    // Lines end at "\n" alone and a "\r" stays in the text. The piece after the last newline
    // counts even when empty, so n newlines give n + 1 pieces and empty text gives one.
    EXPECT_EQ(dw::split_lines(""), V{""});
    EXPECT_EQ(dw::split_lines("a"), V{"a"});
    EXPECT_EQ(dw::split_lines("a\nb\n"), (V{"a", "b", ""}));
    EXPECT_EQ(dw::split_lines("\n\r\n"), (V{"", "\r", ""}));
}

TEST(NumText, OneLineJoinsEveryRunOfBlanks) {
    // A run of blanks becomes one space, whatever its mix or length, and runs at either end
    // vanish. Vertical tab and form feed count as blanks too.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {" \t\r\n ", ""},
        {"  11:59:58 PM\nDec 31, 2026\n\f", "11:59:58 PM Dec 31, 2026"},
        {"a\v\vb", "a b"},
        {"\xc3\xa9t\xc3\xa9  \xe2\x80\x94 x", "\xc3\xa9t\xc3\xa9 \xe2\x80\x94 x"},  // bytes of UTF-8 are kept
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(dw::one_line(in), out) << in;
}

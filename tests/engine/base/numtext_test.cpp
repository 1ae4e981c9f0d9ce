#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "engine/base/numtext.h"
#include "tests/engine/test_util.h"

TEST(NumText, ParseDoubleTable) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const double inf = INFINITY;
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
    EXPECT_TRUE(std::isnan(*dw::parse_double("NaN")));
}

TEST(NumText, ParseUnderACommaLocale) {
    const dwtest::LocaleGuard locale;
    const dwtest::TempDir scratch;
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

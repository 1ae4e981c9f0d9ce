// The camera-clock box: hours shown as words, typed words read back, and every other
// keystroke refused.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "app/widgets/hour_shift_box.h"
#include "tests/app/widgets/widget_test_util.h"

namespace {

TEST(HourShiftBox, ShowsHoursAsWords) {
    dwtest::app();
    dw::HourShiftBox box;
    const std::pair<int, const char*> cases[] = {
        {0, "No change"}, {1, "+1 hour"},    {-1, "-1 hour"},    {2, "+2 hours"},
        {-2, "-2 hours"}, {12, "+12 hours"}, {-12, "-12 hours"}, {100, "+100 hours"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(box.textFromValue(value), text) << value;
}

TEST(HourShiftBox, ValidatesAndReadsTypedText) {
    dwtest::app();
    dw::HourShiftBox box;
    using S = QValidator::State;
    const struct {
        const char* typed;
        S state;
        int value;  // what valueFromText reads (checked for Acceptable texts only)
    } cases[] = {
        {"", S::Intermediate, 0},
        {"+", S::Intermediate, 0},
        {" - ", S::Intermediate, 0},
        {"n", S::Acceptable, 0},
        {"No", S::Acceptable, 0},
        {"no c", S::Acceptable, 0},
        {"  NO CHANGE  ", S::Acceptable, 0},
        {"nope", S::Invalid, 0},
        {"no changes", S::Invalid, 0},
        {"3", S::Acceptable, 3},
        {"+3", S::Acceptable, 3},
        {"-12", S::Acceptable, -12},
        {"99", S::Acceptable, 99},
        {"3h", S::Acceptable, 3},
        {"+3 h", S::Acceptable, 3},
        {"-3 ", S::Acceptable, -3},
        {"  -3 HOURS  ", S::Acceptable, -3},
        {"1 hours", S::Acceptable, 1},
        {"-2 hou", S::Acceptable, -2},
        {"h", S::Acceptable, 0},
        {"+h", S::Acceptable, 0},
        {"hours", S::Acceptable, 0},
        {"100", S::Invalid, 0},
        {"3  h", S::Invalid, 0},
        {"3hrs", S::Invalid, 0},
        {"3 hoursx", S::Invalid, 0},
        {"3 x", S::Invalid, 0},
        {"+-3", S::Invalid, 0},
        {"*3", S::Invalid, 0},
        {"\u22123", S::Invalid, 0},  // MINUS SIGN: not typed into the box
        {"\u0663", S::Invalid, 0},   // ARABIC-INDIC DIGIT THREE: digits are ASCII
        {"3.5", S::Invalid, 0},
    };
    for (const auto& c : cases) {
        QString text = QString::fromUtf8(c.typed);
        const QString before = text;
        int pos = int(text.size());
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(box.validate(text, pos), c.state);
        EXPECT_EQ(text, before);
        EXPECT_EQ(pos, before.size());
        if (c.state == S::Acceptable) {
            EXPECT_EQ(box.valueFromText(before), c.value);
        }
    }
    // Read on its own, a MINUS SIGN counts as a minus; a text without a number is 0.
    EXPECT_EQ(box.valueFromText(QString::fromUtf8("\u22124 hours")), -4);
    EXPECT_EQ(box.valueFromText("hours 3"), 0);
}

// Typing into the box as the window uses it: range -12 to 12, keyboard tracking off.
TEST(HourShiftBox, TypedValuesCountOnEnterWithinTheRange) {
    dwtest::app();
    const struct {
        const char* keys;
        const char* text_before_enter;
        int value;
        int signals_;
    } cases[] = {
        {" -3 HOURS ", " -3 HOURS ", -3, 1},
        {"+2h", "+2h", 2, 1},
        {"100", "10", 10, 1},  // the third digit is refused; 10 is in range
        {"99", "99", 12, 1},   // accepted, then kept within the range
        {"nope", "no", 0, 0},  // "p" and "e" refused; "no" means no change
        {"+", "+", 0, 0},      // not a value yet: the box keeps its value
        {"3hrs", "3h", 3, 1},  // "r" and "s" refused: no beginning of "hours"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        dw::HourShiftBox box;
        box.setRange(-12, 12);
        box.setKeyboardTracking(false);
        box.show();
        box.setFocus();
        QSignalSpy spy(&box, &QSpinBox::valueChanged);
        box.selectAll();
        QTest::keyClicks(&box, QString::fromLatin1(c.keys));
        EXPECT_EQ(spy.count(), 0);  // nothing counts before Enter
        EXPECT_EQ(box.text(), c.text_before_enter);
        QTest::keyClick(&box, Qt::Key_Return);
        EXPECT_EQ(box.value(), c.value);
        EXPECT_EQ(spy.count(), c.signals_);
    }
}

}  // namespace

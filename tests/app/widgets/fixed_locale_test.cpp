// Number boxes, AM/PM and month names stay English with a decimal point on a desktop
// whose language writes them otherwise.
#include <clocale>

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "app/widgets/cards.h"
#include "app/widgets/hour_shift_box.h"
#include "app/widgets/time_texts.h"
#include "tests/app/widgets/widget_test_util.h"

namespace {

// Checks that number boxes, a date editor and the time texts stay English with a decimal point
// while Qt and the C library both run under a German locale. The body runs in a child process,
// because the locale must be in the environment before the application starts. A plain spin box
// first proves that the comma really takes effect; the boxes wrapped by with_steppers, the
// wall-clock editor and the text functions are then compared with fixed English texts.
TEST(FixedLocale, WidgetsIgnoreACommaDecimalDesktopLocale) {
    // The calling process leaves here once the child has passed; the rest runs in the child alone.
    if (!dwtest::rerun_with_env({})) return;
    dwtest::TempDir scratch;
    ASSERT_TRUE(dwtest::use_comma_locale(scratch)) << "no comma-decimal locale can be made";
    // Copied into a string because a later setlocale call may overwrite the buffer this pointer
    // refers to.
    const std::string german = std::setlocale(LC_ALL, nullptr);
    ::setenv("LC_ALL", german.c_str(), 1);
    ::setenv("LANG", german.c_str(), 1);
    dwtest::app();
    // The desktop's language is in force for Qt and for the C library.
    ASSERT_EQ(QLocale().decimalPoint(), ",");
    // A comma alone could come from many languages; the month name proves that German texts are
    // available too.
    ASSERT_EQ(QLocale().monthName(3), "März");
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");

    QDoubleSpinBox plain;
    plain.setDecimals(3);
    plain.setValue(29.97);
    ASSERT_EQ(plain.text(), "29,970");  // what the fixed locale prevents

    const auto boxed = [](auto* box) { return std::unique_ptr<QWidget>(dw::with_steppers(box)); };
    auto* fps = new QDoubleSpinBox;
    fps->setRange(1, 240);
    fps->setDecimals(3);
    fps->setSuffix(QStringLiteral(" fps"));
    fps->setValue(29.97);
    auto* interval = new QDoubleSpinBox;
    interval->setRange(0.5, 60);
    interval->setDecimals(1);
    interval->setSingleStep(0.5);
    interval->setSuffix(QStringLiteral(" seconds"));
    interval->setValue(5);
    auto* size = new QSpinBox;
    // The range comes before the value: a new QSpinBox stops at 99 and would cut 1500 down.
    size->setRange(8, 4000);
    size->setSuffix(QStringLiteral(" px"));
    size->setValue(1500);
    auto* shift = new dw::HourShiftBox;
    shift->setRange(-12, 12);
    shift->setValue(-2);
    // The named list keeps its array of unique_ptrs alive to the end of the test, so the wrapped
    // boxes stay valid for the checks below.
    const auto rows = {boxed(fps), boxed(interval), boxed(size), boxed(shift)};
    EXPECT_EQ(fps->text(), "29.970 fps");
    EXPECT_EQ(interval->text(), "5.0 seconds");
    EXPECT_EQ(size->text(), "1500 px");
    EXPECT_EQ(shift->text(), "-2 hours");

    // A point typed by the user is a decimal point.
    interval->show();
    interval->setFocus();
    interval->selectAll();
    QTest::keyClicks(interval, "7.5");
    QTest::keyClick(interval, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(interval->value(), 7.5);
    // One step is 0.5, so 7.5 becomes 8.0.
    QTest::mouseClick(dw::steppers_of(interval).plus, Qt::LeftButton);
    EXPECT_EQ(interval->text(), "8.0 seconds");

    QDateTimeEdit editor;
    editor.setCalendarPopup(true);
    dw::make_wallclock_editor(&editor);
    editor.setDisplayFormat(QStringLiteral("MM/dd/yyyy  h:mm:ss AP"));
    editor.setDateTime(dw::qdt_from_naive(*dw::WallTime::from_fields(2026, 3, 8, 14, 30)));
    EXPECT_EQ(editor.text(), "03/08/2026  2:30:00 PM");
    editor.setDisplayFormat(QStringLiteral("dddd MMMM d yyyy"));
    EXPECT_EQ(editor.text(), "Sunday March 8 2026");
    ASSERT_TRUE(editor.calendarWidget());
    // The popup calendar draws its own month and day names, so its locale is checked apart from
    // the editor's.
    EXPECT_EQ(editor.calendarWidget()->locale(), QLocale::c());

    // The time texts do not use the locale at all.
    const dw::AwareTime start{*dw::WallTime::from_fields(2026, 3, 8, 14, 30), dw::Zone::iana("Europe/Berlin")};
    // Berlin changes to summer time on the last Sunday of March, so 8 March still reads CET.
    EXPECT_EQ(dw::nice_dt(start), "Sun Mar 8, 2026  2:30:00 PM CET");
    EXPECT_EQ(dw::fmt_dur(3725.4), "1:02:05");
}

}  // namespace

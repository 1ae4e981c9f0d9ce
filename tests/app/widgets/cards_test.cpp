// Cards and steppers: the card's parts, and stepper buttons that step the box by its
// own step, stop at its range and follow its enabled state.
#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include "app/widgets/cards.h"
#include "app/widgets/hour_shift_box.h"
#include "tests/app/widgets/widget_test_util.h"

namespace {

// Builds cards and stepper rows with dw::card and dw::with_steppers, then reads the parts back
// from the layouts and from dw::steppers_of. The first two tests check the fixed structure; the
// others work the buttons, the wheel and the keys and compare the box's value, the buttons'
// enabled state or the focus. A unique_ptr or a parent window owns each finished card or row, and
// the raw pointers to boxes and buttons are good only while that owner lives.
TEST(Cards, CardHasHeaderAndHintOnlyWhenGiven) {
    dwtest::app();
    for (const QString& hint : {QString(), QStringLiteral("Where the clock starts for the selected video.")}) {
        SCOPED_TRACE(hint.toStdString());
        const dw::Card c = dw::card(QStringLiteral("Start time"), hint);
        std::unique_ptr<QFrame> owner(c.frame);
        EXPECT_EQ(c.frame->objectName(), "card");
        EXPECT_EQ(c.frame->layout(), c.layout);
        EXPECT_EQ(c.layout->contentsMargins(), QMargins(14, 12, 14, 14));
        EXPECT_EQ(c.layout->spacing(), 8);
        // The header is always the first item; an empty hint adds no second item, not even an
        // empty label.
        ASSERT_EQ(c.layout->count(), hint.isEmpty() ? 1 : 2);

        auto* header = qobject_cast<QHBoxLayout*>(c.layout->itemAt(0)->layout());
        ASSERT_TRUE(header);
        ASSERT_EQ(header->count(), 3);
        auto* mark = qobject_cast<QLabel*>(header->itemAt(0)->widget());
        auto* title = qobject_cast<QLabel*>(header->itemAt(1)->widget());
        ASSERT_TRUE(mark && title);
        EXPECT_EQ(mark->text(), "");
        EXPECT_EQ(mark->size(), QSize(4, 16));
        // Equal minimum and maximum sizes make the mark fixed, so the layout cannot stretch it.
        EXPECT_EQ(mark->minimumSize(), mark->maximumSize());
        EXPECT_EQ(mark->styleSheet(), "background:#c8a24c;border-radius:2px;");
        EXPECT_EQ(title->objectName(), "cardTitle");
        EXPECT_EQ(title->text(), "Start time");
        // The spacer takes all the spare width, which keeps the mark and the title together at the
        // left.
        EXPECT_TRUE(header->itemAt(2)->spacerItem());
        EXPECT_EQ(header->stretch(2), 1);
        if (!hint.isEmpty()) {
            auto* h = qobject_cast<QLabel*>(c.layout->itemAt(1)->widget());
            ASSERT_TRUE(h);
            EXPECT_EQ(h->objectName(), "hint");
            EXPECT_EQ(h->text(), hint);
            EXPECT_TRUE(h->wordWrap());
        }
    }
}

// Compares the buttons found through steppers_of with the widgets at each place in the row, so the
// lookup and the layout have to agree on which button is which.
TEST(Cards, StepperRowIsMinusBoxPlus) {
    dwtest::app();
    auto* spin = new QSpinBox;
    // The row becomes the parent of the box, so deleting the row deletes the box too; spin must
    // not get an owner of its own.
    std::unique_ptr<QWidget> row(dw::with_steppers(spin));
    const dw::Steppers s = dw::steppers_of(spin);
    ASSERT_TRUE(s.minus && s.plus);
    auto* layout = qobject_cast<QHBoxLayout*>(row->layout());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(layout->spacing(), 4);
    ASSERT_EQ(layout->count(), 3);
    EXPECT_EQ(layout->itemAt(0)->widget(), s.minus);
    EXPECT_EQ(layout->itemAt(1)->widget(), spin);
    EXPECT_EQ(layout->itemAt(2)->widget(), s.plus);
    EXPECT_EQ(layout->stretch(1), 1);
    EXPECT_EQ(spin->buttonSymbols(), QAbstractSpinBox::NoButtons);
    EXPECT_EQ(spin->locale(), QLocale::c());

    // The minus button shows U+2212, the true minus sign; an ASCII hyphen would fail the
    // comparison.
    const struct {
        QPushButton* button;
        QString text;
        const char* tip;
    } buttons[] = {{s.minus, QString(QChar(0x2212)), "Less"}, {s.plus, "+", "More"}};
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.tip);
        EXPECT_EQ(b.button->text(), b.text);
        EXPECT_EQ(b.button->objectName(), "step");
        EXPECT_EQ(b.button->toolTip(), b.tip);
        EXPECT_EQ(b.button->accessibleName(), b.tip);
        EXPECT_TRUE(b.button->autoRepeat());
        // A held button waits 400 ms before its first repeat and then repeats every 70 ms.
        EXPECT_EQ(b.button->autoRepeatDelay(), 400);
        EXPECT_EQ(b.button->autoRepeatInterval(), 70);
        EXPECT_EQ(b.button->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(b.button->cursor().shape(), Qt::PointingHandCursor);
    }
    // A box that never went through with_steppers has no buttons to find, and the lookup answers
    // with null.
    QSpinBox plain;
    EXPECT_EQ(dw::steppers_of(&plain).minus, nullptr);
}

// Each row: a box, one action on it, the value after it and which buttons are enabled.
TEST(Cards, SteppersStepByTheBoxesOwnStepWithinItsRange) {
    dwtest::app();
    enum Box { Int, Double, Shift };
    enum Action { None, Plus, Minus, Disable, Reenable, DisableParent, WheelUp, KeyDown, Type };
    // Limits, step and value are doubles for every kind of box and are cast to int for the
    // whole-number ones. In "plus stops at the maximum", 98 + 5 would be 103, so the box stops at
    // 100 and the plus button goes off.
    const struct {
        const char* name;
        Box box;
        double lo, hi, step, value;
        Action action;
        double after;
        bool minus_on, plus_on;
    } cases[] = {
        {"at the minimum", Int, 0, 10, 1, 0, None, 0, false, true},
        {"plus from the minimum", Int, 0, 10, 1, 0, Plus, 1, true, true},
        {"plus by the box's step", Int, 0, 100, 5, 20, Plus, 25, true, true},
        {"plus stops at the maximum", Int, 0, 100, 5, 98, Plus, 100, true, false},
        {"minus to the minimum", Double, 1, 240, 0.5, 1.5, Minus, 1, false, true},
        {"decimal step", Double, 0.5, 60, 0.5, 5, Plus, 5.5, true, true},
        {"minimum equals maximum", Int, 3, 3, 1, 3, None, 3, false, false},
        {"disabled box", Int, 0, 10, 1, 5, Disable, 5, false, false},
        {"enabled again", Int, 0, 10, 1, 10, Reenable, 10, true, false},
        {"disabled through its row", Int, 0, 10, 1, 5, DisableParent, 5, false, false},
        {"wheel on the box", Int, 0, 10, 1, 9, WheelUp, 10, true, false},
        {"down key on the box", Double, 0, 10, 0.5, 0.5, KeyDown, 0, false, true},
        {"typed into the box", Int, 0, 10, 1, 5, Type, 10, true, false},
        {"hour box at -12", Shift, -12, 12, 1, -11, Minus, -12, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QAbstractSpinBox* spin = nullptr;
        // Captures spin by reference, so it reads the box as it is at the time of the call, after
        // the action. Anything that is not a QDoubleSpinBox here is a QSpinBox, the hour box
        // included.
        const auto value = [&] {
            if (auto* d = qobject_cast<QDoubleSpinBox*>(spin)) return d->value();
            return double(static_cast<QSpinBox*>(spin)->value());
        };
        if (c.box == Double) {
            auto* d = new QDoubleSpinBox;
            d->setRange(c.lo, c.hi);
            d->setSingleStep(c.step);
            d->setValue(c.value);
            spin = d;
        } else {
            auto* i = c.box == Shift ? new dw::HourShiftBox : new QSpinBox;
            i->setRange(int(c.lo), int(c.hi));
            i->setSingleStep(int(c.step));
            i->setValue(int(c.value));
            spin = i;
        }
        // The box gets its range, step and value before it is wrapped, so the None rows check the
        // button states set at the start, and the other rows check that they follow later changes.
        std::unique_ptr<QWidget> row(dw::with_steppers(spin));
        row->show();
        const dw::Steppers s = dw::steppers_of(spin);
        switch (c.action) {
            case None:
                break;
            case Plus:
                QTest::mouseClick(s.plus, Qt::LeftButton);
                break;
            case Minus:
                QTest::mouseClick(s.minus, Qt::LeftButton);
                break;
            case Disable:
                spin->setEnabled(false);
                break;
            case Reenable:
                // The value is already at the maximum of 10, so enabling the box again must bring
                // back only the minus button.
                spin->setEnabled(false);
                spin->setEnabled(true);
                break;
            case DisableParent:
                // Only the row is disabled; Qt passes that state down to its children, with no
                // setEnabled call on the box itself.
                row->setEnabled(false);
                break;
            case WheelUp: {
                // An angle delta of 120 is one notch of a common wheel, so the box makes a single
                // step from 9 to 10.
                QWheelEvent wheel(QPointF(5, 5), QPointF(spin->mapToGlobal(QPoint(5, 5))), QPoint(), QPoint(0, 120),
                                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(spin, &wheel);
                break;
            }
            case KeyDown:
                QTest::keyClick(spin, Qt::Key_Down);
                break;
            case Type:
                spin->setFocus();
                // The selection makes the typed "10" replace the 5 instead of joining it, and
                // Return commits the text.
                spin->selectAll();
                QTest::keyClicks(spin, "10");
                QTest::keyClick(spin, Qt::Key_Return);
                break;
        }
        EXPECT_DOUBLE_EQ(value(), c.after);
        EXPECT_EQ(s.minus->isEnabled(), c.minus_on);
        EXPECT_EQ(s.plus->isEnabled(), c.plus_on);
    }
}

// Presses once and does not release until the end, so every further step comes from auto-repeat.
// With six steps to go, the repeats need less than a second; the 10000 ms limit is room for a slow
// machine.
TEST(Cards, HoldingPlusRepeatsUntilTheMaximum) {
    dwtest::app();
    auto* spin = new QSpinBox;
    spin->setRange(0, 6);
    std::unique_ptr<QWidget> row(dw::with_steppers(spin));
    row->show();
    const dw::Steppers s = dw::steppers_of(spin);
    QTest::mousePress(s.plus, Qt::LeftButton);
    EXPECT_TRUE(dwtest::wait_until([&] { return spin->value() == 6; }, 10000));
    EXPECT_FALSE(s.plus->isEnabled());
    EXPECT_FALSE(s.plus->isDown());  // disabling the button ended the press and its repeats
    // 300 ms spans four repeat intervals of 70 ms, time enough for a late change of the value to
    // show.
    QTest::qWait(300);
    EXPECT_EQ(spin->value(), 6);
    QTest::mouseRelease(s.plus, Qt::LeftButton);
}

TEST(Cards, ClickingAStepperLeavesTheFocusWhereItWas) {
    dwtest::app();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* other = new QLineEdit;
    auto* spin = new QSpinBox;
    layout->addWidget(other);
    layout->addWidget(dw::with_steppers(spin));
    window.show();
    window.activateWindow();
    // A widget has the keyboard focus only while its window is active, so the hasFocus checks
    // below mean nothing before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The second pass gives the focus to the box itself, whose own button must not take it away
    // either.
    for (QWidget* focused : {static_cast<QWidget*>(other), static_cast<QWidget*>(spin)}) {
        focused->setFocus();
        ASSERT_TRUE(dwtest::wait_until([&] { return focused->hasFocus(); }));
        QTest::mouseClick(dw::steppers_of(spin).plus, Qt::LeftButton);
        EXPECT_TRUE(focused->hasFocus());
    }
    // One click in each of the two passes takes the box from 0 to 2, which shows that the clicks
    // worked although the focus stayed put.
    EXPECT_EQ(spin->value(), 2);
}

}  // namespace

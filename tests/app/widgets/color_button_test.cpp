// The colour button: what it shows for a colour, its menu, and when it signals.
#include <gtest/gtest.h>

#include <QAction>
#include <QColorDialog>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "app/widgets/color_button.h"
#include "engine/base/constants.h"
#include "tests/app/widgets/widget_test_util.h"

namespace {

QColor swatch_center(const QIcon& icon, int size) {
    return icon.pixmap(size, size).toImage().pixelColor(size / 2, size / 2);
}

// The comparison is exact, so case and the three dots of "More colors..." count; the result is
// null when no entry has that text.
QAction* action_named(dw::ColorButton& button, const QString& text) {
    for (QAction* a : button.menu()->actions())
        if (a->text() == text) return a;
    return nullptr;
}

TEST(ColorButton, ShowsTheColoursNameOrItsText) {
    dwtest::app();
    dw::ColorButton button;
    EXPECT_EQ(button.color(), "#FFFFFF");
    EXPECT_EQ(button.text(), "White");
    EXPECT_EQ(button.objectName(), "color");
    EXPECT_EQ(button.popupMode(), QToolButton::InstantPopup);
    EXPECT_EQ(button.toolButtonStyle(), Qt::ToolButtonTextBesideIcon);

    QSignalSpy spy(&button, &dw::ColorButton::changed);
    const struct {
        const char* given;
        const char* color;
        const char* text;
    } cases[] = {
        {"#000000", "#000000", "Black"}, {"#ffffff", "#FFFFFF", "White"},   {"#ff0000", "#FF0000", "Red"},
        {"#000080", "#000080", "Navy"},  {"#12ab34", "#12AB34", "#12AB34"}, {"#C0C0C1", "#C0C0C1", "#C0C0C1"},
    };
    // The cases give colours in either letter case and expect upper case back. "#12ab34" has no
    // name, so the button's text is the value itself, "#12AB34".
    for (const auto& c : cases) {
        button.set_color(c.given);
        EXPECT_EQ(button.color(), c.color);
        EXPECT_EQ(button.text(), c.text);
        EXPECT_EQ(swatch_center(button.icon(), 18), QColor(c.color)) << c.given;
    }
    EXPECT_EQ(spy.count(), 0);  // loading a colour never signals

    // A button made with a colour shows it without signalling either.
    dw::ColorButton outline(QStringLiteral("#000000"));
    EXPECT_EQ(outline.text(), "Black");
}

TEST(ColorButton, SwatchIsARoundedSquareOnTransparency) {
    dwtest::app();
    const QImage img = dw::swatch_icon(QStringLiteral("#FF0000"), 16).pixmap(16, 16).toImage();
    EXPECT_EQ(img.size(), QSize(16, 16));
    EXPECT_EQ(img.pixelColor(8, 8), QColor("#FF0000"));
    EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0);  // outside the square
    // The antialiased grey border: neither empty nor the fill.
    const QColor edge = img.pixelColor(1, 8);
    EXPECT_GT(edge.alpha(), 0);
    // The pure red fill has red 255 and blue 0, so less red and some blue at this pixel prove that
    // another colour is mixed in.
    EXPECT_LT(edge.red(), 255);
    EXPECT_GT(edge.blue(), 0);
}

TEST(ColorButton, MenuListsTheNamedColoursThenTheDialog) {
    dwtest::app();
    dw::ColorButton button;
    const QList<QAction*> actions = button.menu()->actions();
    // One entry for each named colour, then the separator and the dialog's entry. The fixed
    // indexes 16 and 17 below hold only while the table has 16 colours, so a longer table means
    // changing them too.
    ASSERT_EQ(actions.size(), qsizetype(dw::NAMED_COLORS.size() + 2));
    for (std::size_t i = 0; i < dw::NAMED_COLORS.size(); ++i) {
        EXPECT_EQ(actions[qsizetype(i)]->text().toStdString(), dw::NAMED_COLORS[i].first);
        EXPECT_EQ(swatch_center(actions[qsizetype(i)]->icon(), 16),
                  QColor(QString::fromLatin1(dw::NAMED_COLORS[i].second.data())));
    }
    EXPECT_TRUE(actions[16]->isSeparator());
    EXPECT_EQ(actions[17]->text(), "More colors...");
    EXPECT_TRUE(actions[17]->icon().isNull());
}

// The user's choices, from the menu and from the dialog, and what they signal.
TEST(ColorButton, SignalsOnlyAChangeTheUserMade) {
    dwtest::app();
    dw::ColorButton button;
    struct Asked {
        QColor initial;
        QWidget* parent;
        QString title;
    };
    std::vector<Asked> asked;
    QColor answer;
    // Replaces the modal dialog, so nothing blocks. It captures answer by reference, and each case
    // sets the colour to return before it triggers the menu entry.
    button.chooser = [&](const QColor& initial, QWidget* parent, const QString& title) {
        asked.push_back({initial, parent, title});
        return answer;
    };
    QSignalSpy spy(&button, &dw::ColorButton::changed);
    // The rows share one button and depend on their order: each starts from the colour the row
    // before left. The second "Red" expects no signal only because the first one already set
    // #FF0000.
    const struct {
        const char* step;  // a menu entry, or "dialog" with `answer`
        const char* answer;
        const char* color;
        QStringList signalled;
    } cases[] = {
        {"Red", "", "#FF0000", {"#FF0000"}},
        {"Red", "", "#FF0000", {}},  // the colour already shown: no change
        {"dialog", "#12ab34", "#12AB34", {"#12AB34"}},
        {"dialog", "", "#12AB34", {}},         // cancelled
        {"dialog", "#12AB34", "#12AB34", {}},  // accepted unchanged
        {"Black", "", "#000000", {"#000000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        spy.clear();
        // Taken before the trigger, because the chooser must be offered the colour shown until
        // then, not the new one.
        const QColor before(button.color());
        const std::size_t asks = asked.size();
        answer = QColor(QString::fromLatin1(c.answer));  // "" is an invalid colour: cancelled
        action_named(button, QString::fromLatin1(c.step) == "dialog" ? "More colors..." : c.step)->trigger();
        EXPECT_EQ(button.color(), c.color);
        QStringList got;
        for (const auto& args : spy) got << args.at(0).toString();
        EXPECT_EQ(got, c.signalled);
        if (QString::fromLatin1(c.step) == "dialog") {
            ASSERT_EQ(asked.size(), asks + 1);
            EXPECT_EQ(asked.back().initial, before);
            EXPECT_EQ(asked.back().parent, &button);
            EXPECT_EQ(asked.back().title, "Choose a color");
        } else {
            // A named colour is applied directly, without asking the chooser.
            EXPECT_EQ(asked.size(), asks);
        }
    }
}

// The real press and the real dialog, driven from the event loop while they run.
TEST(ColorButton, PressOpensTheMenuAndTheDialogStartsAtTheCurrentColour) {
    dwtest::app();
    dw::ColorButton button(QStringLiteral("#808000"));
    button.show();
    QSignalSpy spy(&button, &dw::ColorButton::changed);

    bool menu_seen = false;
    // Set up before the click, because the open menu runs an event loop of its own and mouseClick
    // does not return until the menu closes. The timer fires inside that loop, picks the dialog's
    // entry and closes the menu.
    QTimer::singleShot(50, [&] {
        menu_seen = button.menu()->isVisible();
        action_named(button, "More colors...")->trigger();
        button.menu()->close();
    });
    QColor dialog_start;
    QString dialog_title;
    // Starts as true, so the check for false below passes only if the poll really reached the
    // dialog.
    bool alpha = true;
    QTimer poll;
    // The modal dialog blocks its caller as well, so a timer looks for it every 20 ms and answers
    // from inside its event loop.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        // Stopped first, so that no later tick handles the same dialog again while it closes.
        poll.stop();
        dialog_start = dialog->currentColor();
        dialog_title = dialog->windowTitle();
        alpha = dialog->testOption(QColorDialog::ShowAlphaChannel);
        dialog->setCurrentColor(QColor("#1a2b3c"));
        dialog->accept();
    });
    poll.start(20);
    QTest::mouseClick(&button, Qt::LeftButton);
    // Waits for the signal instead of counting on the dialog being finished when mouseClick
    // returns.
    ASSERT_TRUE(dwtest::wait_until([&] { return !spy.isEmpty(); }));

    EXPECT_TRUE(menu_seen);
    EXPECT_EQ(dialog_start, QColor("#808000"));
    EXPECT_EQ(dialog_title, "Choose a color");
    EXPECT_FALSE(alpha);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), "#1A2B3C");
    EXPECT_EQ(button.text(), "#1A2B3C");
}

}  // namespace

// The side panel's scroll area: never narrower than its content, never below the
// owner's base width; and the caption rows of the settings panel.
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/widgets/fit_scroll_area.h"
#include "app/window/theme.h"
#include "tests/app/widgets/widget_test_util.h"

namespace {

// A column whose width need is set by one fixed-width block that can be shown or hidden.
struct Content {
    QWidget* widget = new QWidget;
    QWidget* narrow = new QWidget;
    QWidget* wide = new QWidget;
    Content() {
        auto* column = new QVBoxLayout(widget);
        column->setContentsMargins(0, 0, 0, 0);
        narrow->setMinimumSize(200, 20);
        wide->setMinimumSize(600, 20);
        wide->hide();
        column->addWidget(narrow);
        column->addWidget(wide);
    }
};

int bar_width(const dw::FitScrollArea& area) { return area.verticalScrollBar()->sizeHint().width(); }

TEST(FitScrollArea, MinimumWidthFollowsTheContentButNeverDropsBelowTheBase) {
    dwtest::app();
    dw::FitScrollArea area;
    area.setStyleSheet(dw::QSS);  // the application's look: no frame
    area.setWidgetResizable(true);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setMinimumWidth(400);
    EXPECT_EQ(area._need(), 0);
    EXPECT_EQ(area.minimumWidth(), 400);
    EXPECT_EQ(area.minimumSizeHint().width(), std::max(400, area.QScrollArea::minimumSizeHint().width()));

    Content content;
    area.setWidget(content.widget);
    area.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(area.frameWidth(), 0);
    const int bar = bar_width(area);
    ASSERT_GT(bar, 0);
    EXPECT_FALSE(area.verticalScrollBar()->isVisible());  // reserved although hidden

    const struct {
        const char* step;
        std::function<void()> act;
        int minimum;
    } steps[] = {
        {"narrow content keeps the base", [] {}, 400},
        {"a wide block shown", [&] { content.wide->show(); }, 600 + bar},
        {"the block grows", [&] { content.wide->setMinimumWidth(700); }, 700 + bar},
        {"hidden again", [&] { content.wide->hide(); }, 400},
        {"a new base", [&] { area.setMinimumWidth(150); }, 200 + bar},
        {"the block once more", [&] { content.wide->show(); }, 700 + bar},
        {"a base above the content", [&] { area.setMinimumWidth(800); }, 800},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        s.act();
        QCoreApplication::processEvents();
        EXPECT_EQ(area.minimumWidth(), s.minimum);
        EXPECT_EQ(area.minimumSizeHint().width(), s.minimum);
    }
}

TEST(FitScrollArea, FrameIsCountedOnBothSides) {
    dwtest::app();
    dw::FitScrollArea area;  // no style sheet: the style's own frame
    area.setWidgetResizable(true);
    area.setMinimumWidth(100);
    Content content;
    content.wide->show();
    area.setWidget(content.widget);
    ASSERT_GT(area.frameWidth(), 0);
    const int need = content.widget->minimumSizeHint().width() + bar_width(area) + 2 * area.frameWidth();
    EXPECT_EQ(area._need(), need);
    // The hint is right at once; the minimum width follows at the next layout request.
    EXPECT_EQ(area.minimumSizeHint().width(), need);
    area.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(area.minimumWidth(), need);
}

TEST(FitScrollArea, OtherEventsAndOtherWidgetsChangeNothing) {
    dwtest::app();
    dw::FitScrollArea area;
    area.setMinimumWidth(270);
    Content content;
    area.setWidget(content.widget);
    QWidget stranger;
    stranger.setMinimumWidth(900);
    content.wide->setMinimumWidth(500);
    content.wide->setVisible(true);
    // A layout request of another widget, and other events of the content, are ignored.
    QEvent layout(QEvent::LayoutRequest), resize(QEvent::FontChange);
    EXPECT_FALSE(area.eventFilter(&stranger, &layout));
    EXPECT_FALSE(area.eventFilter(content.widget, &resize));
    EXPECT_EQ(area.minimumWidth(), 270);
    // The content's own layout request brings the minimum up.
    EXPECT_FALSE(area.eventFilter(content.widget, &layout));
    EXPECT_EQ(area.minimumWidth(), area._need());
    EXPECT_GT(area.minimumWidth(), 500);
}

// In a splitter, the pane keeps the width its content needs when the window shrinks.
TEST(FitScrollArea, SplitterPaneIsNeverNarrowerThanItsContent) {
    dwtest::app();
    QSplitter splitter;
    splitter.setStyleSheet(dw::QSS);
    splitter.setChildrenCollapsible(false);
    auto* area = new dw::FitScrollArea;
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setMinimumWidth(270);
    Content content;
    content.wide->show();
    area->setWidget(content.widget);
    auto* centre = new QLabel(QStringLiteral("centre"));
    centre->setMinimumWidth(100);
    splitter.addWidget(area);
    splitter.addWidget(centre);
    splitter.resize(1400, 400);
    splitter.show();
    QCoreApplication::processEvents();
    splitter.resize(500, 400);
    QCoreApplication::processEvents();
    EXPECT_GE(area->width(), 600 + area->verticalScrollBar()->sizeHint().width());
    // The block's right edge lies inside the area's viewport: nothing is cut off.
    const QPoint right = content.wide->mapTo(area->viewport(), QPoint(content.wide->width() - 1, 0));
    EXPECT_LT(right.x(), area->viewport()->width());
}

TEST(Labeled, CaptionIsAtLeast78WideAndTheControlTakesTheRest) {
    dwtest::app();
    for (const char* caption : {"Font", "A caption that needs much more room than 78 pixels"}) {
        SCOPED_TRACE(caption);
        QWidget row;
        auto* control = new QLabel(QStringLiteral("control"));
        QHBoxLayout* layout = dw::labeled(QString::fromLatin1(caption), control);
        row.setLayout(layout);
        row.resize(700, 40);
        row.show();
        QCoreApplication::processEvents();
        ASSERT_EQ(layout->count(), 2);
        auto* label = qobject_cast<QLabel*>(layout->itemAt(0)->widget());
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text(), caption);
        EXPECT_EQ(label->styleSheet(), "color:#4a576b;");
        EXPECT_EQ(label->minimumWidth(), 78);
        EXPECT_FALSE(label->wordWrap());
        EXPECT_EQ(layout->stretch(0), 0);
        EXPECT_EQ(layout->stretch(1), 1);
        EXPECT_GE(label->width(), std::max(78, label->sizeHint().width()));
        const QMargins m = layout->contentsMargins();
        EXPECT_EQ(label->width() + layout->spacing() + control->width(), 700 - m.left() - m.right());
    }
}

// A control that cannot grow keeps its size and starts where the others do.
TEST(Labeled, FixedWidthControlStartsRightAfterTheCaption) {
    dwtest::app();
    QWidget panel;
    auto* column = new QVBoxLayout(&panel);
    auto* grows = new QLabel(QStringLiteral("control"));
    auto* fixed = new QToolButton;
    fixed->setText(QStringLiteral("White"));
    column->addLayout(dw::labeled(QStringLiteral("Font"), grows));
    column->addLayout(dw::labeled(QStringLiteral("Text color"), fixed));
    panel.resize(700, 100);
    panel.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(fixed->x(), grows->x());
    EXPECT_EQ(fixed->width(), fixed->sizeHint().width());
}

}  // namespace

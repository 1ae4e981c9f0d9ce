// The position grid: which cell a point hits, what a click signals, and the colours
// each look paints.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "app/widgets/position_grid.h"
#include "app/window/theme.h"
#include "engine/base/constants.h"
#include "tests/app/widgets/widget_test_util.h"

namespace {

// Drives a three by three grid of position cells and checks its geometry, its signals, its painted
// colours and its repaint count. Each test case starts from a fresh grid, whose value is "bl".
// Clicks go through QTest, while hovering is imitated by sending move and leave events straight to
// the widget. Colours are read from a grabbed image, and repaints are counted by an event filter.
QString key_text(std::string_view k) { return QString::fromLatin1(k.data(), qsizetype(k.size())); }

// Delivers a move with no button held directly to the grid, so the result does not depend on where
// the real pointer is. The point is in the grid's own coordinates and is mapped to global ones for
// the event.
void move_to(dw::PositionGrid& grid, QPoint p) {
    QMouseEvent move(QEvent::MouseMove, QPointF(p), grid.mapToGlobal(QPointF(p)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&grid, &move);
}

TEST(PositionGrid, CellsFollowTheEnginesPositionKeys) {
    dwtest::app();
    dw::PositionGrid grid;
    EXPECT_EQ(grid.size(), QSize(134, 134));
    EXPECT_EQ(grid.value(), "bl");
    EXPECT_EQ(grid.objectName(), "posgrid");
    EXPECT_EQ(grid.toolTip(), "Click a square to place the stamp in that corner, edge or centre.");
    // Row by row from the top left, in the order of the engine's table.
    for (std::size_t i = 0; i < dw::POSITIONS.size(); ++i) {
        const QString key = key_text(dw::POSITIONS[i].first);
        // Cells are 34 pixels wide with 8 pixels of margin and gap, a pitch of 42. Index 5 is
        // column 2 of row 1, so its corner is at x = 8 + 84 = 92 and y = 8 + 42 = 50.
        EXPECT_EQ(grid._cell_rect(key), QRect(8 + int(i % 3) * 42, 8 + int(i / 3) * 42, 34, 34)) << i;
        EXPECT_EQ(grid.key_at(grid.cell_center(key)), key);
    }
    // Border points on both sides of each limit. The first cell covers 8 to 41, so 41 hits and 42
    // misses; the last covers 92 to 125, so 125 hits and 126 misses. A null key means that no cell
    // is expected.
    const std::pair<QPoint, const char*> points[] = {
        {{8, 8}, "tl"},        {{41, 41}, "tl"},   {{42, 41}, nullptr}, {{50, 50}, "c"},       {{125, 125}, "br"},
        {{126, 126}, nullptr}, {{7, 20}, nullptr}, {{92, 8}, "tr"},     {{133, 133}, nullptr}, {{20, 100}, "bl"},
    };
    for (const auto& [p, key] : points) {
        SCOPED_TRACE(testing::Message() << p.x() << "," << p.y());
        if (key)
            EXPECT_EQ(grid.key_at(p), QString::fromLatin1(key));
        else
            EXPECT_FALSE(grid.key_at(p));
    }
}

// Each row: a sequence on a fresh grid and the signals it gives, "p:" for picked and
// "c:" for changed, with the value `picked` saw while it ran.
TEST(PositionGrid, ClicksAndSettersSignalAsDocumented) {
    dwtest::app();
    enum Kind { Click, RightClick, MiddleClick, ClickDisabled, Set, SetEmit };
    struct Step {
        Kind kind;
        QString where;  // a key, or "gap" (a point between cells)
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        QStringList signalled;
        QString value;
    } cases[] = {
        {"click another cell", {{Click, "tr"}}, {"p:tr@bl", "c:tr"}, "tr"},
        {"click the current cell", {{Click, "bl"}}, {"p:bl@bl"}, "bl"},
        {"click twice", {{Click, "c"}, {Click, "c"}}, {"p:c@bl", "c:c", "p:c@c"}, "c"},
        {"click a gap", {{Click, "gap"}}, {}, "bl"},
        {"right and middle clicks", {{RightClick, "tr"}, {MiddleClick, "tr"}}, {}, "bl"},
        {"disabled", {{ClickDisabled, "tr"}}, {}, "bl"},
        {"set without emit", {{Set, "mr"}}, {}, "mr"},
        {"set with emit", {{SetEmit, "mr"}}, {"c:mr"}, "mr"},
        {"set the current key with emit", {{SetEmit, "bl"}}, {}, "bl"},
        {"unknown key becomes bl", {{Set, "tc"}, {SetEmit, "zz"}}, {"c:bl"}, "bl"},
        {"empty key on bl", {{SetEmit, ""}}, {}, "bl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dw::PositionGrid grid;
        grid.show();
        QStringList got;
        // Reading the value inside the handler fixes the order: "p:tr@bl" shows that picked
        // arrives while the old value is still in place, before changed. Clicking the current cell
        // gives picked alone.
        QObject::connect(&grid, &dw::PositionGrid::picked,
                         [&](const QString& k) { got << "p:" + k + "@" + grid.value(); });
        QObject::connect(&grid, &dw::PositionGrid::changed, [&](const QString& k) { got << "c:" + k; });
        for (const Step& s : c.steps) {
            // Cells end at 41 and start again at 50, so 46 falls between them on both axes.
            const QPoint at = s.where == "gap" ? QPoint(46, 46) : grid.cell_center(s.where);
            switch (s.kind) {
                case Click:
                    QTest::mouseClick(&grid, Qt::LeftButton, {}, at);
                    break;
                case RightClick:
                    QTest::mouseClick(&grid, Qt::RightButton, {}, at);
                    break;
                case MiddleClick:
                    QTest::mouseClick(&grid, Qt::MiddleButton, {}, at);
                    break;
                case ClickDisabled:
                    // The grid stays disabled for any later step of the same case.
                    grid.setEnabled(false);
                    QTest::mouseClick(&grid, Qt::LeftButton, {}, at);
                    break;
                case Set:
                    grid.set_value(s.where);
                    break;
                case SetEmit:
                    grid.set_value(s.where, true);
                    break;
            }
        }
        // Comparing the lists checks the order of the signals as well as their number, so an extra
        // or swapped one fails.
        EXPECT_EQ(got, c.signalled);
        EXPECT_EQ(grid.value(), c.value);
    }
}

// The centre pixel and an edge pixel of every cell, for each look.
TEST(PositionGrid, PaintsEachLookInItsColours) {
    dwtest::app();
    const QString navy = key_text(dw::NAVY), gold = key_text(dw::GOLD);
    struct Cell {
        const char* key;
        QString fill;
        QString edge;
    };
    // The rows fix which state wins. Disabled overrides everything, including the selected and the
    // hovered cell. When dimmed, hovering wins even on the selected cell; in the normal look the
    // selected cell stays navy under the pointer. The "bl" entries are the selected cell, since no
    // case sets another value.
    const struct {
        const char* name;
        bool dimmed;
        bool enabled;
        const char* hover;  // nullptr: the pointer is outside
        std::vector<Cell> cells;
    } cases[] = {
        {"normal",
         false,
         true,
         nullptr,
         {{"bl", navy, navy}, {"tl", "#ffffff", "#cdd5e0"}, {"c", "#ffffff", "#cdd5e0"}}},
        {"normal, hover another", false, true, "tr", {{"bl", navy, navy}, {"tr", "#ffffff", gold}}},
        {"normal, hover the current", false, true, "bl", {{"bl", navy, navy}}},
        {"dimmed", true, true, nullptr, {{"bl", "#aab6c8", "#aab6c8"}, {"br", "#f4f6f9", "#dde3eb"}}},
        {"dimmed, hover the current", true, true, "bl", {{"bl", "#ffffff", gold}, {"tl", "#f4f6f9", "#dde3eb"}}},
        {"dimmed, hover another", true, true, "tc", {{"tc", "#ffffff", gold}, {"bl", "#aab6c8", "#aab6c8"}}},
        {"disabled",
         false,
         false,
         "tr",
         {{"bl", "#e9edf3", "#dde3eb"}, {"tr", "#e9edf3", "#dde3eb"}, {"c", "#e9edf3", "#dde3eb"}}},
        {"disabled and dimmed", true, false, nullptr, {{"bl", "#e9edf3", "#dde3eb"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dw::PositionGrid grid;
        grid.show();
        grid.set_dimmed(c.dimmed);
        // The hover is set before the grid is disabled, because a disabled widget ignores mouse
        // events. That way the "disabled" case really tests a hovered cell that must not show it.
        if (c.hover) move_to(grid, grid.cell_center(c.hover));
        grid.setEnabled(c.enabled);
        const QImage img = grid.grab().toImage();
        for (const Cell& cell : c.cells) {
            SCOPED_TRACE(cell.key);
            const QRect r = grid._cell_rect(cell.key);
            EXPECT_EQ(img.pixelColor(r.center()), QColor(cell.fill));
            // The middle of the top edge: the antialiased 1.5 px pen, centred on the
            // cell's border, covers three quarters of the cell's first row.
            const QColor got = img.pixelColor(r.center().x(), r.top()), edge(cell.edge), fill(cell.fill);
            // Mixes three parts edge with one part fill. For a white cell with edge #cdd5e0, red
            // gives (3 * 205 + 255) / 4 = 217; the tolerance of 3 absorbs rounding in the
            // antialiasing.
            const auto blend = [](int e, int f) { return (3 * e + f) / 4; };
            EXPECT_NEAR(got.red(), blend(edge.red(), fill.red()), 3) << got.name().toStdString();
            EXPECT_NEAR(got.green(), blend(edge.green(), fill.green()), 3) << got.name().toStdString();
            EXPECT_NEAR(got.blue(), blend(edge.blue(), fill.blue()), 3) << got.name().toStdString();
        }
        EXPECT_EQ(img.pixelColor(46, 46), QColor(c.enabled ? "#eef2f8" : "#f1f3f6"));  // background in a gap
    }
}

// Expects exact paint counts: one when the hovered cell or the dimming changes, none when a move
// or setter leaves them as they were. Setting the value is the exception and repaints even when
// nothing changed.
TEST(PositionGrid, HoverFollowsThePointerAndRepaintsOnlyOnChange) {
    dwtest::app();
    dw::PositionGrid grid;
    grid.show();
    // The paints that come with first showing the window must be over before counting starts.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    dwtest::PaintCounter paints(&grid);
    // Pending paints are flushed before the counter is cleared, so only those caused by the action
    // count. The second flush is needed because Qt delivers an update request as a paint event
    // later, from the event loop.
    const auto paints_after = [&](const std::function<void()>& action) {
        QCoreApplication::processEvents();
        paints.count = 0;
        action();
        QCoreApplication::processEvents();
        return paints.count;
    };
    const QPoint tl = grid.cell_center("tl");
    EXPECT_EQ(paints_after([&] { move_to(grid, tl); }), 1);
    EXPECT_EQ(grid.hovered(), "tl");
    EXPECT_EQ(paints_after([&] { move_to(grid, tl + QPoint(3, 3)); }), 0);  // inside the same cell
    EXPECT_EQ(paints_after([&] { move_to(grid, {46, 46}); }), 1);           // into a gap
    EXPECT_FALSE(grid.hovered());
    // x = 88 lies in the gap between the second and third columns (84 to 91), so there is still no
    // hovered cell and nothing to redraw.
    EXPECT_EQ(paints_after([&] { move_to(grid, {88, 46}); }), 0);  // gap to gap
    EXPECT_EQ(paints_after([&] { move_to(grid, grid.cell_center("br")); }), 1);
    EXPECT_EQ(paints_after([&] {
                  QEvent leave(QEvent::Leave);
                  QApplication::sendEvent(&grid, &leave);
              }),
              1);
    EXPECT_FALSE(grid.hovered());
    EXPECT_EQ(paints_after([&] { grid.set_dimmed(false); }), 0);  // already off
    EXPECT_EQ(paints_after([&] { grid.set_dimmed(true); }), 1);
    EXPECT_EQ(paints_after([&] { grid.set_value("bl"); }), 1);  // unchanged, still repainted
}

}  // namespace

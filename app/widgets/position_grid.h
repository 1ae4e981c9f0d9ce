// The stamp position picker: a self-painted 3 x 3 grid, one cell per position key.
//
// It paints itself and does its own hit testing: checkable buttons drawn by a platform
// style showed which one was on, and took their clicks, unreliably, so a real click
// could be lost; this grid looks and reacts the same under every theme and scaling.
#pragma once

#include <optional>

#include <QFrame>
#include <QRect>
#include <QString>
#include <QStringList>

namespace dw {

// Cells row by row from the top left, in the order of the engine's POSITIONS
// ("tl" ... "br"). The current cell is filled navy, the hovered one gets a gold edge;
// a dimmed look (the stamp moves, so the position does not apply) and a disabled look
// change only the colours.
class PositionGrid : public QFrame {
    Q_OBJECT
public:
    static constexpr int _CELL = 34;
    static constexpr int _GAP = 8;
    static constexpr int _PAD = 8;
    static constexpr int SIDE = 2 * _PAD + 3 * _CELL + 2 * _GAP;  // 134

    explicit PositionGrid(QWidget* parent = nullptr);

    QString value() const { return _value; }
    // A key outside the nine counts as "bl". Always repaints; emits `changed` only
    // when asked to and the key differs.
    void set_value(const QString& key, bool emit_changed = false);
    void set_dimmed(bool dimmed);
    bool dimmed() const { return _dimmed; }
    std::optional<QString> hovered() const { return _hover; }

    // The cell of `key` (one of the nine) in widget coordinates.
    QRect _cell_rect(const QString& key) const;
    QPoint cell_center(const QString& key) const { return _cell_rect(key).center(); }
    // The key of the cell that holds `point`; none in a gap or the margin.
    std::optional<QString> key_at(const QPoint& point) const;

signals:
    // A click changed the value (or set_value was asked to emit and the key differs).
    void changed(const QString& key);
    // Every click on a cell, before the value changes, also on the current cell.
    void picked(const QString& key);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString _value = QStringLiteral("bl");
    QStringList _keys;
    std::optional<QString> _hover;
    bool _dimmed = false;
};

}  // namespace dw

/*
 * Keeps one chosen and one hovered cell as plain state and draws the grid from it. The mouse
 * handlers turn a pointer position into a key through key_at, store it and ask for a repaint;
 * paintEvent then picks the colours from _value, _hover, _dimmed and the enabled state. Drawing
 * and hit testing share _cell_rect, so a change of the cell geometry reaches both.
 */
#include "app/widgets/position_grid.h"

#include <QMouseEvent>
#include <QPainter>

#include "app/window/theme.h"
#include "engine/base/constants.h"

namespace dw {

namespace {

// A string_view need not end in a null, so its length is passed along.
QColor color_of(std::string_view text) { return QColor(QString::fromLatin1(text.data(), qsizetype(text.size()))); }

}  // namespace

PositionGrid::PositionGrid(QWidget* parent) : QFrame(parent) {
    for (const auto& [key, label] : POSITIONS) _keys << QString::fromLatin1(key.data(), qsizetype(key.size()));
    setObjectName(QStringLiteral("posgrid"));
    setCursor(Qt::PointingHandCursor);
    // Without tracking, move events come only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    setFixedSize(SIDE, SIDE);
    setToolTip(QStringLiteral("Click a square to place the stamp in that corner, edge or centre."));
}

void PositionGrid::set_value(const QString& key, bool emit_changed) {
    const QString k = _keys.contains(key) ? key : QStringLiteral("bl");
    // Compared before _value is overwritten; afterwards the old key is gone.
    const bool differs = k != _value;
    _value = k;
    update();
    if (emit_changed && differs) emit changed(k);
}

void PositionGrid::set_dimmed(bool dimmed) {
    if (dimmed == _dimmed) return;
    _dimmed = dimmed;
    update();
}

QRect PositionGrid::_cell_rect(const QString& key) const {
    const int i = int(_keys.indexOf(key));
    // Index 5 is column 2, row 1: x = 8 + 2 * 42 = 92, y = 8 + 1 * 42 = 50.
    return QRect(_PAD + (i % 3) * (_CELL + _GAP), _PAD + (i / 3) * (_CELL + _GAP), _CELL, _CELL);
}

std::optional<QString> PositionGrid::key_at(const QPoint& point) const {
    for (const QString& key : _keys)
        if (_cell_rect(key).contains(point)) return key;
    return std::nullopt;
}

void PositionGrid::mousePressEvent(QMouseEvent* event) {
    if (!isEnabled() || event->button() != Qt::LeftButton) return;
    if (const auto key = key_at(event->position().toPoint())) {
        emit picked(*key);
        // A click on the current cell gives `picked` alone, since set_value finds no difference.
        set_value(*key, true);
    }
}

void PositionGrid::mouseMoveEvent(QMouseEvent* event) {
    const auto key = key_at(event->position().toPoint());
    // Two empty values compare equal, so moving within a gap or within one cell costs no repaint.
    if (key == _hover) return;
    _hover = key;
    update();
}

void PositionGrid::leaveEvent(QEvent* event) {
    QFrame::leaveEvent(event);
    if (!_hover) return;
    _hover.reset();
    update();
}

void PositionGrid::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const bool enabled = isEnabled();

    p.setPen(QPen(QColor(enabled ? "#b9c4d6" : "#d7dde6"), 2));
    p.setBrush(QColor(enabled ? "#eef2f8" : "#f1f3f6"));
    // Inset by 1 px so that the 2 px pen, centred on the outline, stays inside the widget.
    p.drawRoundedRect(QRectF(1, 1, width() - 2, height() - 2), 7, 7);

    const QColor gold = color_of(GOLD), navy = color_of(NAVY);
    for (const QString& key : _keys) {
        const bool current = key == _value, hovered = _hover && *_hover == key;
        QColor fill, edge;
        // The first matching row wins: dimmed, the hovered cell beats the current one;
        // normal, the current cell stays navy under the pointer; disabled shows neither.
        if (!enabled) {
            fill = QColor("#e9edf3"), edge = QColor("#dde3eb");
        } else if (_dimmed && hovered) {
            fill = QColor("#ffffff"), edge = gold;
        } else if (_dimmed && current) {
            fill = QColor("#aab6c8"), edge = QColor("#aab6c8");
        } else if (_dimmed) {
            fill = QColor("#f4f6f9"), edge = QColor("#dde3eb");
        } else if (current) {
            fill = navy, edge = navy;
        } else if (hovered) {
            fill = QColor("#ffffff"), edge = gold;
        } else {
            fill = QColor("#ffffff"), edge = QColor("#cdd5e0");
        }
        p.setBrush(fill);
        p.setPen(QPen(edge, 1.5));
        p.drawRoundedRect(_cell_rect(key), 5, 5);
    }
    p.end();
}

}  // namespace dw

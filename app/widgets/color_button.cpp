/*
 * Shows the current colour as a swatch with a name and lets the user change it from a menu or a
 * dialog. Both ways end in set_color(), which normalises the text, updates the button and signals
 * a real change.
 */
#include "app/widgets/color_button.h"

#include <QAction>
#include <QColorDialog>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include "engine/base/constants.h"

namespace dw {

namespace {

QString latin(std::string_view text) { return QString::fromLatin1(text.data(), qsizetype(text.size())); }

// A wrapper with exactly three parameters: getColor has a further default argument, which a
// std::function cannot fill in.
QColor run_color_dialog(const QColor& initial, QWidget* parent, const QString& title) {
    return QColorDialog::getColor(initial, parent, title);
}

}  // namespace

QIcon swatch_icon(const QString& color, int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(QStringLiteral("#9aa3af")), 1));
    p.setBrush(QColor(color));
    // Inset by one pixel so the border is not clipped: a size of 16 draws a 14 by 14 square.
    p.drawRoundedRect(QRectF(1, 1, size - 2, size - 2), 3, 3);
    // Painting must end before the pixmap is handed to the icon.
    p.end();
    return QIcon(pm);
}

ColorButton::ColorButton(const QString& color, QWidget* parent) : QToolButton(parent), chooser(run_color_dialog) {
    setObjectName(QStringLiteral("color"));
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setCursor(Qt::PointingHandCursor);
    // The menu arrow sits inside the rounded border, beside the name; the platform puts
    // it on the bottom-right corner, across the border.
    setStyleSheet(
        QStringLiteral("QToolButton#color { padding-right: 20px; }"
                       "QToolButton#color::menu-indicator { subcontrol-origin: padding;"
                       " subcontrol-position: center right; right: 6px; }"));

    auto* menu = new QMenu(this);
    for (const auto& [name, hex] : NAMED_COLORS) {
        const QString value = latin(hex);
        QAction* action = menu->addAction(swatch_icon(value), latin(name));
        connect(action, &QAction::triggered, this, [this, value] { set_color(value, true); });
    }
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("More colors...")), &QAction::triggered, this, [this] { _pick(); });
    setMenu(menu);

    set_color(color);
}

void ColorButton::set_color(const QString& hexv, bool emit_changed) {
    const QString value = hexv.toUpper();
    // Compared before _color is overwritten; afterwards the two would always be equal.
    const bool differs = value != _color;
    _color = value;
    QString name = value;
    // "#ffffff" arrives here as "#FFFFFF", so the exact comparison works; a colour without a name
    // shows its own text.
    for (const auto& [n, hex] : NAMED_COLORS)
        if (latin(hex) == value) {
            name = latin(n);
            break;
        }
    setIcon(swatch_icon(value, 18));
    setText(name);
    // Emitted last, so a slot that calls color() already gets the new value.
    if (emit_changed && differs) emit changed(value);
}

void ColorButton::_pick() {
    const QColor chosen = chooser(QColor(_color), this, QStringLiteral("Choose a color"));
    // A cancelled dialog gives an invalid colour and changes nothing.
    if (chosen.isValid()) set_color(chosen.name().toUpper(), true);
}

}  // namespace dw

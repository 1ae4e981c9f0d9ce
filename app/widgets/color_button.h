// The colour picker of the settings panel: a swatch and the colour's name, a menu of
// the named colours and the system colour dialog.
#pragma once

#include <functional>

#include <QColor>
#include <QIcon>
#include <QString>
#include <QToolButton>

namespace dw {

// A rounded square of `color` (any text QColor takes) with a thin grey border, on a
// transparent `size` x `size` picture.
QIcon swatch_icon(const QString& color, int size = 16);

// Colours travel as "#" and six upper-case hexadecimal digits, the form of
// NAMED_COLORS and of the stamp settings. Any press opens the menu: the 16 named
// colours, then "More colors..." for the colour dialog.
class ColorButton : public QToolButton {
    Q_OBJECT
public:
    // Asks the user for a colour, starting at `initial`; an invalid colour when the
    // user cancels. The default runs the system colour dialog modally.
    using ColorChooser = std::function<QColor(const QColor& initial, QWidget* parent, const QString& title)>;

    explicit ColorButton(const QString& color = QStringLiteral("#FFFFFF"), QWidget* parent = nullptr);

    QString color() const { return _color; }
    // Shows `hexv` (upper-cased, otherwise taken as it is): its NAMED_COLORS name or
    // the colour text, and its swatch. Emits `changed` only when asked to and the
    // colour differs from the one shown before.
    void set_color(const QString& hexv, bool emit_changed = false);
    // "More colors...": the chooser at the current colour; an accepted colour that
    // differs from the current one is taken and signalled.
    void _pick();

    // Replaceable so that tests need not run a modal dialog.
    ColorChooser chooser;

signals:
    // The colour the user chose, upper-cased.
    void changed(const QString& color);

private:
    QString _color;
};

}  // namespace dw

// The number box of the camera-clock correction: whole hours shown as words.
#pragma once

#include <QSpinBox>

namespace dw {

// Shows "No change", "+1 hour", "-2 hours"; takes such words back while they are
// typed and refuses anything else at the keystroke. Range, step, tracking and
// connections are the creator's (-12 to 12 in the Start time card).
class HourShiftBox : public QSpinBox {
    Q_OBJECT
public:
    using QSpinBox::QSpinBox;

    // 0 -> "No change"; else the signed number, " hour", and "s" unless it is 1 or -1.
    QString textFromValue(int value) const override;
    // "" or anything beginning with "no" -> 0; else the signed number at the start
    // ("-3 hours" -> -3; a MINUS SIGN counts as a minus); 0 when there is none.
    // Not limited to the range: the spin box does that itself.
    int valueFromText(const QString& text) const override;
    // Acceptable: a beginning of "no change", or an optional sign, up to two digits and
    // optionally one blank and a beginning of "hours" from its h. Intermediate: "",
    // "+", "-". Everything else is Invalid. Blanks at the ends and letter case do not
    // count; `text` and `pos` are never changed.
    QValidator::State validate(QString& text, int& pos) const override;
};

}  // namespace dw

// The titled cards of the side panels and the "−"/"+" steppers beside number boxes.
//
// Number boxes hide their own arrows: under the application style sheet the platform
// style can let the text field cover an arrow, so that a click meant for it lands in
// the text. The separate buttons look and behave the same everywhere; the wheel, the
// up and down keys and typing keep working on the box itself.
#pragma once

#include <QString>

class QAbstractSpinBox;
class QFrame;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace dw {

// A card: the panel named "card" and its column, to which the caller adds its rows
// after the header (gold mark and "cardTitle" title) and the word-wrapped "hint"
// label, which exists only for a non-empty hint.
struct Card {
    QFrame* frame = nullptr;
    QVBoxLayout* layout = nullptr;
};
Card card(const QString& title, const QString& hint = QString());

// Puts `spin` (a QSpinBox or QDoubleSpinBox not yet in a layout, range and step
// already set) between a "−" and a "+" button and returns that row. Each click, and
// each auto-repeat while a button is held, steps the box by its own step within its
// range; a button is enabled exactly when the box is enabled and not at that end of
// its range. The box gets the fixed locale.
QWidget* with_steppers(QAbstractSpinBox* spin);

// The two buttons that with_steppers put beside `spin` (null when it put none).
struct Steppers {
    QPushButton* minus = nullptr;
    QPushButton* plus = nullptr;
};
Steppers steppers_of(const QAbstractSpinBox* spin);

}  // namespace dw

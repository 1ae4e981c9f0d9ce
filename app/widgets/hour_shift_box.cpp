/*
 * Converts both ways between a whole number of hours and its wording: validate judges the text as
 * it is typed, valueFromText reads the number out of it, and textFromValue writes the full
 * wording.
 */
#include "app/widgets/hour_shift_box.h"

#include <QRegularExpression>

namespace dw {

namespace {

// Digits are ASCII only: a box of hours has no use for other scripts' digits.
const QRegularExpression LEADING_NUMBER(QStringLiteral("^([+-]?[0-9]+)"));
const QRegularExpression TYPED_SHIFT(
    QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]{0,2}( ?h(o(u(rs?)?)?)?)?")));

const QString NO_CHANGE = QStringLiteral("No change");

}  // namespace

QString HourShiftBox::textFromValue(int value) const {
    if (value == 0) return NO_CHANGE;
    // QString::number brings its own minus, so only the plus is added by hand.
    QString text = (value > 0 ? QStringLiteral("+") : QString()) + QString::number(value) + QStringLiteral(" hour");
    if (value != 1 && value != -1) text += QLatin1Char('s');
    return text;
}

int HourShiftBox::valueFromText(const QString& text) const {
    QString t = text.trimmed().toLower();
    // LEADING_NUMBER knows only the ASCII hyphen as a minus.
    t.replace(QChar(0x2212), QLatin1Char('-'));
    if (t.isEmpty() || t.startsWith(QLatin1String("no"))) return 0;
    const QRegularExpressionMatch m = LEADING_NUMBER.match(t);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

QValidator::State HourShiftBox::validate(QString& text, int& pos) const {
    (void)pos;
    const QString t = text.trimmed().toLower();
    // A lone "n" passes as a beginning of "no change"; valueFromText finds no number in it and
    // gives 0.
    const bool allowed = t.isEmpty() || NO_CHANGE.toLower().startsWith(t) || TYPED_SHIFT.match(t).hasMatch();
    if (!allowed) return QValidator::Invalid;
    if (t.isEmpty() || t == QLatin1String("+") || t == QLatin1String("-")) return QValidator::Intermediate;
    return QValidator::Acceptable;
}

}  // namespace dw

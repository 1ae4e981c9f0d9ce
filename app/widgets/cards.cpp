/*
 * Builds the titled cards and puts "−" and "+" buttons around number boxes. A click steps the box
 * itself, and the box's valueChanged signal then leads a StepSync helper to enable or disable the
 * two buttons. That helper is a child of the box, which is also how steppers_of() finds the
 * buttons again later.
 */
#include "app/widgets/cards.h"

#include <QDoubleSpinBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/widgets/fixed_locale.h"
#include "app/window/theme.h"

namespace dw {

namespace {

// Keeps the stepper buttons of one box in step with its value and enabled state; a
// child of the box, so it lives exactly as long as the box.
class StepSync : public QObject {
public:
    // Listens to the value and the enabled state, not to the range, so the range has to be set
    // before this is made. The last call gives the buttons their first state.
    StepSync(QAbstractSpinBox* spin, QPushButton* minus, QPushButton* plus)
        : QObject(spin), _spin(spin), _minus(minus), _plus(plus) {
        spin->installEventFilter(this);
        if (auto* s = qobject_cast<QSpinBox*>(spin))
            connect(s, &QSpinBox::valueChanged, this, [this] { sync(); });
        else if (auto* d = qobject_cast<QDoubleSpinBox*>(spin))
            connect(d, &QDoubleSpinBox::valueChanged, this, [this] { sync(); });
        sync();
    }

    void sync() {
        // The buttons belong to the row and may be deleted before the box; the guarded pointers
        // are null from then on.
        if (!_minus || !_plus) return;
        const bool on = _spin->isEnabled();
        bool above_min = false, below_max = false;
        if (auto* s = qobject_cast<QSpinBox*>(_spin)) {
            above_min = s->value() > s->minimum();
            below_max = s->value() < s->maximum();
        } else if (auto* d = qobject_cast<QDoubleSpinBox*>(_spin)) {
            above_min = d->value() > d->minimum();
            below_max = d->value() < d->maximum();
        }
        // With a range of 1 to 10 and the value 10, "−" is enabled and "+" is not. A box of
        // neither known type leaves both buttons disabled.
        _minus->setEnabled(on && above_min);
        _plus->setEnabled(on && below_max);
    }

    bool eventFilter(QObject* obj, QEvent* ev) override {
        if (ev->type() == QEvent::EnabledChange) sync();
        // The event is only observed: the base class returns false, so the box still receives it.
        return QObject::eventFilter(obj, ev);
    }

    QAbstractSpinBox* _spin;
    QPointer<QPushButton> _minus;
    QPointer<QPushButton> _plus;
};

// Looks at direct children only. StepSync has no Q_OBJECT, so dynamic_cast is needed to recognise
// it.
StepSync* step_sync_of(const QAbstractSpinBox* spin) {
    for (QObject* child : spin->children())
        if (auto* sync = dynamic_cast<StepSync*>(child)) return sync;
    return nullptr;
}

QPushButton* step_button(const QString& text, const QString& tip, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QStringLiteral("step"));
    b->setAutoRepeat(true);
    // A held button starts repeating after 400 ms and then clicks every 70 ms, about 14 steps a
    // second.
    b->setAutoRepeatDelay(400);
    b->setAutoRepeatInterval(70);
    b->setFocusPolicy(Qt::NoFocus);  // typing in the box keeps its focus
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    return b;
}

}  // namespace

Card card(const QString& title, const QString& hint) {
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("card"));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(14, 12, 14, 14);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* mark = new QLabel(frame);
    mark->setFixedSize(4, 16);
    mark->setStyleSheet(QStringLiteral("background:") + QString::fromLatin1(GOLD.data(), qsizetype(GOLD.size())) +
                        QStringLiteral(";border-radius:2px;"));
    auto* label = new QLabel(title, frame);
    label->setObjectName(QStringLiteral("cardTitle"));
    header->addWidget(mark);
    header->addWidget(label);
    header->addStretch(1);
    column->addLayout(header);

    if (!hint.isEmpty()) {
        auto* h = new QLabel(hint, frame);
        h->setObjectName(QStringLiteral("hint"));
        h->setWordWrap(true);
        column->addWidget(h);
    }
    // The frame has no parent yet, so the caller must place it; it owns the column and the labels.
    return {frame, column};
}

QWidget* with_steppers(QAbstractSpinBox* spin) {
    spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    spin->setLocale(fixed_locale());

    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    QPushButton* minus = step_button(QString(QChar(0x2212)), QStringLiteral("Less"), row);
    QPushButton* plus = step_button(QStringLiteral("+"), QStringLiteral("More"), row);
    QObject::connect(minus, &QPushButton::clicked, spin, &QAbstractSpinBox::stepDown);
    QObject::connect(plus, &QPushButton::clicked, spin, &QAbstractSpinBox::stepUp);

    layout->addWidget(minus);
    // Adding the box makes it a child of the row, so deleting the row deletes the box. Only the
    // box stretches with spare width.
    layout->addWidget(spin, 1);
    layout->addWidget(plus);
    // No pointer is kept here because the box owns the helper.
    new StepSync(spin, minus, plus);
    return row;
}

Steppers steppers_of(const QAbstractSpinBox* spin) {
    const StepSync* sync = step_sync_of(spin);
    if (!sync) return {};
    return {sync->_minus.data(), sync->_plus.data()};
}

}  // namespace dw

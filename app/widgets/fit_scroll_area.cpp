#include "app/widgets/fit_scroll_area.h"

#include <algorithm>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>

namespace dw {

FitScrollArea::FitScrollArea(QWidget* parent) : QScrollArea(parent) {}

void FitScrollArea::setMinimumWidth(int width) {
    _base_min = width;
    QScrollArea::setMinimumWidth(std::max(width, _need()));
}

void FitScrollArea::setWidget(QWidget* widget) {
    QScrollArea::setWidget(widget);
    widget->installEventFilter(this);
    _watched = widget;
    updateGeometry();
}

int FitScrollArea::_need() const {
    const QWidget* content = widget();
    if (!content) return 0;
    return content->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width() + 2 * frameWidth();
}

QSize FitScrollArea::minimumSizeHint() const {
    QSize hint = QScrollArea::minimumSizeHint();
    hint.setWidth(std::max({hint.width(), _need(), _base_min}));
    return hint;
}

bool FitScrollArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _watched && event->type() == QEvent::LayoutRequest) {
        const int need = std::max(_base_min, _need());
        // Written only when it changes, so a steady layout causes no further geometry work.
        if (need != minimumWidth()) QScrollArea::setMinimumWidth(need);
        updateGeometry();
    }
    return QScrollArea::eventFilter(watched, event);
}

QHBoxLayout* labeled(const QString& label, QWidget* w) {
    auto* row = new QHBoxLayout;
    auto* caption = new QLabel(label);
    caption->setMinimumWidth(78);
    caption->setStyleSheet(QStringLiteral("color:#4a576b;"));
    row->addWidget(caption, 0);
    // A control that cannot grow (a tool button) starts right after the caption, like
    // the controls of the rows around it, instead of leaving the caption to take the room.
    const bool grows = w->sizePolicy().horizontalPolicy() & QSizePolicy::GrowFlag;
    row->addWidget(w, 1, grows ? Qt::Alignment() : Qt::AlignLeft);
    return row;
}

}  // namespace dw

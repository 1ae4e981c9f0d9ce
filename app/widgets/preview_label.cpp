/*
 * Sends a new picture and a change of the label's size through the same scaling step.
 */
#include "app/widgets/preview_label.h"

namespace dw {

PreviewLabel::PreviewLabel(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    setMinimumSize(320, 200);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

void PreviewLabel::set_image(const QPixmap& pm) {
    _pm = pm;
    _rescale();
}

void PreviewLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    _rescale();
}

void PreviewLabel::_rescale() {
    if (_pm.isNull()) return;
    // At the minimum size of 320 x 200 the target is 304 x 184.
    setPixmap(_pm.scaled(width() - 16, height() - 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace dw

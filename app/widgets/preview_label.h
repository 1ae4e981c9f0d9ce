// The preview frame in the middle of the window, scaled to the room it is given.
#pragma once

#include <QLabel>
#include <QPixmap>

namespace dw {

// Keeps the full-size picture and shows it scaled to fit (16 px smaller than the
// label each way, aspect kept, smooth, small pictures enlarged); every scaling starts
// from the full-size picture, so resizing never degrades it. Its size comes from the
// layout (ignored size policy, at least 320 x 200), so a large frame never grows the
// window.
class PreviewLabel : public QLabel {
    Q_OBJECT
public:
    explicit PreviewLabel(QWidget* parent = nullptr);

    // Keeps `pm` and shows it scaled. A null picture is "no picture": the label then
    // keeps showing what it shows (callers replace it with a text or another page).
    void set_image(const QPixmap& pm = QPixmap());
    const QPixmap& image() const { return _pm; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _rescale();
    QPixmap _pm;
};

}  // namespace dw

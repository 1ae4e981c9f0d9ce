// The vertical scroll area of the side panels, and the caption-and-control rows of
// the settings panel.
#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QString>

class QHBoxLayout;

namespace dw {

// Scrolls up and down only and is never narrower than its content: a plain area with
// the horizontal bar off would cut the right edge of content that needs more width
// than the pane has (the "+" stepper at the end of a row). Its minimum width is
// max(base, content minimum width + vertical bar width + 2 x frame width), the bar's
// width counted even while it is hidden, kept up to date at every layout request of
// the content. Keep the area typed as FitScrollArea: setMinimumWidth and setWidget
// are this class's own, not virtual.
class FitScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit FitScrollArea(QWidget* parent = nullptr);

    // The base minimum width; the applied minimum is never below it.
    void setMinimumWidth(int width);
    // Installs the content and watches its layout requests.
    void setWidget(QWidget* widget);

    QSize minimumSizeHint() const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The width the content needs uncut; 0 without content.
    int _need() const;

private:
    QPointer<QWidget> _watched;
    int _base_min = 0;
};

// A row: a grey caption at least 78 px wide, then `w` taking the rest of the width (a
// control of fixed width sits at the start of that room).
QHBoxLayout* labeled(const QString& label, QWidget* w);

}  // namespace dw

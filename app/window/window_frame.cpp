// The window's frame: the three panes in a splitter, the centre with the preview and
// the empty page, and the footer.
#include <QCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "app/shell/qt_text.h"
#include "app/widgets/fit_scroll_area.h"
#include "app/widgets/preview_label.h"
#include "app/window/main_window.h"
#include "app/window/theme.h"
#include "engine/base/constants.h"

namespace dw {

namespace {

// Two blanks, a middle dot, two blanks.
const QString DOT_GAP = QStringLiteral("  ") + QChar(0x00B7) + QStringLiteral("  ");

}  // namespace

// Each constant is escaped on its own, so that a "&" or "<" in it shows as a character instead of
// being read as markup. Only the host part of APP_ORG_URL is shown, without scheme or path.
QString credit_line_html() {
    const QString domain = QUrl(utf8(APP_ORG_URL)).host();
    // Rich text keeps runs of blanks only as non-breaking ones.
    QString gap = DOT_GAP;
    // DOT_GAP holds two pairs of blanks, so this puts two entities on each side of the dot. The
    // result must not be escaped afterwards, or "&nbsp;" would show as text.
    gap.replace(QLatin1String("  "), QLatin1String("&nbsp;&nbsp;"));
    return utf8(APP_NAME).toHtmlEscaped() + QStringLiteral(" by ") + utf8(APP_ORG).toHtmlEscaped() + gap +
           domain.toHtmlEscaped();
}

// Sets the frame's member pointers, partly here and partly in the _build_ methods, so it has to
// run before any code that uses them. The centre and the footer come back without a parent; adding
// them to the splitter or the layout puts them in Qt's parent tree, which deletes them with the
// window.
void MainWindow::_build() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    setCentralWidget(central);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    splitter = new QSplitter(Qt::Horizontal);
    splitter->setHandleWidth(10);
    // A handle dragged to its end stops at the pane's minimum size instead of hiding the pane.
    splitter->setChildrenCollapsible(false);
    left_panel = _build_left();
    splitter->addWidget(left_panel);
    splitter->addWidget(_build_center());
    right_panel = _build_right();
    splitter->addWidget(right_panel);
    // Only the centre has a stretch factor, so width gained by enlarging the window goes to the
    // preview and the side panes keep theirs.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setStretchFactor(2, 0);
    // The widths add up to 1360; when the splitter is wider or narrower, QSplitter shares out the
    // difference by their relative weight.
    splitter->setSizes({300, 640, 420});

    auto* body = new QWidget;
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(14, 14, 14, 10);
    body_layout->addWidget(splitter);
    // The body takes all spare height. The footer is added to the outer column, not to the body,
    // so the body's margins do not inset it and it spans the window's full width.
    column->addWidget(body, 1);
    column->addWidget(_build_footer());
}

QWidget* MainWindow::_build_center() {
    auto* panel = new QWidget;
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("preview"));
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(8, 8, 8, 8);
    stack = new QStackedWidget;
    empty = _build_empty();
    preview = new PreviewLabel;
    preview->setStyleSheet(QStringLiteral("color:#c9d3e3;"));
    // The first page added to a QStackedWidget becomes the current one, so the empty page shows
    // until other code switches to the preview.
    stack->addWidget(empty);
    stack->addWidget(preview);
    inner->addWidget(stack);
    column->addWidget(frame, 1);

    auto* scrub = new QHBoxLayout;
    scrub->addWidget(new QLabel(QStringLiteral("Preview at")));
    slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 1000);
    scrub->addWidget(slider, 1);
    time_lbl = new QLabel(QStringLiteral("0:00 / 0:00"));
    // The fixed minimum keeps the slider from changing length as the time text grows or shrinks
    // within it.
    time_lbl->setMinimumWidth(110);
    time_lbl->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    scrub->addWidget(time_lbl);
    column->addLayout(scrub);

    stamp_now = new QLabel;
    stamp_now->setObjectName(QStringLiteral("stampNow"));
    column->addWidget(stamp_now);
    pv_note = new QLabel(QStringLiteral("The preview is drawn exactly as the finished stamped copy will look."));
    pv_note->setObjectName(QStringLiteral("hint"));
    column->addWidget(pv_note);

    // Connected last, when the widgets of the centre exist. valueChanged also fires when code
    // moves the slider, so a caller that does not want _on_scrub to run must block the slider's
    // signals.
    connect(slider, &QSlider::valueChanged, this, &MainWindow::_on_scrub);
    return panel;
}

QWidget* MainWindow::_build_empty() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    // Centred up and down; across, each line takes the page's width and centres its
    // text, so the formats line wraps only when the page is narrower than the line.
    column->setAlignment(Qt::AlignVCenter);

    auto* drop = new QLabel(QStringLiteral("Drop videos or photos here"));
    drop->setStyleSheet(QStringLiteral("color:#ffffff;font-size:22px;font-weight:700;"));
    drop->setAlignment(Qt::AlignCenter);
    column->addWidget(drop);

    auto* formats =
        new QLabel(QStringLiteral("MP4, MOV, AVI, MKV, WMV, MTS, VOB and more") + DOT_GAP +
                   QStringLiteral("photos: JPG, PNG, HEIC, TIFF") + DOT_GAP + QStringLiteral("no size limit"));
    formats->setStyleSheet(QStringLiteral("color:") + utf8(GOLD2) + QStringLiteral(";font-size:12.5px;"));
    formats->setAlignment(Qt::AlignCenter);
    // Wraps rather than holding the centre at the line's full width, which would
    // push the window past a 1280-pixel screen.
    formats->setWordWrap(true);
    column->addWidget(formats);
    column->addSpacing(14);

    auto* add = new QPushButton(QStringLiteral("Add Videos"));
    add->setObjectName(QStringLiteral("primary"));
    add->setCursor(Qt::PointingHandCursor);
    // The equal stretches on both sides keep the button at its natural width in the middle; added
    // straight to the column it would be drawn across the whole page.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(add);
    row->addStretch(1);
    column->addLayout(row);
    column->addSpacing(26);

    auto* credit = new QLabel(credit_line_html());
    // Set explicitly because the line holds entities but no tags: Qt's automatic detection would
    // take it for plain text and show "&nbsp;" literally.
    credit->setTextFormat(Qt::RichText);
    credit->setStyleSheet(QStringLiteral("color:#9fb0c8;font-size:11.5px;"));
    credit->setAlignment(Qt::AlignCenter);
    column->addWidget(credit);

    // The lambda drops the checked flag that clicked carries, so _add_files runs with its own
    // defaults.
    connect(add, &QPushButton::clicked, this, [this] { _add_files(); });
    return page;
}

QWidget* MainWindow::_build_footer() {
    auto* footer = new QFrame;
    footer->setObjectName(QStringLiteral("footer"));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(18, 12, 18, 12);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    status = new QLabel(QStringLiteral("Ready."));
    status->setStyleSheet(QStringLiteral("color:") + utf8(NAVY) + QStringLiteral(";font-weight:600;"));
    column->addWidget(status);
    bar = new QProgressBar;
    // QProgressBar takes whole numbers only, so a fraction from 0 to 1 has to be scaled to this
    // range: 0.375 would be 375.
    bar->setRange(0, 1000);
    bar->setValue(0);
    bar->setFixedHeight(12);
    column->addWidget(bar);
    eta = new QLabel;
    eta->setObjectName(QStringLiteral("hint"));
    column->addWidget(eta);
    row->addLayout(column, 1);
    row->addSpacing(16);

    btn_open = new QPushButton(QStringLiteral("Open Folder"));
    // An explicitly hidden widget stays hidden when the window is shown, and the row reserves no
    // room for it.
    btn_open->hide();
    row->addWidget(btn_open);
    btn_cancel = new QPushButton(QStringLiteral("Cancel"));
    btn_cancel->setObjectName(QStringLiteral("danger"));
    row->addWidget(btn_cancel);
    btn_go = new QPushButton(QStringLiteral("Stamp Video"));
    btn_go->setObjectName(QStringLiteral("primary"));
    btn_go->setCursor(Qt::PointingHandCursor);
    row->addWidget(btn_go);

    connect(btn_open, &QPushButton::clicked, this, [this] { _open_out(); });
    connect(btn_cancel, &QPushButton::clicked, this, [this] { _cancel(); });
    connect(btn_go, &QPushButton::clicked, this, [this] { _start(); });
    return footer;
}

}  // namespace dw

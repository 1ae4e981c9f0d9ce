// The right pane: the "Save", "What to show", "Look" and "Position" cards with every
// control of the stamp's layout and of where the copies go. The controls are filled
// from the engine's display tables here and set to the stored settings by the binding.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/shell/qt_text.h"
#include "app/widgets/cards.h"
#include "app/widgets/color_button.h"
#include "app/widgets/fit_scroll_area.h"
#include "app/widgets/position_grid.h"
#include "app/window/main_window.h"
#include "engine/base/constants.h"
#include "engine/stamp/fonts.h"

namespace dw {

namespace {

// The object name is what the QLabel#hint rule of the application style sheet matches; renaming it
// would lose the small grey look.
QLabel* hint_label(const QString& text, bool wrap) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("hint"));
    label->setWordWrap(wrap);
    return label;
}

// A container whose horizontal row (no margins) holds `widgets`, the last one or the
// trailing stretch taking the room left.
QWidget* row_of(std::initializer_list<QWidget*> widgets, bool last_stretches) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    qsizetype i = 0;
    for (QWidget* w : widgets) {
        // `i` is raised before the comparison, so it equals the list's size exactly at the last
        // widget. For two widgets with last_stretches set, the stretch factors are 0 and 1.
        const bool last = ++i == qsizetype(widgets.size());
        row->addWidget(w, last && last_stretches ? 1 : 0);
    }
    if (!last_stretches) row->addStretch(1);
    return box;
}

}  // namespace

// Keeps the order of available_fonts(). The first family matters, because select_by_data falls
// back to it when a stored font is not on offer.
QStringList offered_font_families() {
    QStringList families;
    for (const std::string& family : available_fonts()) families << QString::fromStdString(family);
    return families;
}

// Creates the controls, fills the lists and connects the signals at the end, so filling a box
// cannot reach _changed. It has to run before _apply_settings or collect(), which use these
// controls without a null check.
FitScrollArea* MainWindow::_build_right() {
    auto* panel = new FitScrollArea;
    // The inner widget follows the width of the view, which suits a panel whose horizontal scroll
    // bar is switched off.
    panel->setWidgetResizable(true);
    panel->setMinimumWidth(400);
    panel->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* inner = new QWidget;
    inner->setObjectName(QStringLiteral("rightInner"));
    // The selector limits the transparent background to this one widget; a bare declaration would
    // pass down to the controls inside it.
    inner->setStyleSheet(QStringLiteral("#rightInner { background: transparent; }"));
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 6, 0);
    column->setSpacing(10);

    // ---- Save ----
    const Card save = card(QStringLiteral("Save"));
    // No control offers these: every record the window stores carries them.
    _opt_deint = QStringLiteral("auto");
    _opt_encoder = QStringLiteral("auto");
    _opt_report = false;
    rb_same = new QRadioButton(QStringLiteral("Same folder as each video"));
    rb_folder = new QRadioButton(QStringLiteral("This folder:"));
    ed_folder = new QLineEdit;
    // The folder cannot be typed in. No signal of this field is connected here, so setting its
    // text does not by itself store a record.
    ed_folder->setReadOnly(true);
    btn_browse = new QPushButton(QStringLiteral("Browse..."));
    connect(btn_browse, &QPushButton::clicked, this, [this] { _browse_out(); });
    // In an exclusive group, checking one button unchecks the other, so the toggled signal of
    // rb_same alone reports a switch in either direction.
    auto* destinations = new QButtonGroup(this);
    destinations->setExclusive(true);
    destinations->addButton(rb_same);
    destinations->addButton(rb_folder);
    save.layout->addWidget(rb_same);
    auto* folder_row = new QHBoxLayout;
    folder_row->addWidget(rb_folder);
    folder_row->addWidget(ed_folder, 1);
    folder_row->addWidget(btn_browse);
    save.layout->addLayout(folder_row);
    QLabel* name_hint =
        hint_label(QStringLiteral("Saved as <i>name</i>_stamped.mp4 - an existing file is never replaced."), true);
    // Makes the label render the italic tags around the word name instead of relying on Qt to
    // detect them.
    name_hint->setTextFormat(Qt::RichText);
    save.layout->addWidget(name_hint);
    lbl_encoder = hint_label(QStringLiteral("Checking encoders..."), false);
    save.layout->addWidget(lbl_encoder);
    column->addWidget(save.frame);

    // ---- What to show (time first: the stamp's time line is above its date line) ----
    const Card show = card(QStringLiteral("What to show"));
    // Each item shows the label and carries the key as its data. Settings are saved and found
    // again by key, so a label can be reworded without losing a stored choice, while a changed key
    // falls back to the first item.
    cb_time = new QComboBox;
    for (const FormatEntry& f : TIME_FORMATS)
        cb_time->addItem(QString::fromStdString(f.label), QString::fromStdString(f.key));
    cb_date = new QComboBox;
    for (const FormatEntry& f : DATE_FORMATS)
        cb_date->addItem(QString::fromStdString(f.label), QString::fromStdString(f.key));
    show.layout->addLayout(labeled(QStringLiteral("Time"), cb_time));
    show.layout->addLayout(labeled(QStringLiteral("Date"), cb_date));
    show.layout->addWidget(hint_label(QStringLiteral("The time is on the top line and the date below it."), false));
    column->addWidget(show.frame);

    // ---- Look ----
    const Card look = card(QStringLiteral("Look"));
    cb_font = new QComboBox;
    // The family name serves as both text and data, so the stored font is the name shown.
    for (const QString& family : offered_font_families()) cb_font->addItem(family, family);
    cb_style = new QComboBox;
    for (std::string_view style : STYLES) cb_style->addItem(utf8(style), utf8(style));
    chk_auto = new QCheckBox(QStringLiteral("Auto"));
    chk_auto->setToolTip(QStringLiteral("Scale the text to the video's size"));
    sp_size = new QSpinBox;
    // The lower limit of 10 keeps 0, the value for automatic size, out of the box; only chk_auto
    // can produce it. The range also clamps what _apply_settings passes in.
    sp_size->setRange(10, 300);
    sp_size->setSingleStep(1);
    sp_size->setSuffix(QStringLiteral(" px"));
    // The colours given here and for the outline last only until _apply_settings sets the stored
    // ones.
    btn_color = new ColorButton(QStringLiteral("#FFFFFF"));
    chk_outline = new QCheckBox(QStringLiteral("Outline"));
    btn_outline_color = new ColorButton(QStringLiteral("#000000"));
    chk_shadow = new QCheckBox(QStringLiteral("Shadow"));
    look.layout->addLayout(labeled(QStringLiteral("Font"), cb_font));
    look.layout->addLayout(labeled(QStringLiteral("Style"), cb_style));
    look.layout->addLayout(labeled(QStringLiteral("Size"), row_of({chk_auto, with_steppers(sp_size)}, true)));
    look.layout->addLayout(labeled(QStringLiteral("Text color"), btn_color));
    QWidget* readability = row_of({chk_outline, btn_outline_color, chk_shadow}, false);
    readability->setToolTip(QStringLiteral("Keeps the text readable over light footage, with no background box."));
    look.layout->addLayout(labeled(QStringLiteral("Readability"), readability));
    column->addWidget(look.frame);

    // ---- Position ----
    const Card position = card(QStringLiteral("Position"));
    pos_grid = new PositionGrid;
    sp_mx = new QSpinBox;
    sp_my = new QSpinBox;
    for (QSpinBox* margin : {sp_mx, sp_my}) {
        // This range bounds loaded margins too, since QSpinBox clamps in setValue.
        margin->setRange(0, 2000);
        margin->setSingleStep(1);
        margin->setSuffix(QStringLiteral(" px"));
    }
    auto* grid_row = new QHBoxLayout;
    grid_row->addWidget(pos_grid);
    grid_row->addSpacing(8);
    auto* margins = new QGridLayout;
    margins->setHorizontalSpacing(6);
    margins->addWidget(new QLabel(QStringLiteral("Margin X")), 0, 0);
    margins->addWidget(with_steppers(sp_mx), 0, 1);
    margins->addWidget(new QLabel(QStringLiteral("Margin Y")), 1, 0);
    margins->addWidget(with_steppers(sp_my), 1, 1);
    grid_row->addLayout(margins, 1);
    position.layout->addLayout(grid_row);

    lbl_pos_hint = hint_label(QStringLiteral("The stamp is set to move. Click a square to fix it in that spot."), true);
    // Hidden until _sync_enabled finds a motion other than "fixed".
    lbl_pos_hint->hide();
    position.layout->addWidget(lbl_pos_hint);

    cb_motion = new QComboBox;
    // The table holds the key first, while addItem takes the visible text first. The keys "fixed"
    // and "random" are compared literally in the settings binding and must stay the same there.
    for (const auto& [key, label] : MOTIONS) cb_motion->addItem(utf8(label), utf8(key));
    position.layout->addLayout(labeled(QStringLiteral("Movement"), cb_motion));

    // A first text only: _sync_enabled replaces it with "Interval", "Jump every" or "Cross in".
    // The minimum width keeps the box beside it from shifting as long as the text fits.
    lbl_interval = new QLabel(QStringLiteral("Every"));
    lbl_interval->setMinimumWidth(78);
    lbl_interval->setStyleSheet(QStringLiteral("color:#4a576b;"));
    sp_interval = new QDoubleSpinBox;
    // Together with the single decimal below, this shapes loaded values: 0.2 is raised to 0.5, and
    // 7.26 is rounded to 7.3.
    sp_interval->setRange(0.5, 600.0);
    sp_interval->setSingleStep(1.0);
    sp_interval->setDecimals(1);
    sp_interval->setSuffix(QStringLiteral(" seconds"));
    auto* interval_row = new QHBoxLayout;
    interval_row->addWidget(lbl_interval, 0);
    interval_row->addWidget(with_steppers(sp_interval), 1);
    position.layout->addLayout(interval_row);
    column->addWidget(position.frame);

    // Takes up the spare height, so the cards stay at the top at their natural size.
    column->addStretch(1);
    // QScrollArea needs the widget's layout in place before this call, and it takes ownership of
    // the widget.
    panel->setWidget(inner);

    // Connected last, in this order: for chk_auto the size handler runs before the
    // change handler.
    for (QComboBox* box : {cb_date, cb_time, cb_font, cb_style, cb_motion})
        connect(box, &QComboBox::currentIndexChanged, this, [this] { _changed(); });
    for (QSpinBox* box : {sp_size, sp_mx, sp_my}) connect(box, &QSpinBox::valueChanged, this, [this] { _changed(); });
    connect(sp_interval, &QDoubleSpinBox::valueChanged, this, [this] { _changed(); });
    // Qt calls slots in the order they were connected. Switching Auto off first puts the computed
    // size into sp_size, then _changed collects it. In the reverse order the old size would be
    // stored, and the guarded setValue would not trigger another save.
    connect(chk_auto, &QCheckBox::toggled, this, &MainWindow::_auto_size_toggled);
    // rb_folder is left out because its group toggles rb_same with it; connecting both would store
    // the record twice for one click.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{chk_auto, chk_outline, chk_shadow, rb_same})
        connect(b, &QAbstractButton::toggled, this, [this] { _changed(); });
    for (ColorButton* b : {btn_color, btn_outline_color})
        connect(b, &ColorButton::changed, this, [this] { _changed(); });
    connect(pos_grid, &PositionGrid::changed, this, [this] { _changed(); });
    // A pick is handled apart from a change of position: while the stamp moves, it also has to
    // switch cb_motion to "fixed".
    connect(pos_grid, &PositionGrid::picked, this, &MainWindow::_on_pos_picked);
    return panel;
}

}  // namespace dw

// The left pane: the "Videos" card (the file list and its commands) and the
// "Start time" card of the selected entry. Only widgets here; the file list and the
// Start time card give them their behaviour.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "app/widgets/cards.h"
#include "app/widgets/fit_scroll_area.h"
#include "app/widgets/hour_shift_box.h"
#include "app/widgets/time_texts.h"
#include "app/window/file_list_detail.h"
#include "app/window/main_window.h"

namespace dw {

namespace {

// The row is returned without a parent; addLayout at the call gives it an owner.
QHBoxLayout* button_row(QPushButton* first, QPushButton* second) {
    auto* row = new QHBoxLayout;
    row->addWidget(first);
    row->addWidget(second);
    return row;
}

}  // namespace

// Builds the pane from the inside out: the cards go into a column on `inner`, `inner` into the
// scroll area, and the signals are connected last. The area is returned without a parent, so the
// caller has to place it. Widgets that other methods need are kept in members; the rest are
// reached only through their Qt parents.
FitScrollArea* MainWindow::_build_left() {
    auto* panel = new FitScrollArea;
    // Lets `inner` follow the size of the pane; otherwise it would keep its own size and the
    // stretch given to the file list would have no effect.
    panel->setWidgetResizable(true);
    // Sets only the base. If the content needs 300 px, with a 14 px bar and a 1 px frame, the
    // applied minimum is max(270, 300 + 14 + 2) = 316.
    panel->setMinimumWidth(270);
    panel->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* inner = new QWidget;
    inner->setObjectName(QStringLiteral("leftInner"));
    // The selector names `inner` alone; a rule without it would pass down to the widgets inside
    // the cards.
    inner->setStyleSheet(QStringLiteral("#leftInner { background: transparent; }"));
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 6, 0);
    column->setSpacing(10);

    // ---- Videos ----
    const Card videos =
        card(QStringLiteral("Videos"), QStringLiteral("Add files or a whole folder - or drag them onto this window."));
    list = new QListWidget;
    // setItemDelegate takes no ownership, so the list is handed over as the delegate's parent.
    list->setItemDelegate(detail::make_status_row_delegate(list));
    list->setWordWrap(true);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // In a low window the list shrinks to this height and no further; then the whole pane scrolls.
    list->setMinimumHeight(180);
    videos.layout->addWidget(list, 1);
    btn_add = new QPushButton(QStringLiteral("Add Videos"));
    btn_folder = new QPushButton(QStringLiteral("Add Folder"));
    btn_remove = new QPushButton(QStringLiteral("Remove"));
    btn_clear = new QPushButton(QStringLiteral("Clear List"));
    videos.layout->addLayout(button_row(btn_add, btn_folder));
    videos.layout->addLayout(button_row(btn_remove, btn_clear));
    // Stretch 1 here against 0 for the Start time card: spare height goes to the file list.
    column->addWidget(videos.frame, 1);

    // ---- Start time ----
    const Card start =
        card(QStringLiteral("Start time"), QStringLiteral("Where the clock starts for the selected video."));
    rb_video = new QRadioButton(QStringLiteral("From the video"));
    // The doubled ampersand shows as one; a single one would mark a keyboard shortcut.
    rb_custom = new QRadioButton(QStringLiteral("Custom date && time"));
    auto* modes = new QButtonGroup(this);
    modes->setExclusive(true);
    modes->addButton(rb_video);
    modes->addButton(rb_custom);
    rb_video->setChecked(true);
    start.layout->addWidget(rb_video);
    start.layout->addWidget(rb_custom);

    dt_edit = new QDateTimeEdit;
    dt_edit->setCalendarPopup(true);  // first, so that the pop-up gets the editor's fixed locale too
    make_wallclock_editor(dt_edit);
    // With AP the hour counts to 12: 15:04:05 shows as 3:04:05 PM.
    dt_edit->setDisplayFormat(QStringLiteral("MM/dd/yyyy  h:mm:ss AP"));
    start.layout->addWidget(dt_edit);

    zone_lbl = new QLabel;
    zone_lbl->setObjectName(QStringLiteral("zoneInfo"));
    zone_lbl->setWordWrap(true);
    zone_lbl->setToolTip(QStringLiteral("The date/time above is read in this time zone"));
    start.layout->addWidget(zone_lbl);

    cb_fold = new QComboBox;
    cb_fold->setToolTip(QStringLiteral("This time happens twice on the night the clocks go back - pick which one"));
    // A hidden widget takes no room in the layout, so the card closes up around it.
    cb_fold->hide();
    start.layout->addWidget(cb_fold);

    start_label = new QLabel(QStringLiteral("Add a video or photo to see its start time."));
    start_label->setObjectName(QStringLiteral("startInfo"));
    start_label->setWordWrap(true);
    // Text set here is read as markup, so a file name or other outside text must be escaped before
    // it goes in.
    start_label->setTextFormat(Qt::RichText);
    start.layout->addWidget(start_label);

    // A widget rather than a bare layout, so that one call hides or shows the label, box and
    // button together.
    fps_row = new QWidget;
    auto* fps_layout = new QHBoxLayout(fps_row);
    fps_layout->setContentsMargins(0, 0, 0, 0);
    lbl_fps = new QLabel(QStringLiteral("Frame rate:"));
    lbl_fps->setWordWrap(true);
    fps_layout->addWidget(lbl_fps, 1);
    sp_fps = new QDoubleSpinBox;
    sp_fps->setRange(1.0, 240.0);
    // Three decimals keep rates such as 23.976 whole.
    sp_fps->setDecimals(3);
    sp_fps->setSuffix(QStringLiteral(" fps"));
    sp_fps->setToolTip(
        QStringLiteral("Raw camera streams (.264, .h265, .mjpeg ...) hold no timestamps: set the\n"
                       "frame rate the camera recorded at (e.g. 25, 30, 29.97, 15)."));
    // with_steppers returns what goes into the layout; sp_fps still points to the box itself,
    // which holds the value.
    fps_layout->addWidget(with_steppers(sp_fps));
    btn_fps = new QPushButton(QStringLiteral("Apply"));
    fps_layout->addWidget(btn_fps);
    fps_row->hide();
    start.layout->addWidget(fps_row);

    shift_row = new QWidget;
    auto* shift_layout = new QVBoxLayout(shift_row);
    shift_layout->setContentsMargins(0, 0, 0, 0);
    shift_layout->setSpacing(4);
    shift_layout->addWidget(new QLabel(QStringLiteral("Camera clock was off:")));
    sp_shift = new HourShiftBox;
    sp_shift->setRange(-12, 12);
    sp_shift->setValue(0);
    // Holds valueChanged back until Enter, a step or loss of focus. With tracking on, typing "-12"
    // would first report -1 and apply that correction.
    sp_shift->setKeyboardTracking(false);
    sp_shift->setToolTip(
        QStringLiteral("Moves the time read from the video by whole hours - e.g. +1 when the\n"
                       "camera's clock was an hour behind, -1 when it was an hour ahead.\n"
                       "The correction is written in the report."));
    shift_layout->addWidget(with_steppers(sp_shift));
    start.layout->addWidget(shift_row);

    chk_shift_all = new QCheckBox(QStringLiteral("Use this for all videos"));
    chk_shift_all->setToolTip(
        QStringLiteral("Ticked: every video in the list - and videos you add later - gets this\n"
                       "correction, and changing it changes them all.\n"
                       "Unticked: the correction applies to the selected video only."));
    start.layout->addWidget(chk_shift_all);

    btn_custom_all = new QPushButton(QStringLiteral("Use this time for all videos"));
    btn_custom_all->setObjectName(QStringLiteral("link"));
    start.layout->addWidget(btn_custom_all);
    column->addWidget(start.frame, 0);

    // Called once the layout is on `inner`, as QScrollArea expects; the area then owns `inner` and
    // everything in it.
    panel->setWidget(inner);

    // Every initial value is in place: connecting now runs no slot.
    connect(list, &QListWidget::currentRowChanged, this, &MainWindow::_on_select);
    // The lambdas drop the checked flag that `clicked` carries, so it cannot end up in a parameter
    // of the called method.
    connect(btn_add, &QPushButton::clicked, this, [this] { _add_files(); });
    connect(btn_folder, &QPushButton::clicked, this, [this] { _add_folder(); });
    connect(btn_remove, &QPushButton::clicked, this, [this] { _remove_selected(); });
    connect(btn_clear, &QPushButton::clicked, this, [this] { _clear(); });
    // The group is exclusive, so choosing either button toggles rb_video; this one connection sees
    // both directions.
    connect(rb_video, &QRadioButton::toggled, this, &MainWindow::_on_start_mode);
    // Also fires when code sets the value, not only when the user does, so filling the editor runs
    // the slot.
    connect(dt_edit, &QDateTimeEdit::dateTimeChanged, this, &MainWindow::_on_custom_dt);
    // Fires during filling too: the first item added to an empty box moves the index from -1 to 0.
    connect(cb_fold, &QComboBox::currentIndexChanged, this, &MainWindow::_on_fold);
    // No signal of sp_fps is connected here, so a typed rate waits for this button.
    connect(btn_fps, &QPushButton::clicked, this, [this] { _apply_fps(); });
    connect(sp_shift, &QSpinBox::valueChanged, this, &MainWindow::_on_shift);
    connect(chk_shift_all, &QCheckBox::toggled, this, &MainWindow::_on_shift_all_toggled);
    connect(btn_custom_all, &QPushButton::clicked, this, [this] { _custom_to_all(); });
    return panel;
}

}  // namespace dw

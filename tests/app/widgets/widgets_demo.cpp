// Every widget of the window's kit in one window, in the application's look, for
// bench/widgets_screenshot.sh. Not installed.
//   widgets_demo [--open-menu]     the second form also opens the colour menu
#include <cstring>

#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "app/shell/assets.h"
#include "app/widgets/cards.h"
#include "app/widgets/color_button.h"
#include "app/widgets/fit_scroll_area.h"
#include "app/widgets/hour_shift_box.h"
#include "app/widgets/position_grid.h"
#include "app/widgets/preview_label.h"
#include "app/widgets/time_texts.h"
#include "app/window/theme.h"
#include "engine/time/localtime.h"

namespace {

using namespace dw;

// Shows the kit's widgets with sample values in a window of three panels and runs until it is
// closed. The main function applies the theme and style sheet, then puts left_panel, centre_panel
// and right_panel in one row. Each panel function builds its widgets and returns a root that the
// row's layout takes over. right_panel also hands back one colour button, whose menu can be opened
// by a timer once the event loop runs. Sample times are made by wall, which needs valid fields
// because it dereferences the result directly.
WallTime wall(int y, int mo, int d, int h, int mi, int s) { return *WallTime::from_fields(y, mo, d, h, mi, s); }

// A stand-in video frame with a stamp in the bottom-left corner.
QPixmap sample_frame() {
    QImage img(1920, 1080, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient sky(0, 0, 0, 1080);
    sky.setColorAt(0, QColor("#6f9ccf"));
    // Two stops this close make a sharp horizon instead of a blend: on 1080 rows the change falls
    // between about 670 and 680.
    sky.setColorAt(0.62, QColor("#cfe1f0"));
    sky.setColorAt(0.63, QColor("#5c7a3a"));
    sky.setColorAt(1, QColor("#3d5526"));
    p.fillRect(img.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#f4d27a"));
    p.drawEllipse(QPointF(1480, 250), 110, 110);
    QFont font(QStringLiteral("DejaVu Sans"));
    // A size in pixels keeps the stamp the same whatever the screen's resolution in dots per inch.
    font.setPixelSize(64);
    font.setBold(true);
    p.setFont(font);
    const QStringList lines{QStringLiteral("3:04:05 PM"), QStringLiteral("Dec 19, 2026")};
    for (int i = 0; i < lines.size(); ++i) {
        // drawText takes the baseline, so the two lines stand at 940 and 1020, the last 60 pixels
        // above the bottom.
        const QPoint at(40, 940 + i * 80);
        p.setPen(QPen(Qt::black));
        // Offsets of -3, 0 and 3 on both axes draw nine black copies; the white text on top leaves
        // them visible as an outline.
        for (int dx = -3; dx <= 3; dx += 3)
            for (int dy = -3; dy <= 3; dy += 3) p.drawText(at + QPoint(dx, dy), lines[i]);
        p.setPen(Qt::white);
        p.drawText(at, lines[i]);
    }
    // Drawing must be finished before the image is turned into a pixmap.
    p.end();
    return QPixmap::fromImage(img);
}

// The object name is what style sheet rules can select; without one the label keeps the general
// look. The label has no parent until a layout takes it.
QLabel* text_label(const QString& text, const char* name = nullptr) {
    auto* l = new QLabel(text);
    if (name) l->setObjectName(QString::fromLatin1(name));
    l->setWordWrap(true);
    return l;
}

// Makes either kind of spin box from doubles, which convert to int for a QSpinBox. The range is
// set first, since the default upper limits of 99 and 99.99 would cut larger values. A double box
// still has its default two decimals here, so a value with more would be rounded before the caller
// can raise them.
template <typename Box>
Box* number_box(double lo, double hi, double value, const char* suffix) {
    auto* b = new Box;
    b->setRange(lo, hi);
    b->setValue(value);
    b->setSuffix(QString::fromLatin1(suffix));
    return b;
}

QWidget* left_panel() {
    auto* inner = new QWidget;
    inner->setObjectName(QStringLiteral("leftInner"));
    // The id selector limits the rule to this widget; a plain background rule would also reach its
    // children.
    inner->setStyleSheet(QStringLiteral("#leftInner { background: transparent; }"));  // as the window's panels
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 6, 0);
    column->setSpacing(10);

    Card start = card(QStringLiteral("Start time"), QStringLiteral("Where the clock starts for the selected video."));
    auto* editor = new QDateTimeEdit;
    editor->setCalendarPopup(true);
    make_wallclock_editor(editor);
    editor->setDisplayFormat(QStringLiteral("MM/dd/yyyy  h:mm:ss AP"));
    // New York clocks skip 2:30 AM on 8 March 2026. The editor can still show it because it holds
    // the plain reading and does not convert it to local time.
    editor->setDateTime(qdt_from_naive(wall(2026, 3, 8, 2, 30, 0)));
    start.layout->addWidget(editor);
    start.layout->addWidget(text_label(QStringLiteral("Time zone: America/New_York (this PC)"), "zoneInfo"));
    // 1:30 AM occurs twice in New York on 1 November 2026, so the label gets both readings, first
    // in EDT and then in EST.
    const Resolution fall = resolve_local(wall(2026, 11, 1, 1, 30, 0), Zone::iana("America/New_York"));
    start.layout->addWidget(text_label(
        QStringLiteral("Clock starts: ") + nice_dt(fall.first) + QStringLiteral("\nor: ") + nice_dt(fall.second),
        "startInfo"));
    // 19800 seconds are 5 hours 30 minutes, a fixed offset without an abbreviation, so the text
    // ends in UTC+05:30.
    start.layout->addWidget(text_label(
        QStringLiteral("Photo taken: ") + nice_dt(AwareTime{wall(2026, 12, 19, 15, 4, 5), Zone::fixed(19800)}),
        "startWarn"));
    auto* shift_caption = new QLabel(QStringLiteral("Camera clock was off:"));
    start.layout->addWidget(shift_caption);
    auto* shift = new HourShiftBox;
    shift->setRange(-12, 12);
    shift->setValue(-2);
    start.layout->addWidget(with_steppers(shift));
    // Left at its starting value of 0 to show the "No change" text beside the "-2 hours" of the
    // box above.
    auto* unchanged = new HourShiftBox;
    unchanged->setRange(-12, 12);
    start.layout->addWidget(with_steppers(unchanged));
    column->addWidget(start.frame);

    Card texts = card(QStringLiteral("Durations"));
    QStringList lines;
    // The first two show halves going to the even second, 0.5 to 0:00 and 59.5 to 1:00; the last
    // shows hours running past two digits, 100:00:00.
    for (double s : {0.5, 59.5, 3725.0, 360000.0})
        lines << QString::number(s) + QStringLiteral(" s  ->  ") + fmt_dur(s);
    texts.layout->addWidget(text_label(lines.join(QStringLiteral("\n")), "hint"));
    column->addWidget(texts.frame);
    column->addStretch(1);

    auto* area = new FitScrollArea;
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setMinimumWidth(270);
    // Set last, when the inner widget already has its layout, as QScrollArea requires; the area
    // then owns it.
    area->setWidget(inner);
    return area;
}

QWidget* centre_panel() {
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("preview"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* preview = new PreviewLabel;
    preview->setStyleSheet(QStringLiteral("color:#c9d3e3;"));
    preview->set_image(sample_frame());
    layout->addWidget(preview);

    auto* centre = new QWidget;
    auto* column = new QVBoxLayout(centre);
    column->setContentsMargins(0, 0, 0, 0);
    // The stretch gives all spare height to the preview, while the time and hint below keep their
    // own.
    column->addWidget(frame, 1);
    auto* time = new QLabel(fmt_dur(59.4) + QStringLiteral(" / ") + fmt_dur(3725));
    time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    column->addWidget(time);
    column->addWidget(
        text_label(QStringLiteral("The preview is drawn exactly as the finished stamped copy will look."), "hint"));
    return centre;
}

// Builds the look and position cards and writes the text colour button to menu_button, which must
// not be null. The button belongs to the panel, so the caller may use the pointer only while the
// panel lives.
QWidget* right_panel(ColorButton** menu_button) {
    auto* inner = new QWidget;
    inner->setObjectName(QStringLiteral("rightInner"));
    inner->setStyleSheet(QStringLiteral("#rightInner { background: transparent; }"));  // as the window's panels
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 6, 0);
    column->setSpacing(10);

    Card look = card(QStringLiteral("Look"));
    auto* size_row = new QWidget;
    auto* size_layout = new QHBoxLayout(size_row);
    size_layout->setContentsMargins(0, 0, 0, 0);
    auto* automatic = new QCheckBox(QStringLiteral("Auto"));
    automatic->setChecked(true);
    auto* size = number_box<QSpinBox>(8, 400, 32, " px");
    size_layout->addWidget(automatic);
    size_layout->addWidget(with_steppers(size), 1);
    // Disabled by hand to match the ticked Auto box; no signal connects the two here, so clicking
    // Auto does not enable it.
    size->setEnabled(false);
    look.layout->addLayout(labeled(QStringLiteral("Size"), size_row));
    auto* text_color = new ColorButton(QStringLiteral("#FFFFFF"));
    look.layout->addLayout(labeled(QStringLiteral("Text color"), text_color));
    auto* readability = new QWidget;
    auto* read_layout = new QHBoxLayout(readability);
    read_layout->setContentsMargins(0, 0, 0, 0);
    auto* outline = new QCheckBox(QStringLiteral("Outline"));
    outline->setChecked(true);
    read_layout->addWidget(outline);
    read_layout->addWidget(new ColorButton(QStringLiteral("#000000")));
    read_layout->addWidget(new QCheckBox(QStringLiteral("Shadow")));
    read_layout->addStretch(1);
    look.layout->addLayout(labeled(QStringLiteral("Readability"), readability));
    auto* custom = new ColorButton(QStringLiteral("#12ab34"));
    look.layout->addLayout(labeled(QStringLiteral("Box color"), custom));
    column->addWidget(look.frame);
    *menu_button = text_color;

    Card position = card(QStringLiteral("Position"), QStringLiteral("Normal, dimmed (moving stamp) and disabled."));
    auto* grids = new QHBoxLayout;
    // Keeps the starting value "bl", so the three grids differ in state and the dimmed one also in
    // its selected cell.
    auto* normal = new PositionGrid;
    auto* dimmed = new PositionGrid;
    dimmed->set_value(QStringLiteral("tr"));
    dimmed->set_dimmed(true);
    auto* disabled = new PositionGrid;
    disabled->setEnabled(false);
    grids->addWidget(normal);
    grids->addWidget(dimmed);
    grids->addWidget(disabled);
    grids->addStretch(1);
    position.layout->addLayout(grids);
    position.layout->addLayout(
        labeled(QStringLiteral("Margin X"), with_steppers(number_box<QSpinBox>(0, 400, 20, " px"))));
    position.layout->addLayout(
        labeled(QStringLiteral("Margin Y"), with_steppers(number_box<QSpinBox>(0, 400, 0, " px"))));
    auto* interval = number_box<QDoubleSpinBox>(0.5, 60, 5.0, " seconds");
    interval->setDecimals(1);
    interval->setSingleStep(0.5);
    position.layout->addLayout(labeled(QStringLiteral("Interval"), with_steppers(interval)));
    auto* fps = number_box<QDoubleSpinBox>(1, 240, 29.97, " fps");
    // Raising the decimals after the value is set works because 29.97 already fits in two; it then
    // shows as 29.970.
    fps->setDecimals(3);
    position.layout->addLayout(labeled(QStringLiteral("Frame rate"), with_steppers(fps)));
    column->addWidget(position.frame);
    column->addStretch(1);

    auto* area = new FitScrollArea;
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setMinimumWidth(400);
    area->setWidget(inner);
    return area;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The look is applied before any widget is built, so sizes are worked out with the final
    // style.
    dw::apply_light_theme(app);
    app.setStyleSheet(dw::QSS);
    QApplication::setWindowIcon(QIcon(dw::asset("app.ico")));

    // Declared after the application so that it is destroyed before it, as Qt requires of widgets.
    QWidget window;
    window.setObjectName(QStringLiteral("central"));
    window.setWindowTitle(QStringLiteral("Date Weave widget kit"));
    window.setWindowIcon(QIcon(dw::asset("app.ico")));
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(14, 14, 14, 10);
    row->setSpacing(10);
    // Null until right_panel fills it in, so the timer below must be set up after that call.
    ColorButton* menu_button = nullptr;
    row->addWidget(left_panel());
    row->addWidget(centre_panel(), 1);
    row->addWidget(right_panel(&menu_button));
    window.resize(1360, 860);
    window.show();

    // The short delay lets the window reach its place on screen first, since the menu position is
    // computed from the button's global coordinates. Passing the button as context cancels the
    // call if the button is gone.
    if (argc > 1 && std::strcmp(argv[1], "--open-menu") == 0)
        QTimer::singleShot(300, menu_button, [menu_button] {
            // Opens at the button's lower left corner. popup returns at once, so the event loop is
            // not held up by the open menu.
            menu_button->menu()->popup(menu_button->mapToGlobal(QPoint(0, menu_button->height())));
        });
    return QApplication::exec();
}

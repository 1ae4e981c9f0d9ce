// The window's title, the caption stand-ins, the menu bar and the About box.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include "app/widgets/cards.h"
#include "app/widgets/color_button.h"
#include "app/widgets/fit_scroll_area.h"
#include "app/widgets/hour_shift_box.h"
#include "app/widgets/position_grid.h"
#include "app/widgets/preview_label.h"
#include "app/window/main_window.h"
#include "app/window/title_bar.h"
#include "engine/base/constants.h"
#include "engine/job/part_files.h"
#include "engine/platform/folders.h"
#include "engine/stamp/fonts.h"
#include "tests/app/app_test_util.h"

namespace {

// Checks what the main window shows and how it is wired when it starts: title, menu bar, the About
// box built from given facts, the panels with their ranges, defaults and tips, and the layout at
// three sizes. Two fixtures own a window on scratch settings; this one builds it in SetUp, while
// AppFirstStart leaves that to build() so a test can prepare the disk first. Both tear down in one
// order: remove the window's folder, let its workers settle, then destroy it. Small helpers turn
// rich text, labels and combo boxes into plain strings that compare in one step.
class AppWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before the first widget is made.
        dwtest::app();
        window = std::make_unique<dw::MainWindow>();
    }
    void TearDown() override {
        // The path is read from the window, so this must come before the reset.
        dw::remove_tree(window->_pv_dir.toStdString());
        // The worker threads have to be finished before the window that owns them is destroyed.
        dwtest::settle(*window);
        window.reset();
    }
    // Declared before the window, so it is destroyed after it.
    dwtest::ScratchSettings scratch;
    std::unique_ptr<dw::MainWindow> window;
};

TEST_F(AppWindow, TitleCarriesNamePublisherAndTagline) {
    EXPECT_EQ(dw::window_title(),
              "Date Weave by Quillbridge  -  Burn/Add running Date & Time details into your videos and photos");
    // The full text is spelled out once above; here the window only has to agree with the
    // function.
    EXPECT_EQ(window->windowTitle(), dw::window_title());
}

TEST(AppTitle, ColorrefIsBlueGreenRed) {
    // The result holds blue in the high byte and red in the low one: #16294a has red 16, green 29
    // and blue 4a, which gives 0x4A2916. The other rows show that leading # signs may be missing
    // or doubled and that the case of the digits does not matter.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"#16294a", 0x4A2916},  {"#ffffff", 0xFFFFFF}, {"#ff0000", 0x0000FF},
        {"##ffffff", 0xFFFFFF}, {"16294a", 0x4A2916},  {"#0000FF", 0xFF0000},
    };
    for (const auto& [color, value] : cases) EXPECT_EQ(dw::colorref(color), value) << color;
}

TEST_F(AppWindow, CaptionStandInsReportNotAppliedAndStyleOnlyAtFirstShow) {
    EXPECT_FALSE(dw::style_title_bar(0));
    EXPECT_FALSE(dw::set_app_user_model_id(dw::APP_USER_MODEL_ID));
    // Styling waits for the first show, so the flag is still false after construction.
    EXPECT_FALSE(window->_title_styled);
    window->show();
    EXPECT_TRUE(window->_title_styled);
    // False for a real window handle too, not just for the 0 tried above.
    EXPECT_FALSE(dw::style_title_bar(quintptr(window->winId())));
    // A second show, with the flag already set, must still bring the window up.
    window->hide();
    window->show();
    EXPECT_TRUE(window->isVisible());
}

TEST_F(AppWindow, MenuBarHoldsTwoPlainActionsInOrder) {
    const QList<QAction*> actions = window->menuBar()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0], window->act_check);
    // The & marks the keyboard mnemonic and is part of the stored text.
    EXPECT_EQ(actions[0]->text(), "Check for &Updates");
    EXPECT_EQ(actions[1]->text(), "&About");
    // Without a submenu, a click in the bar triggers the action directly.
    for (QAction* a : actions) EXPECT_EQ(a->menu(), nullptr);
}

// ---- About box ------------------------------------------------------------------

struct Link {
    QString text, href;
};

// The box's text as a reader sees it: plain text and links, after the rich-text parser.
struct Rendered {
    QString plain;
    std::vector<Link> links;
};
// Parsing the HTML shows whether a value was escaped: escaped markup comes out as visible
// characters, raw markup disappears into formatting or becomes a link.
Rendered render(const QString& html) {
    QTextDocument doc;
    doc.setHtml(html);
    Rendered r{doc.toPlainText(), {}};
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            // Fragments are runs of equal formatting; those outside a link are already covered by
            // the plain text.
            if (!f.charFormat().isAnchor()) continue;
            // A link with mixed formatting arrives in pieces: "co" followed by a bold "de" gives
            // two fragments with one address, joined here to "code". Links that follow each other
            // with the same address therefore count as one.
            if (!r.links.empty() && r.links.back().href == f.charFormat().anchorHref())
                r.links.back().text += f.text();
            else
                r.links.push_back({f.text(), f.charFormat().anchorHref()});
        }
    return r;
}

// Leaves needs_openh264 at its default, which must be off for the test of the box without a codec
// line. Tests about the codec set it themselves.
dw::AboutFacts plain_facts() {
    dw::AboutFacts f;
    f.ffmpeg_version = "ffmpeg version 5.1.9-0+deb12u1";
    f.zone_name = "Europe/Berlin (TZ)";
    f.licenses_dir = "/opt/dateweave/licenses";
    return f;
}

TEST_F(AppWindow, AboutBoxEscapesEveryValueItShows) {
    dwtest::TempDir scratch_dir;
    // The folder name holds both kinds of quote, tags and an ampersand, so it would break the
    // link's address if it were inserted as it is.
    const QString odd_dir = QString::fromStdString(scratch_dir / "it's <b>bold</b> & \"quoted\"");
    std::filesystem::create_directories(odd_dir.toStdString());
    dw::AboutFacts f;
    f.ffmpeg_version = "ffmpeg version <b>6</b> & <a href='x'>co</a>";
    // The single quote would end a quoted attribute and turn the rest into a new one.
    f.zone_name = "Evil/<i>Zone</i>' onclick='x";
    f.needs_openh264 = true;
    // Not one of the known states, so the box must show "?" and not repeat the text.
    f.openh264_state = "<script>";
    f.licenses_dir = odd_dir;
    auto about = dw::MainWindow::make_about_box(window.get(), f);
    const Rendered r = render(about.box->text());
    // The tags must survive parsing as visible characters; unescaped, the parser would swallow
    // them.
    EXPECT_TRUE(r.plain.contains("ffmpeg version <b>6</b> & <a href='x'>co</a>")) << r.plain.toStdString();
    EXPECT_TRUE(r.plain.contains("Time zone: Evil/<i>Zone</i>' onclick='x"));
    EXPECT_TRUE(r.plain.contains("OpenH264 2.7.0: ?"));
    // An unescaped link in the version text would make a third entry.
    ASSERT_EQ(r.links.size(), 2u);
    EXPECT_EQ(r.links[0].text, "quillbridge.example");
    EXPECT_EQ(r.links[0].href, "https://quillbridge.example/dateweave");
    EXPECT_EQ(r.links[1].text, "third-party licenses");
    // Turning the address back into a local path proves that no character of the folder name was
    // lost on the way.
    EXPECT_EQ(QUrl(r.links[1].href).toLocalFile(), odd_dir);
}

TEST_F(AppWindow, AboutBoxWithTheCodecSwitchOff) {
    dw::AboutFacts f = plain_facts();
    auto about = dw::MainWindow::make_about_box(window.get(), f);
    const QString text = about.box->text();
    EXPECT_EQ(about.box->windowTitle(), "About Date Weave");
    EXPECT_EQ(about.box->textFormat(), Qt::RichText);
    EXPECT_FALSE(text.contains("OpenH264"));
    // Compared as raw HTML, so the order of the lines and the breaks between them are checked as
    // well.
    EXPECT_TRUE(
        text.contains("ffmpeg version 5.1.9-0+deb12u1<br>Time zone: Europe/Berlin (TZ)<br><br>Publisher: <b>"
                      "Quillbridge</b>"));
    EXPECT_TRUE(render(text).plain.startsWith("Date Weave\nVersion 1.2.0\n\nBurns a running date & time stamp"));
    EXPECT_EQ(about.codec_button, nullptr);
    about.box->show();  // the box adds its own OK button when none was given
    ASSERT_EQ(about.box->buttons().size(), 1);
    EXPECT_EQ(about.box->standardButton(about.box->buttons()[0]), QMessageBox::Ok);
    // The object name Qt itself gives to the text label inside a QMessageBox.
    auto* label = about.box->findChild<QLabel*>("qt_msgbox_label");
    ASSERT_NE(label, nullptr);
    // Lets the label open a clicked link by itself, without a handler in the window.
    EXPECT_TRUE(label->openExternalLinks());
    EXPECT_EQ(label->textInteractionFlags(), Qt::TextBrowserInteraction);

    // An empty version stands for a check that has not reported yet.
    f.ffmpeg_version.clear();
    EXPECT_TRUE(dw::MainWindow::make_about_box(window.get(), f)
                    .box->text()
                    .contains("FFmpeg: still checking...<br>Time zone:"));
}

TEST_F(AppWindow, AboutBoxCodecButtonFollowsTheState) {
    // Each row gives the state, the button it leads to and the words shown in the codec line.
    const struct {
        const char* state;
        const char* button;  // nullptr: only Ok
        const char* words;
    } cases[] = {
        {"ok", "Turn OpenH264 Off", "installed and on"},
        {"disabled", "Turn OpenH264 On", "turned off"},
        {"missing", "Download OpenH264", "not downloaded yet"},
        {"unsupported", nullptr, "not available for this processor"},
    };
    for (const auto& c : cases) {
        // Adds the state to a failure message, since all rows share the same checks.
        SCOPED_TRACE(c.state);
        dw::AboutFacts f = plain_facts();
        f.needs_openh264 = true;
        f.openh264_state = c.state;
        auto about = dw::MainWindow::make_about_box(window.get(), f);
        EXPECT_TRUE(about.box->text().contains(
            QString("OpenH264 Video Codec provided by Cisco Systems, Inc.<br><span style='color:#6b7686;"
                    "font-size:11px;'>OpenH264 2.7.0: %1</span><br><br>")
                .arg(c.words)));
        QStringList buttons;
        for (QAbstractButton* b : about.box->buttons()) buttons << b->text();
        if (c.button) {
            ASSERT_NE(about.codec_button, nullptr);
            EXPECT_EQ(about.codec_button->text(), c.button);
            // With the action role the button neither accepts nor rejects the box.
            EXPECT_EQ(about.box->buttonRole(about.codec_button), QMessageBox::ActionRole);
            // The codec button and Ok; without a codec button only Ok remains.
            EXPECT_EQ(buttons.size(), 2);
        } else {
            EXPECT_EQ(about.codec_button, nullptr);
            EXPECT_EQ(buttons.size(), 1);
        }
        // Ok is there before the box is shown, unlike the box without a codec line, where Qt adds
        // it on show.
        EXPECT_NE(about.box->button(QMessageBox::Ok), nullptr);
    }
}

TEST_F(AppWindow, AboutRunsModallyOverTheWindowWithTheEnginesFacts) {
    QString title, text;
    QWidget* parent = nullptr;
    // Must exist before _about() is called, because that call does not return until something
    // closes the box. The texts are copied here, while the box is still open.
    dwtest::BoxWatcher watcher([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        parent = box->parentWidget();
        dwtest::click_later(box, QMessageBox::Ok);
    });
    window->show();
    window->_about();  // returns once the box is closed
    EXPECT_EQ(watcher.seen(), 1);
    EXPECT_EQ(title, "About Date Weave");
    EXPECT_EQ(parent, window.get());
    const dw::AboutFacts facts = dw::MainWindow::current_about_facts();
    // The box shows the name in escaped form, so the expected value goes through the same
    // function.
    EXPECT_TRUE(text.contains(dw::html_escaped(facts.zone_name)));
    EXPECT_FALSE(facts.needs_openh264);
}

TEST(AppAbout, LicencesFolderOrTheProgramFolder) {
    dwtest::TempDir program;
    const QString base = QString::fromStdString(program.path());
    // With no "licenses" entry at all, the answer is the program folder itself.
    EXPECT_EQ(dw::licenses_dir_in(base), base);
    // The temporary stream closes at the end of the statement, so the file exists when the next
    // line looks. A plain file of that name does not count as the folder.
    std::ofstream(program / "licenses") << "not a folder";
    EXPECT_EQ(dw::licenses_dir_in(base), base);
    // The file has to go first, since a folder cannot be created under a name already taken.
    std::filesystem::remove(program / "licenses");
    std::filesystem::create_directory(program / "licenses");
    EXPECT_EQ(dw::licenses_dir_in(base), base + "/licenses");
}

// ---- the window at its first start -------------------------------------------------

// The card titles inside `panel`, top to bottom.
QStringList card_titles(QWidget* panel) {
    // findChildren follows the object tree, not the layout, so the labels are sorted by position.
    // Their heights are taken in the panel's coordinates because each label's own y is relative to
    // its parent.
    QList<QLabel*> titles = panel->findChildren<QLabel*>("cardTitle");
    std::sort(titles.begin(), titles.end(),
              [panel](QLabel* a, QLabel* b) { return a->mapTo(panel, QPoint()).y() < b->mapTo(panel, QPoint()).y(); });
    QStringList texts;
    for (QLabel* l : titles) texts << l->text();
    return texts;
}

// Collects labels at every depth. The order is that of the object tree, so callers ask only
// whether a text is contained.
QStringList label_texts(QWidget* parent) {
    QStringList texts;
    for (QLabel* l : parent->findChildren<QLabel*>()) texts << l->text();
    return texts;
}

// Joins the shown text and the stored value, as in "h:mm:ss AM/PM=hms12", so one comparison covers
// both and their order.
QStringList item_texts(const QComboBox* box) {
    QStringList texts;
    for (int i = 0; i < box->count(); ++i) texts << box->itemText(i) + "=" + box->itemData(i).toString();
    return texts;
}

// A string_view need not end in a zero byte, so the length is passed along.
QString utf8(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

class AppFirstStart : public ::testing::Test {
protected:
    // The variables are set before any window exists and removed in TearDown once the window is
    // gone, so they hold for its whole life.
    void SetUp() override {
        ::setenv("DATEWEAVE_NO_UPDATE_CHECK", "1", 1);
        ::setenv("DATEWEAVE_NO_ENCODER_DIALOG", "1", 1);
        dwtest::app();
    }
    // Kept out of SetUp so that a test can leave files for the window to find when it starts.
    void build() { window = std::make_unique<dw::MainWindow>(); }
    void TearDown() override {
        // Null if a test stopped before build().
        if (window) {
            dw::remove_tree(window->_pv_dir.toStdString());
            dwtest::settle(*window);
        }
        window.reset();
        ::unsetenv("DATEWEAVE_NO_UPDATE_CHECK");
        ::unsetenv("DATEWEAVE_NO_ENCODER_DIALOG");
    }
    dwtest::ScratchSettings scratch;
    std::unique_ptr<dw::MainWindow> window;
};

TEST_F(AppFirstStart, FrameCentreAndFooter) {
    build();
    dw::MainWindow& w = *window;
    EXPECT_EQ(w.centralWidget()->objectName(), "central");
    ASSERT_EQ(w.splitter->count(), 3);
    EXPECT_EQ(w.splitter->widget(0), w.left_panel);
    // Index 1, between the two side panels, is the centre.
    EXPECT_EQ(w.splitter->widget(2), w.right_panel);
    EXPECT_EQ(w.splitter->handleWidth(), 10);
    EXPECT_FALSE(w.splitter->childrenCollapsible());

    EXPECT_EQ(w.stack->count(), 2);
    EXPECT_EQ(w.stack->widget(0), w.empty);
    EXPECT_EQ(w.stack->widget(1), w.preview);
    // Page 0 is the empty page, shown while the list has no entries.
    EXPECT_EQ(w.stack->currentIndex(), 0);
    EXPECT_EQ(w.preview->styleSheet(), "color:#c9d3e3;");
    EXPECT_EQ(w.slider->minimum(), 0);
    EXPECT_EQ(w.slider->maximum(), 1000);
    EXPECT_EQ(w.time_lbl->text(), "0:00 / 0:00");
    EXPECT_EQ(w.time_lbl->minimumWidth(), 110);
    EXPECT_EQ(w.time_lbl->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_EQ(w.stamp_now->text(), "");
    EXPECT_EQ(w.stamp_now->objectName(), "stampNow");
    EXPECT_EQ(w.pv_note->text(), "The preview is drawn exactly as the finished stamped copy will look.");
    EXPECT_EQ(w.pv_note->objectName(), "hint");

    // Made from the character code, so the comparison does not depend on the encoding of the
    // source.
    const QString dot = QString("  ") + QChar(0x00B7) + "  ";
    const QStringList empty_texts = label_texts(w.empty);
    EXPECT_TRUE(empty_texts.contains("Drop videos or photos here")) << empty_texts.join("|").toStdString();
    EXPECT_TRUE(empty_texts.contains("MP4, MOV, AVI, MKV, WMV, MTS, VOB and more" + dot +
                                     "photos: JPG, PNG, HEIC, TIFF" + dot + "no size limit"));
    // Parsed first, so that only the visible words are compared and not the markup around them.
    QTextDocument credit;
    credit.setHtml(dw::credit_line_html());
    EXPECT_EQ(credit.toPlainText(), "Date Weave by Quillbridge" + dot + "quillbridge.example");
    const auto empty_buttons = w.empty->findChildren<QPushButton*>();
    ASSERT_EQ(empty_buttons.size(), 1);
    EXPECT_EQ(empty_buttons[0]->text(), "Add Videos");
    EXPECT_EQ(empty_buttons[0]->objectName(), "primary");

    EXPECT_EQ(w.status->text(), "Ready.");
    EXPECT_EQ(w.bar->minimum(), 0);
    // With 1000 steps, one step is a tenth of a percent.
    EXPECT_EQ(w.bar->maximum(), 1000);
    EXPECT_EQ(w.bar->value(), 0);
    EXPECT_EQ(w.bar->height(), 12);
    EXPECT_EQ(w.eta->text(), "");
    EXPECT_EQ(w.btn_open->text(), "Open Folder");
    // The window is never shown in this test, so isVisible() would be false for every control.
    // isHidden() tells the ones hidden on purpose from the rest.
    EXPECT_TRUE(w.btn_open->isHidden());
    EXPECT_EQ(w.btn_cancel->text(), "Cancel");
    EXPECT_EQ(w.btn_cancel->objectName(), "danger");
    EXPECT_FALSE(w.btn_cancel->isEnabled());
    EXPECT_EQ(w.btn_go->text(), "Stamp Video");
    EXPECT_EQ(w.btn_go->objectName(), "primary");
    EXPECT_FALSE(w.btn_go->isEnabled());
    for (QPushButton* b : {w.btn_add, w.btn_folder, w.btn_remove, w.btn_clear}) EXPECT_TRUE(b->isEnabled());

    EXPECT_TRUE(w.acceptDrops());
    EXPECT_TRUE(w._pv_timer->isSingleShot());
    // Milliseconds. As a single shot it fires once per start, and with an empty list it has not
    // been started.
    EXPECT_EQ(w._pv_timer->interval(), 350);
    EXPECT_FALSE(w._pv_timer->isActive());
    EXPECT_TRUE(w._zone_timer->isActive());
    EXPECT_FALSE(w._zone_timer->isSingleShot());
    // Repeats every 10 seconds for as long as the window lives.
    EXPECT_EQ(w._zone_timer->interval(), 10000);
    EXPECT_EQ(w._startup_timer, nullptr);
}

TEST_F(AppFirstStart, LeftPanelVideosAndStartTime) {
    build();
    dw::MainWindow& w = *window;
    EXPECT_EQ(card_titles(w.left_panel->widget()), (QStringList{"Videos", "Start time"}));
    EXPECT_EQ(w.left_panel->widget()->objectName(), "leftInner");
    // Without a horizontal bar, content wider than the panel could not be reached, hence the
    // minimum width checked next.
    EXPECT_EQ(w.left_panel->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_GE(w.left_panel->minimumWidth(), 270);
    const QStringList hints = label_texts(w.left_panel->widget());
    EXPECT_TRUE(hints.contains("Add files or a whole folder - or drag them onto this window."));
    EXPECT_TRUE(hints.contains("Where the clock starts for the selected video."));
    EXPECT_TRUE(hints.contains("Camera clock was off:"));

    EXPECT_EQ(w.list->count(), 0);
    EXPECT_GE(w.list->minimumHeight(), 180);
    EXPECT_TRUE(w.list->wordWrap());
    EXPECT_EQ(w.list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(w.btn_add->text(), "Add Videos");
    EXPECT_EQ(w.btn_folder->text(), "Add Folder");
    EXPECT_EQ(w.btn_remove->text(), "Remove");
    EXPECT_EQ(w.btn_clear->text(), "Clear List");

    EXPECT_TRUE(w.rb_video->isChecked());
    EXPECT_EQ(w.rb_video->text(), "From the video");
    EXPECT_FALSE(w.rb_custom->isChecked());
    EXPECT_EQ(w.rb_custom->text(), "Custom date && time");  // shown with one ampersand
    EXPECT_EQ(w.dt_edit->displayFormat(), "MM/dd/yyyy  h:mm:ss AP");
    EXPECT_TRUE(w.dt_edit->calendarPopup());
    // UTC has no skipped or repeated hours, so a typed time such as 2:30 stays as typed whatever
    // zone the computer is set to.
    EXPECT_EQ(w.dt_edit->timeSpec(), Qt::UTC);
    EXPECT_EQ(w.zone_lbl->objectName(), "zoneInfo");
    EXPECT_TRUE(w.cb_fold->isHidden());
    EXPECT_EQ(w.cb_fold->count(), 0);
    EXPECT_EQ(w.start_label->text(), "Add a video or photo to see its start time.");
    EXPECT_EQ(w.start_label->objectName(), "startInfo");
    EXPECT_EQ(w.start_label->textFormat(), Qt::RichText);
    EXPECT_TRUE(w.fps_row->isHidden());
    EXPECT_EQ(w.lbl_fps->text(), "Frame rate:");
    EXPECT_EQ(w.sp_fps->minimum(), 1.0);
    EXPECT_EQ(w.sp_fps->maximum(), 240.0);
    // Three decimals are enough for rates such as 29.97 or 23.976.
    EXPECT_EQ(w.sp_fps->decimals(), 3);
    EXPECT_EQ(w.sp_fps->suffix(), " fps");
    EXPECT_EQ(w.btn_fps->text(), "Apply");
    // With no file selected the correction row, its check box and the apply-to-all
    // link are hidden, and the start choices are disabled.
    EXPECT_TRUE(w.shift_row->isHidden());
    EXPECT_TRUE(w.chk_shift_all->isHidden());
    EXPECT_TRUE(w.btn_custom_all->isHidden());
    EXPECT_FALSE(w.rb_video->isEnabled());
    EXPECT_FALSE(w.dt_edit->isEnabled());
    // The untouched value is shown in words instead of as a number of hours.
    EXPECT_EQ(w.sp_shift->text(), "No change");
    EXPECT_EQ(w.sp_shift->minimum(), -12);
    EXPECT_EQ(w.sp_shift->maximum(), 12);
    // Without tracking, Qt reports a typed value only when the entry is finished: typing 12 does
    // not first report 1.
    EXPECT_FALSE(w.sp_shift->keyboardTracking());
    // The two boxes differ in type, so the list names their common base class. A box without
    // stepper buttons would give a null here.
    for (QAbstractSpinBox* box : std::initializer_list<QAbstractSpinBox*>{w.sp_fps, w.sp_shift})
        EXPECT_NE(dw::steppers_of(box).plus, nullptr);
    EXPECT_FALSE(w.chk_shift_all->isChecked());
    EXPECT_EQ(w.chk_shift_all->text(), "Use this for all videos");
    EXPECT_EQ(w.btn_custom_all->text(), "Use this time for all videos");
    EXPECT_EQ(w.btn_custom_all->objectName(), "link");

    const std::pair<QWidget*, const char*> tips[] = {
        {w.zone_lbl, "The date/time above is read in this time zone"},
        {w.cb_fold, "This time happens twice on the night the clocks go back - pick which one"},
        {w.sp_fps,
         "Raw camera streams (.264, .h265, .mjpeg ...) hold no timestamps: set the\n"
         "frame rate the camera recorded at (e.g. 25, 30, 29.97, 15)."},
        {w.sp_shift,
         "Moves the time read from the video by whole hours - e.g. +1 when the\n"
         "camera's clock was an hour behind, -1 when it was an hour ahead.\n"
         "The correction is written in the report."},
        {w.chk_shift_all,
         "Ticked: every video in the list - and videos you add later - gets this\n"
         "correction, and changing it changes them all.\n"
         "Unticked: the correction applies to the selected video only."},
    };
    for (const auto& [widget, tip] : tips) EXPECT_EQ(widget->toolTip(), tip);
}

TEST_F(AppFirstStart, SettingsPanelCardsListsAndRanges) {
    build();
    dw::MainWindow& w = *window;
    EXPECT_EQ(card_titles(w.right_panel->widget()), (QStringList{"Save", "What to show", "Look", "Position"}));
    EXPECT_EQ(w.right_panel->widget()->objectName(), "rightInner");
    EXPECT_EQ(w.right_panel->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_GE(w.right_panel->minimumWidth(), 400);

    // The lists are the engine's tables, in their order.
    QStringList times, dates, styles, motions, fonts;
    // Puts the tables into the same "label=key" form as item_texts, so each list must match its
    // table in content and order.
    for (const auto& f : dw::TIME_FORMATS) times << QString::fromStdString(f.label + "=" + f.key);
    for (const auto& f : dw::DATE_FORMATS) dates << QString::fromStdString(f.label + "=" + f.key);
    // A style has no separate key: its name serves as both text and value.
    for (auto s : dw::STYLES) styles << utf8(s) + "=" + utf8(s);
    for (const auto& [key, label] : dw::MOTIONS) motions << utf8(label) + "=" + utf8(key);
    for (const auto& f : dw::available_fonts()) fonts << QString::fromStdString(f + "=" + f);
    EXPECT_EQ(item_texts(w.cb_time), times);
    // Pins one literal entry, because the comparison above takes both sides from the same table.
    EXPECT_EQ(times.first(), "h:mm:ss AM/PM=hms12");
    EXPECT_EQ(item_texts(w.cb_date), dates);
    EXPECT_EQ(item_texts(w.cb_style), styles);
    EXPECT_EQ(item_texts(w.cb_motion), motions);
    EXPECT_EQ(item_texts(w.cb_font), fonts);
    EXPECT_EQ(dw::offered_font_families().size(), fonts.size());

    EXPECT_EQ(w.rb_same->text(), "Same folder as each video");
    EXPECT_EQ(w.rb_folder->text(), "This folder:");
    EXPECT_TRUE(w.ed_folder->isReadOnly());
    EXPECT_EQ(w.btn_browse->text(), "Browse...");
    EXPECT_EQ(w.lbl_encoder->text(), "Checking encoders...");
    EXPECT_FALSE(w.lbl_encoder->wordWrap());
    EXPECT_EQ(w.lbl_encoder->objectName(), "hint");
    const QStringList texts = label_texts(w.right_panel->widget());
    // Label texts are compared with their markup, as in the <i> around name.
    for (const char* t : {"Saved as <i>name</i>_stamped.mp4 - an existing file is never replaced.",
                          "The time is on the top line and the date below it.", "Margin X", "Margin Y", "Time", "Date",
                          "Font", "Style", "Size", "Text color", "Readability", "Movement"})
        EXPECT_TRUE(texts.contains(t)) << t;
    EXPECT_EQ(w.chk_auto->text(), "Auto");
    EXPECT_EQ(w.chk_auto->toolTip(), "Scale the text to the video's size");
    EXPECT_EQ(w.chk_outline->text(), "Outline");
    EXPECT_EQ(w.chk_shadow->text(), "Shadow");
    // The tip is set on the parent of the check box, so it also covers controls in that row
    // without a tip of their own.
    EXPECT_EQ(w.chk_outline->parentWidget()->toolTip(),
              "Keeps the text readable over light footage, with no background box.");
    EXPECT_EQ(w.lbl_pos_hint->text(), "The stamp is set to move. Click a square to fix it in that spot.");
    EXPECT_EQ(w._opt_deint, "auto");
    EXPECT_EQ(w._opt_encoder, "auto");
    EXPECT_FALSE(w._opt_report);

    // The limits are doubles so that one table can hold both whole-number and decimal boxes.
    const struct {
        QAbstractSpinBox* box;
        double lo, hi;
        const char* suffix;
    } boxes[] = {{w.sp_size, 10, 300, " px"},
                 {w.sp_mx, 0, 2000, " px"},
                 {w.sp_my, 0, 2000, " px"},
                 {w.sp_interval, 0.5, 600, " seconds"}};
    for (const auto& b : boxes) {
        // The cast picks the branch: null means the box is not a QSpinBox, and then it must be a
        // QDoubleSpinBox or the test stops.
        if (auto* spin = qobject_cast<QSpinBox*>(b.box)) {
            EXPECT_EQ(spin->minimum(), b.lo);
            EXPECT_EQ(spin->maximum(), b.hi);
            EXPECT_EQ(spin->suffix(), b.suffix);
            EXPECT_EQ(spin->singleStep(), 1);
        } else {
            auto* dspin = qobject_cast<QDoubleSpinBox*>(b.box);
            ASSERT_NE(dspin, nullptr);
            EXPECT_EQ(dspin->minimum(), b.lo);
            EXPECT_EQ(dspin->maximum(), b.hi);
            EXPECT_EQ(dspin->suffix(), b.suffix);
            EXPECT_EQ(dspin->decimals(), 1);
            EXPECT_EQ(dspin->singleStep(), 1.0);
        }
        // These report every keystroke, unlike the clock correction box, which waits until typing
        // is finished.
        EXPECT_TRUE(b.box->keyboardTracking());
        EXPECT_NE(dw::steppers_of(b.box).minus, nullptr);
    }

    // The default record, shown: same folder, Auto size at 32, fixed at bottom left.
    EXPECT_TRUE(w.rb_same->isChecked());
    // The folder field and its button are off while "Same folder as each video" is chosen.
    EXPECT_FALSE(w.ed_folder->isEnabled());
    EXPECT_FALSE(w.btn_browse->isEnabled());
    EXPECT_EQ(w.cb_time->currentData().toString(), "hms12");
    EXPECT_EQ(w.cb_date->currentData().toString(), "short");
    EXPECT_EQ(w.cb_style->currentData().toString(), "Bold");
    EXPECT_TRUE(w.chk_auto->isChecked());
    EXPECT_EQ(w.sp_size->value(), 32);
    // The size keeps its value of 32 but cannot be edited while Auto is ticked.
    EXPECT_FALSE(w.sp_size->isEnabled());
    EXPECT_EQ(w.btn_color->color(), "#FFFFFF");
    EXPECT_TRUE(w.chk_outline->isChecked());
    // Follows the Outline box, which is ticked by default.
    EXPECT_TRUE(w.btn_outline_color->isEnabled());
    EXPECT_EQ(w.btn_outline_color->color(), "#000000");
    EXPECT_FALSE(w.chk_shadow->isChecked());
    EXPECT_EQ(w.pos_grid->value(), "bl");
    EXPECT_FALSE(w.pos_grid->dimmed());
    EXPECT_EQ(w.sp_mx->value(), 20);
    EXPECT_EQ(w.sp_my->value(), 20);
    EXPECT_EQ(w.cb_motion->currentData().toString(), "fixed");
    EXPECT_EQ(w.sp_interval->value(), 5.0);
    // An interval has no meaning for a stamp that stays in place, so the box is off while the
    // movement is "fixed".
    EXPECT_FALSE(w.sp_interval->isEnabled());
    EXPECT_EQ(w.lbl_interval->text(), "Interval");
    EXPECT_TRUE(w.lbl_pos_hint->isHidden());
    // Reading all controls back must give exactly the default record, which also catches a default
    // that a control rounds or limits.
    EXPECT_EQ(w.collect(), dw::StampSettings{});
}

TEST_F(AppFirstStart, EncoderCheckRunsOnItsOwnThreadAndReportsToTheWindow) {
    build();
    ASSERT_NE(window->_enc_worker, nullptr);
    // The worker is a thread object of its own, not the thread the window and this test run on.
    EXPECT_NE(window->_enc_worker.data(), QThread::currentThread());
    // Waits for the answer; only after that do the fields below hold a result.
    ASSERT_TRUE(dwtest::settle(*window));
    EXPECT_TRUE(window->_encoder_reported);
    // A name, or (no encoder works) the reason.
    EXPECT_FALSE(window->_encoder_name.isEmpty() && window->_encoder_message.isEmpty());
}

TEST_F(AppFirstStart, PartLeftByADeadRunIsDeletedAndCounted) {
    dwtest::TempDir videos;
    const std::string src = videos / "clip.mp4";
    std::ofstream(src) << "video";
    std::string part;
    // A run that claimed its part and died before finishing it.
    const int rc = dwtest::in_child_process([&] {
        // Claimed in a child process, so the owner is already dead when the window starts. A claim
        // made here would belong to a process that is still running.
        dw::_claim_part(src, dw::StampSettings{});
        return 0;
    });
    ASSERT_EQ(rc, 0);
    // The part lies beside its source and is named after the finished copy: clip.mp4 gives
    // clip_stamped.mp4.part.
    part = videos / "clip_stamped.mp4.part";
    // Without this check, the later test that the file is gone would also pass if it had never
    // been made.
    ASSERT_TRUE(std::filesystem::exists(part));
    // Built only now, because the window looks for leftovers when it starts.
    build();
    ASSERT_TRUE(dwtest::settle(*window));
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_EQ(window->status->text(), "Removed 1 unfinished file(s) left by an interrupted run.");
    // The clean-up may take the part only, never the video it was made from.
    EXPECT_TRUE(std::filesystem::exists(src));
}

TEST_F(AppFirstStart, NothingLeftBehindKeepsReady) {
    build();
    ASSERT_TRUE(dwtest::settle(*window));
    // With nothing deleted, the first status text must stay and no count of zero may replace it.
    EXPECT_EQ(window->status->text(), "Ready.");
}

// The right edge of `w` lies inside the visible part of the scroll area `area`.
bool uncut(QWidget* w, QScrollArea* area) {
    // The last pixel of a widget is at width - 1. A widget 80 wide at x = 0 ends at 79 and fits a
    // viewport of 80; moved right by one pixel it ends at 80 and is cut.
    const QPoint right = w->mapTo(area->viewport(), QPoint(w->width() - 1, 0));
    return right.x() < area->viewport()->width();
}

TEST_F(AppFirstStart, UsableFrom1280x720To1920x1080AndOnlyTheCentreGrows) {
    build();
    dw::MainWindow& w = *window;
    // Otherwise the window could not be made as narrow as the smallest size tried below.
    EXPECT_LE(w.minimumSizeHint().width(), 1280);
    w.show();
    std::map<int, QList<int>> sizes;
    for (const QSize size : {QSize(1280, 720), QSize(1360, 860), QSize(1920, 1080)}) {
        SCOPED_TRACE(size.width());
        w.resize(size);
        // Lets the resize reach the layouts before any width is read.
        QCoreApplication::processEvents();
        // Confirms that no minimum size forced the window to be larger than asked.
        EXPECT_EQ(w.size(), size);
        // Stored by window width, for the comparison after the loop.
        sizes[size.width()] = w.splitter->sizes();
        for (int i = 0; i < 3; ++i)
            EXPECT_GE(w.splitter->widget(i)->width(), w.splitter->widget(i)->minimumSizeHint().width());
        // The last control of the widest rows is whole, and the rest is reached by scrolling.
        EXPECT_TRUE(uncut(dw::steppers_of(w.sp_interval).plus, w.right_panel));
        EXPECT_TRUE(uncut(w.btn_browse, w.right_panel));
        EXPECT_TRUE(uncut(dw::steppers_of(w.sp_shift).plus, w.left_panel));
        EXPECT_TRUE(uncut(w.btn_folder, w.left_panel));
    }
    EXPECT_TRUE(w.right_panel->verticalScrollBar()->maximum() > 0 || w.height() >= 1080);
    // Extra width goes to the centre only.
    EXPECT_EQ(sizes[1920][0], sizes[1360][0]);
    EXPECT_EQ(sizes[1920][2], sizes[1360][2]);
    // From 1360 to 1920 the window gains 560 pixels. Both side panels kept their width, so the
    // gain must show up here.
    EXPECT_GT(sizes[1920][1], sizes[1360][1]);
}

}  // namespace

// The settings panel kept in step with the stored StampSettings record: every change
// is stored at once, and the next window shows it again.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>

#include "app/widgets/color_button.h"
#include "app/widgets/position_grid.h"
#include "app/window/main_window.h"
#include "engine/base/constants.h"
#include "engine/platform/folders.h"
#include "tests/app/app_test_util.h"

namespace {

// Drives a real main window through its settings widgets and compares three views of one
// StampSettings record: what collect() reads from the widgets, the window's own st, and the JSON
// kept under "stamp" in a scratch ini file. build() ends the last window before it makes the next,
// so two calls in a row act as a restart over the same store. Some tests change widgets and then
// read the store; others put a record in, through store_raw() or _apply_settings(), and check what
// the widgets make of it.
class AppSettingsPanel : public ::testing::Test {
protected:
    // No window is built here, because a test may have to write the store before the first window
    // reads it.
    void SetUp() override {
        ::setenv("DATEWEAVE_NO_UPDATE_CHECK", "1", 1);
        ::setenv("DATEWEAVE_NO_ENCODER_DIALOG", "1", 1);
        dwtest::app();
    }
    void TearDown() override {
        // The window goes first, so that it lives wholly under the two variables set in SetUp().
        drop();
        ::unsetenv("DATEWEAVE_NO_UPDATE_CHECK");
        ::unsetenv("DATEWEAVE_NO_ENCODER_DIALOG");
    }
    // The fixture owns the window. The next build() destroys it, so a reference from an earlier
    // call must not be used after that.
    dw::MainWindow& build() {
        // Needed although the assignment would free the old window: make_unique runs before the
        // assignment, so two windows would be open on one store for a moment.
        drop();
        window = std::make_unique<dw::MainWindow>();
        return *window;
    }
    // Ends the window as a restart would, its store written out.
    void drop() {
        // With no window there is nothing to do, which lets the first build() and TearDown() call
        // this freely.
        if (!window) return;
        // The path is read from the window, so the folder has to be removed before the reset.
        dw::remove_tree(window->_pv_dir.toStdString());
        dwtest::settle(*window);
        window.reset();
    }
    // The record stored under "stamp", read from the file by a store of its own.
    dw::StampSettings stored() {
        // QSettings may hold writes in memory. The sync brings the window's writes to the file
        // before the second store reads it; after drop() the file is read as it is.
        if (window) window->settings->sync();
        QSettings store(QString::fromStdString(scratch.ini()), QSettings::IniFormat);
        return dw::StampSettings::from_json(store.value("stamp").toString().toStdString());
    }
    // Writes the text as given, without passing through StampSettings, so broken JSON and wrong
    // types can get in. The local store writes its changes out when it is destroyed at the end.
    void store_raw(const QString& stamp) {
        QSettings store(QString::fromStdString(scratch.ini()), QSettings::IniFormat);
        store.setValue("stamp", stamp);
        store.setValue("migrate/report_off_1114", true);
    }
    // Finds the item by its data key, not its visible text. A failed ASSERT leaves only this
    // function, so the box keeps its item and the calling test goes on.
    static void select(QComboBox* box, const QString& key) {
        const int at = box->findData(key);
        ASSERT_GE(at, 0) << key.toStdString();
        box->setCurrentIndex(at);
    }
    dwtest::ScratchSettings scratch;
    std::unique_ptr<dw::MainWindow> window;
};

// The steps pile up on one window. Each changes a widget and the same field of want, and the whole
// record is compared, so a step that disturbs another field fails under its own name.
TEST_F(AppSettingsPanel, EveryKindOfChangeIsStoredAtOnceAndShownAfterARestart) {
    dw::MainWindow& w = build();
    // Lives to the end of the test, so the folder still exists when the second window loads its
    // path.
    dwtest::TempDir out;
    dw::StampSettings want;  // what the panel holds after each step
    // The number of fonts depends on the machine. With fewer than two the font step changes
    // neither the window nor want, and the checks after it still hold.
    const bool two_fonts = w.cb_font->count() > 1;
    // The order matters. Auto goes off before the size is set, since a ticked auto stores size 0,
    // and the grid is clicked before a motion is chosen, since a click on a moving stamp fixes it.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"combo: time", [&] { select(w.cb_time, "hm24"), want.time_fmt = "hm24"; }},
        {"combo: date", [&] { select(w.cb_date, "ymd_dash"), want.date_fmt = "ymd_dash"; }},
        {"combo: style", [&] { select(w.cb_style, "Italic"), want.font_style = "Italic"; }},
        {"combo: font",
         [&] {
             if (!two_fonts) return;
             w.cb_font->setCurrentIndex(1);
             want.font_family = w.cb_font->itemData(1).toString().toStdString();
         }},
        {"check box: auto off keeps the box's size", [&] { w.chk_auto->setChecked(false), want.font_size = 32; }},
        {"number: size", [&] { w.sp_size->setValue(57), want.font_size = 57; }},
        {"colour", [&] { w.btn_color->set_color("#ff0000", true), want.color = "#FF0000"; }},
        {"check box: outline", [&] { w.chk_outline->setChecked(false), want.outline = false; }},
        {"colour: outline", [&] { w.btn_outline_color->set_color("#00FF00", true), want.outline_color = "#00FF00"; }},
        {"check box: shadow", [&] { w.chk_shadow->setChecked(true), want.shadow = true; }},
        {"grid click",
         [&] {
             QTest::mouseClick(w.pos_grid, Qt::LeftButton, {}, w.pos_grid->cell_center("tr"));
             want.position = "tr";
         }},
        {"numbers: margins",
         [&] { w.sp_mx->setValue(33), w.sp_my->setValue(1999), want.margin_x = 33, want.margin_y = 1999; }},
        {"combo: motion", [&] { select(w.cb_motion, "move_d"), want.motion = "move_d"; }},
        {"number: interval", [&] { w.sp_interval->setValue(7.5), want.interval = 7.5; }},
        {"radio: a chosen folder",
         [&] {
             // What the folder dialog's answer does.
             w.ed_folder->setText(QString::fromStdString(out.path()));
             // The folder text is in place before the button is checked; with no text the stored
             // out_dir would stay empty.
             w.rb_folder->setChecked(true);
             want.out_dir = out.path();
         }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step();
        EXPECT_EQ(w.collect(), want);
        EXPECT_EQ(w.st, want);
        // Nothing waits between the step and this check, so a write put off to a timer would fail
        // here.
        EXPECT_EQ(stored(), want);
    }
    EXPECT_TRUE(w.ed_folder->isEnabled());
    EXPECT_TRUE(w.sp_interval->isEnabled());
    EXPECT_FALSE(w.btn_outline_color->isEnabled());

    // This ends w. The new window knows only what the file holds.
    dw::MainWindow& next = build();
    EXPECT_EQ(next.st, want);
    EXPECT_EQ(next.collect(), want);
    EXPECT_EQ(next.cb_time->currentData().toString(), "hm24");
    EXPECT_FALSE(next.chk_auto->isChecked());
    EXPECT_EQ(next.sp_size->value(), 57);
    EXPECT_EQ(next.pos_grid->value(), "tr");
    // A moving stamp dims the grid but does not lose the chosen cell.
    EXPECT_TRUE(next.pos_grid->dimmed());
    EXPECT_EQ(next.lbl_interval->text(), "Cross in");
    EXPECT_TRUE(next.rb_folder->isChecked());
    EXPECT_EQ(next.ed_folder->text().toStdString(), out.path());
    EXPECT_EQ(stored(), want);  // loading stored nothing new
}

// Two filters work one after the other. Reading the JSON drops fields of the wrong type, which
// shows in w.st; the widgets then replace values they can't offer, which shows in collect().
TEST_F(AppSettingsPanel, HandWrittenRecordFallsBackFieldByField) {
    store_raw(R"({"date_fmt": 5, "time_fmt": "hm24", "font_size": "big", "margin_x": 40.5, "margin_y": 7,)"
              R"( "interval": 3, "position": "nowhere", "color": 12, "out_dir": null, "motion": "spin",)"
              R"( "shadow": "yes", "outline": false, "font_style": ["Bold"], "zzz": {"a": [1, 2]},)"
              R"( "box": true, "quality": "small", "report": true})");
    dw::MainWindow& w = build();
    // Fields of the right type are taken; the rest keep their defaults.
    EXPECT_EQ(w.st.date_fmt, "short");
    EXPECT_EQ(w.st.time_fmt, "hm24");
    EXPECT_EQ(w.st.font_size, 0);
    // 40.5 is not cut to 40: a fraction in a whole-number field counts as the wrong type and gives
    // the default.
    EXPECT_EQ(w.st.margin_x, 20);
    EXPECT_EQ(w.st.margin_y, 7);
    // The other way round is accepted: a whole 3 is taken for a decimal field.
    EXPECT_EQ(w.st.interval, 3.0);
    EXPECT_EQ(w.st.color, "#FFFFFF");
    EXPECT_FALSE(w.st.shadow);
    EXPECT_FALSE(w.st.outline);
    EXPECT_EQ(w.st.font_style, "Bold");
    EXPECT_TRUE(w.st.box);
    // The panel shows what it can offer.
    dw::StampSettings shown;
    // Box is not set here although w.st took it as true: it has no control, so collect() gives its
    // default.
    shown.time_fmt = "hm24";
    shown.margin_y = 7;
    shown.interval = 3.0;
    shown.outline = false;
    shown.position = "bl";   // not one of the nine
    shown.motion = "fixed";  // not offered
    EXPECT_EQ(w.collect(), shown);
    EXPECT_EQ(w.cb_date->currentData().toString(), "short");
    EXPECT_FALSE(w.btn_outline_color->isEnabled());

    // The first change stores what the panel shows, with the fixed options.
    w.chk_shadow->setChecked(true);
    shown.shadow = true;
    EXPECT_EQ(stored(), shown);

    // Valid JSON that is no object, text that is no JSON, and a number beyond a double's range
    // (1e999 against about 1.8e308) all have to end in the defaults.
    for (const char* text : {"[1, 2]", "not json", "\"text\"", "", "{\"interval\": 1e999}"}) {
        SCOPED_TRACE(text);
        store_raw(text);
        dw::MainWindow& again = build();
        EXPECT_EQ(again.collect(), dw::StampSettings{});
    }
}

// All cases run on one window, so _apply_settings() has to set every widget again; a value left
// over from the case before would show up in collect().
TEST_F(AppSettingsPanel, ApplyShowsWhatTheWidgetsCanHold) {
    dw::MainWindow& w = build();
    // The installed fonts differ between machines, so the family expected for an unknown one is
    // the first in the list, or Arial if the list is empty.
    const QString first_font = w.cb_font->count() ? w.cb_font->itemData(0).toString() : QString("Arial");
    struct Case {
        const char* name;
        std::function<void(dw::StampSettings&)> stored;
        std::function<void(dw::StampSettings&)> collected;  // applied to the defaults
        bool auto_ticked;
        // While auto is ticked the size box shows 32, whatever size was stored.
        int size_box;
    };
    // Sizes of 0 or less mean auto, so -3 is collected as 0, while 5 is a real size that the box
    // lifts to 10. Unknown keys don't give the record's defaults: "julian" becomes "long" where
    // the default is "short", and "Heavy" becomes "Normal" where it is "Bold".
    const Case cases[] = {
        {"size 0", [](auto& s) { s.font_size = 0; }, [](auto&) {}, true, 32},
        {"size below 0", [](auto& s) { s.font_size = -3; }, [](auto& s) { s.font_size = 0; }, true, 32},
        {"size below the box", [](auto& s) { s.font_size = 5; }, [](auto& s) { s.font_size = 10; }, false, 10},
        {"size above the box", [](auto& s) { s.font_size = 301; }, [](auto& s) { s.font_size = 300; }, false, 300},
        {"margins outside the range", [](auto& s) { s.margin_x = -5, s.margin_y = 99999; },
         [](auto& s) { s.margin_x = 0, s.margin_y = 2000; }, true, 32},
        {"interval outside the range", [](auto& s) { s.interval = 0.01; }, [](auto& s) { s.interval = 0.5; }, true, 32},
        {"interval rounded to one decimal", [](auto& s) { s.interval = 2.46; }, [](auto& s) { s.interval = 2.5; }, true,
         32},
        {"unknown keys", [](auto& s) { s.date_fmt = "julian", s.time_fmt = "?", s.font_style = "Heavy"; },
         [](auto& s) { s.date_fmt = "long", s.time_fmt = "hms12", s.font_style = "Normal"; }, true, 32},
        {"family not installed", [](auto& s) { s.font_family = "Comic Sans"; },
         [&](auto& s) { s.font_family = first_font.toStdString(); }, true, 32},
        {"folder trimmed", [](auto& s) { s.out_dir = "  /videos/out  "; }, [](auto& s) { s.out_dir = "/videos/out"; },
         true, 32},
        {"options without a control",
         [](auto& s) {
             s.box = true, s.box_color = "#123456", s.box_opacity = 10, s.quality = "small", s.encoder = "h264_nvenc",
             s.deinterlace = "off", s.report = true;
         },
         [](auto&) {}, true, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dw::StampSettings rec;
        c.stored(rec);
        dw::StampSettings want;
        c.collected(want);
        // Read before the call, so that any write made while loading shows as a difference.
        const dw::StampSettings before = stored();
        w._apply_settings(rec);
        EXPECT_FALSE(w._loading);
        EXPECT_EQ(stored(), before);  // loading stores nothing
        EXPECT_EQ(w.collect(), want);
        EXPECT_EQ(w.chk_auto->isChecked(), c.auto_ticked);
        EXPECT_EQ(w.sp_size->isEnabled(), !c.auto_ticked);
        EXPECT_EQ(w.sp_size->value(), c.size_box);
        EXPECT_EQ(w.ed_folder->isEnabled(), !rec.out_dir.empty());
        EXPECT_EQ(w.btn_browse->isEnabled(), !rec.out_dir.empty());
    }
}

TEST_F(AppSettingsPanel, MovementRules) {
    dw::MainWindow& w = build();
    const struct {
        const char* motion;
        const char* caption;
        bool moving;
    } cases[] = {
        {"random", "Jump every", true}, {"move_h", "Cross in", true}, {"move_v", "Cross in", true},
        {"move_d", "Cross in", true},   {"fixed", "Interval", false},
    };
    // Neighbouring cases differ, because choosing the current item again would send no change
    // signal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.motion);
        select(w.cb_motion, c.motion);
        EXPECT_EQ(w.lbl_interval->text(), c.caption);
        EXPECT_EQ(w.sp_interval->isEnabled(), c.moving);
        EXPECT_EQ(w.pos_grid->dimmed(), c.moving);
        // isHidden() tells the label's own state; isVisible() would also depend on the window
        // being shown.
        EXPECT_EQ(w.lbl_pos_hint->isHidden(), !c.moving);
        EXPECT_EQ(w.pos_grid->toolTip(), c.moving
                                             ? "The stamp is set to move. Click a square to fix it in that spot."
                                             : "Click a square to place the stamp in that corner, edge or centre.");
        EXPECT_EQ(stored().motion, c.motion);
    }
}

TEST_F(AppSettingsPanel, ClickingTheGridWhileMovingFixesTheStamp) {
    dw::MainWindow& w = build();
    select(w.cb_motion, "random");
    // A click on the cell that is already chosen only fixes the stamp.
    QTest::mouseClick(w.pos_grid, Qt::LeftButton, {}, w.pos_grid->cell_center("bl"));
    EXPECT_EQ(w.cb_motion->currentData().toString(), "fixed");
    EXPECT_EQ(stored().motion, "fixed");
    EXPECT_EQ(stored().position, "bl");
    // Moving again, a click on another cell fixes it there.
    select(w.cb_motion, "move_h");
    // One click makes two changes, the cell and the motion, and both have to reach the store.
    QTest::mouseClick(w.pos_grid, Qt::LeftButton, {}, w.pos_grid->cell_center("c"));
    EXPECT_EQ(w.cb_motion->currentData().toString(), "fixed");
    EXPECT_EQ(stored().motion, "fixed");
    EXPECT_EQ(stored().position, "c");
    EXPECT_FALSE(w.pos_grid->dimmed());
    // While fixed, a click only moves it.
    QTest::mouseClick(w.pos_grid, Qt::LeftButton, {}, w.pos_grid->cell_center("tl"));
    EXPECT_EQ(stored().position, "tl");
    EXPECT_EQ(stored().motion, "fixed");
    // Every handled change restarts the preview timer.
    EXPECT_TRUE(w._pv_timer->isActive());
}

// The stored size 0 stands for auto. With no probed file to take a size from, unticking auto
// stores the 32 already in the box.
TEST_F(AppSettingsPanel, AutoOffWithoutAProbedFileKeepsTheBoxAndAutoOnStoresZero) {
    dw::MainWindow& w = build();
    w.chk_auto->setChecked(false);
    EXPECT_EQ(w.sp_size->value(), 32);
    EXPECT_TRUE(w.sp_size->isEnabled());
    EXPECT_EQ(stored().font_size, 32);
    w.chk_auto->setChecked(true);
    EXPECT_FALSE(w.sp_size->isEnabled());
    // The box keeps its number while 0 is stored, so unticking auto again has a size to start
    // from.
    EXPECT_EQ(w.sp_size->value(), 32);
    EXPECT_EQ(stored().font_size, 0);
}

// An empty out_dir means the video's own folder. The open window stays on the chosen-folder
// button, but the store can't tell this state from the other, so the next window starts on
// rb_same.
TEST_F(AppSettingsPanel, ThisFolderWithoutAFolderStoresTheSameFolder) {
    dw::MainWindow& w = build();
    w.rb_folder->setChecked(true);
    EXPECT_FALSE(w.rb_same->isChecked());
    EXPECT_TRUE(w.ed_folder->isEnabled());
    EXPECT_TRUE(w.btn_browse->isEnabled());
    EXPECT_EQ(stored().out_dir, "");
    dw::MainWindow& next = build();
    EXPECT_TRUE(next.rb_same->isChecked());
    EXPECT_FALSE(next.btn_browse->isEnabled());
}

}  // namespace

// The Start time card of the real window: what it shows for the selected row, the
// edits of the start through its widgets, apply to all, the frame-rate row and the
// watch of the computer's zone. The computer is in Berlin; one clip was recorded in
// New York, so typed times must be read in New York's zone.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTextDocument>
#include <QTimer>

#include "app/widgets/hour_shift_box.h"
#include "app/widgets/time_texts.h"
#include "app/workers/encode_worker.h"
#include "engine/base/errors.h"
#include "engine/platform/folders.h"
#include "tests/app/file_list_test_util.h"

namespace {

namespace fs = std::filesystem;

// Runs the real window over a fake probe and a fake start detection, whose answers each test sets
// per file name. A test fills the answers with fake(), queues the files with add(), which waits
// until they are read, picks a row with select() and then works the widgets, comparing the entry,
// the labels and the list rows. The zone is set through TZ before the window is built and can be
// changed while it is open. Expected instants come from wall() and utc(), so they don't rest on
// the zone code of the window. The last test takes the fakes away and lets the engine read a
// generated clip.
dw::WallTime wall(int y, int mo, int d, int h, int mi, int s = 0) {
    // The result is dereferenced unchecked, so the fields must form a real date. A time that some
    // zone skips is still fine, as no zone is involved yet.
    return *dw::WallTime::from_fields(y, mo, d, h, mi, s);
}

// Gives the timestamp of a UTC wall clock, so an expected value can be written without Berlin's or
// New York's rules.
double utc(int y, int mo, int d, int h, int mi) {
    return dw::AwareTime{wall(y, mo, d, h, mi), dw::Zone::utc(), 0}.timestamp();
}

// The label holds HTML. Converted to plain text, an escaped "<b>" from a file reads as "<b>",
// while one that was not escaped would be taken as markup and vanish.
QString plain(const QLabel* label) {
    QTextDocument doc;
    doc.setHtml(label->text());
    return doc.toPlainText();
}

// What the fake probe answers for one file name.
struct Fake {
    dw::MediaInfo info;
    std::optional<std::string> tz;  // the recording zone; none: the computer's
    std::string key = "creation_time";
    std::string confidence = "normal";
    std::string source = "Read from the video's creation time.";
    std::string fail;  // a probe error instead
};

class StartCard : public ::testing::Test {
protected:
    // The order is fixed: first the zone, then the fakes, then the window, which so starts in
    // Berlin with the fake probe in place.
    void SetUp() override {
        dwtest::app();
        env.unset("DATEWEAVE_TZ");
        env.set("TZ", "Europe/Berlin");
        // Has to follow the change of TZ, so that the next lookup of the local zone sees Berlin.
        dw::reset_local_zone();
        seam = std::make_unique<dwtest::ProbeSeam>(
            [this](const std::string& path, const std::optional<double>& fps) -> dw::MediaInfo {
                // Looked up by the bare name, as the folder is a temporary one. at() throws for a
                // file that was not prepared with fake().
                const Fake& f = fakes.at(fs::path(path).filename().string());
                if (!f.fail.empty()) throw dw::ValueError(f.fail);
                dw::MediaInfo info = f.info;
                info.path = path;
                if (!info.raw.empty()) {  // a raw stream: the user's rate, else 25 assumed
                    info.fps = fps ? *fps : 25.0;
                    // The user's rate wins, then the source set in the fake, and only then
                    // "assumed". The 25 set above is replaced below when the source is "stream".
                    info.fps_source = fps ? "user" : info.fps_source.empty() ? "assumed" : info.fps_source;
                    // 30000/1001 is about 29.97003, which the frame-rate box shows as 29.970.
                    if (info.fps_source == "stream") info.fps = 30000.0 / 1001.0;
                    if (info.fps_source == "assumed")
                        info.probe_notes = {"Raw video stream with no frame rate recorded in it: 25 fps assumed."};
                }
                return info;
            },
            [this](dw::MediaInfo& info) {
                ++detections;
                const Fake& f = fakes.at(fs::path(info.path).filename().string());
                if (fail_detection) throw dw::RuntimeError("detection failed");
                // Looked up at each call, so a second detection after a change of TZ gives an
                // entry without a zone of its own the new local zone.
                const dw::Zone zone = f.tz ? dw::Zone::iana(*f.tz) : dw::local_zone();
                std::optional<dw::Zone> tz;
                // Stays empty for a file without its own zone, even though the start itself
                // carries the computer's zone.
                if (f.tz) tz = zone;
                // A camera clock without zone: 10:00 read in the computer's zone.
                return dw::StartInfo{
                    dw::AwareTime::from_instant(dw::AwareTime{wall(2026, 7, 4, 10, 0), zone, 0}.instant(), zone),
                    f.source, f.key, tz, f.confidence};
            });
        window = std::make_unique<dw::MainWindow>();
    }
    void TearDown() override {
        // A read still running calls back into this fixture, so it has to end before the window
        // and the fakes go.
        EXPECT_TRUE(dwtest::wait_list_idle(*window));
        dw::remove_tree(window->_pv_dir.toStdString());
        dwtest::settle(*window);
        window.reset();
        seam.reset();
        // TZ has to be back before the local zone is reset, or the reset would pick up the test's
        // zone again.
        env.restore();
        dw::reset_local_zone();
        dw::zone_changed();  // the next window starts from the zone restored here
    }
    // Makes or updates the answer for a name. The reference stays valid while more fakes are
    // added, because a std::map doesn't move its elements.
    Fake& fake(const std::string& name, double seconds = 10) {
        Fake& f = fakes[name];
        f.info.width = 320;
        f.info.height = 240;
        f.info.duration = seconds;
        f.info.fps = 25;
        f.info.fmt_name = "mov,mp4,m4a,3gp,3g2,mj2";
        // Gives the path a real file of one byte; what the window learns about it comes from the
        // fake.
        std::ofstream(dir / name) << "x";
        return f;
    }
    // Returns once the list is idle, so the rows can be checked at once. A failed ASSERT ends only
    // this helper, not the test.
    void add(std::initializer_list<const char*> names) {
        QStringList paths;
        for (const char* n : names) paths << QString::fromStdString(dir / n);
        window->add_paths(paths);
        ASSERT_TRUE(dwtest::wait_list_idle(*window));
    }
    void select(int row) { window->list->setCurrentRow(row); }
    // The reference points into the window's list, so a test that holds on to an entry takes a
    // copy of the pointer.
    const dw::FileItemPtr& item(int row) { return window->items[row]; }

    dwtest::EnvGuard env;
    dwtest::TempDir dir;
    dwtest::ScratchSettings scratch;
    // Read by the probe and detection callbacks without a lock, so it may change only while
    // nothing is being read: fake() comes before add(), and add() waits.
    std::map<std::string, Fake> fakes;
    std::atomic<int> detections{0};
    // Atomic because the detection callback that reads it may run on another thread than the test.
    std::atomic<bool> fail_detection{false};
    std::unique_ptr<dwtest::ProbeSeam> seam;
    std::unique_ptr<dw::MainWindow> window;
};

TEST_F(StartCard, EmptyReadingAndFailedSelections) {
    fake("bad.mp4").fail = "Can't read <i>this</i> & that";
    // The list is empty and has no current row, so setCurrentRow(-1) would send no signal; the
    // handler is called directly instead.
    window->_on_select(-1);
    EXPECT_EQ(window->start_label->text(), "Add a video or photo to see its start time.");
    EXPECT_EQ(window->zone_lbl->text(), "Time zone: Europe/Berlin (this PC)");
    // The object name tells the two looks apart: "zoneInfo" is the normal one and "zoneWarn" the
    // warning, as with "startInfo" and "startWarn" on the start label.
    EXPECT_EQ(window->zone_lbl->objectName(), "zoneInfo");
    EXPECT_TRUE(window->rb_video->isChecked());
    EXPECT_FALSE(window->rb_video->isEnabled());
    add({"bad.mp4"});
    select(0);
    EXPECT_EQ(plain(window->start_label), "Can't read: Can't read <i>this</i> & that");  // shown as written
    EXPECT_EQ(window->start_label->objectName(), "startInfo");
    for (QWidget* w :
         {static_cast<QWidget*>(window->shift_row), static_cast<QWidget*>(window->chk_shift_all),
          static_cast<QWidget*>(window->btn_custom_all), static_cast<QWidget*>(window->cb_fold), window->fps_row})
        EXPECT_TRUE(w->isHidden());
    EXPECT_FALSE(window->rb_custom->isEnabled());
}

TEST_F(StartCard, StartSourceGuessForeignZoneNotesAndEscaping) {
    Fake& sure = fake("sure.mp4");
    sure.source = "Read from the tag of <b>x</b>.mp4";
    sure.info.dropped = {std::string(200, 'a'), std::string(200, 'b')};
    sure.info.probe_notes = {"Odd <script> note"};
    // smpte2084 is the transfer curve known as PQ, which the HDR line names.
    sure.info.color_transfer = "smpte2084";
    Fake& guess = fake("guess.mp4");
    guess.key = "filename";
    guess.confidence = "low";
    guess.source = "Taken from the file name.";
    fake("ny.mp4").tz = "America/New_York";
    Fake& photo = fake("pic.jpg", 0);
    photo.info.fmt_name = "photo";
    photo.key = "exif";
    add({"sure.mp4", "guess.mp4", "ny.mp4", "pic.jpg"});

    select(0);
    const QString sure_text = plain(window->start_label);
    EXPECT_TRUE(sure_text.startsWith("Clock starts: Sat Jul 4, 2026")) << sure_text.toStdString();
    EXPECT_TRUE(sure_text.contains("\nFrom: Read from the tag of <b>x</b>.mp4")) << sure_text.toStdString();
    // The joined names are cut at 300 characters: 200 of the first, 2 for "; " and 98 of the
    // second.
    EXPECT_TRUE(sure_text.contains("\nNote: 2 extra track(s) won't be copied: " + QString(200, 'a') + "; " +
                                   QString(98, 'b') + "\n"));
    EXPECT_TRUE(sure_text.contains("HDR video (PQ) - converted to normal (SDR) colors."));
    EXPECT_TRUE(sure_text.contains("Note: Odd <script> note"));
    EXPECT_FALSE(sure_text.contains("Please confirm"));
    EXPECT_EQ(window->start_label->objectName(), "startInfo");
    EXPECT_FALSE(window->shift_row->isHidden());
    EXPECT_FALSE(window->chk_shift_all->isHidden());
    EXPECT_TRUE(window->btn_custom_all->isHidden());
    EXPECT_TRUE(window->slider->isEnabled());
    // The slider counts milliseconds: the fake clip of 10 seconds gives 10000.
    EXPECT_EQ(window->slider->maximum(), 10000);

    select(1);
    EXPECT_TRUE(plain(window->start_label).contains("\nPlease confirm: this is a guess, not a recorded time"));
    // The low confidence alone brings the warning look, the request to confirm and the second line
    // in the list row.
    EXPECT_EQ(window->start_label->objectName(), "startWarn");
    EXPECT_EQ(dwtest::row_lines(*window, 1), (QStringList{"guess.mp4", "Check the start time"}));
    window->rb_custom->click();  // a typed start is never a guess
    EXPECT_FALSE(plain(window->start_label).contains("Please confirm"));
    EXPECT_EQ(window->start_label->objectName(), "startInfo");
    EXPECT_EQ(dwtest::row_lines(*window, 1), (QStringList{"guess.mp4"}));

    select(2);
    EXPECT_TRUE(plain(window->start_label)
                    .contains("\nOther time zone: America/New_York - the stamp shows the clock where it was recorded, "
                              "NOT this PC's time zone (Europe/Berlin)."));
    // A foreign zone warns too, although this start is no guess.
    EXPECT_EQ(window->start_label->objectName(), "startWarn");
    EXPECT_EQ(window->zone_lbl->text(),
              "Time zone: America/New_York - where the video was recorded, NOT this PC (Europe/Berlin)");
    EXPECT_EQ(window->zone_lbl->objectName(), "zoneWarn");

    window->slider->setValue(9000);
    // Made after the move to 9000, so it counts only what the next selection sends. The photo's
    // range shrinks to 1, which pulls the value from 9000 down to 1, and the slider must not
    // report that as a move by the user.
    QSignalSpy moved(window->slider, &QSlider::valueChanged);
    select(3);
    EXPECT_TRUE(plain(window->start_label).startsWith("Photo taken: "));
    EXPECT_FALSE(window->slider->isEnabled());
    EXPECT_EQ(window->slider->maximum(), 1);  // no length
    EXPECT_EQ(window->slider->value(), 1);
    EXPECT_EQ(moved.count(), 0);

    // Removing the warned selection until the list is empty leaves the normal look.
    select(2);
    while (!window->items.isEmpty()) window->_remove_selected();
    EXPECT_EQ(window->start_label->text(), "Add a video or photo to see its start time.");
    EXPECT_EQ(window->start_label->objectName(), "startInfo");
    EXPECT_EQ(window->zone_lbl->objectName(), "zoneInfo");
}

// Typed times in New York's zone while the computer is in Berlin: the doubled hour of
// 1 November 2026 and the skipped hour of 8 March 2026 are New York's, not Berlin's.
TEST_F(StartCard, TypedTimesInTheRecordingZone) {
    fake("ny.mp4").tz = "America/New_York";
    fake("berlin.mp4");
    add({"ny.mp4", "berlin.mp4"});
    select(0);
    const dw::FileItemPtr ny = item(0);
    const double video_start = ny->start()->start.timestamp();

    window->rb_custom->click();
    EXPECT_EQ(ny->mode, "custom");
    EXPECT_DOUBLE_EQ(ny->start()->start.timestamp(), video_start);  // seeded from the video start
    EXPECT_EQ(ny->start()->key, "custom");
    EXPECT_TRUE(window->dt_edit->isEnabled());
    EXPECT_FALSE(window->btn_custom_all->isHidden());
    // The hour shift corrects the video's own start, so it is hidden while a typed time is used.
    EXPECT_TRUE(window->shift_row->isHidden());

    window->dt_edit->setDateTime(dw::qdt_from_naive(wall(2026, 11, 1, 1, 30)));
    EXPECT_EQ(ny->custom_kind(), "ambiguous");
    EXPECT_FALSE(window->cb_fold->isHidden());
    ASSERT_EQ(window->cb_fold->count(), 2);
    EXPECT_EQ(window->cb_fold->itemText(0), "First 1:30:00 AM (EDT, before the clocks went back)");
    EXPECT_EQ(window->cb_fold->itemText(1), "Second 1:30:00 AM (EST, after the clocks went back)");
    EXPECT_EQ(window->cb_fold->currentIndex(), 0);
    // The first 1:30 is in EDT, four hours behind UTC, so 5:30 UTC; the second is in EST, five
    // hours behind, so 6:30. Read in Berlin's zone it would be 0:30 UTC.
    EXPECT_DOUBLE_EQ(ny->start()->start.timestamp(), utc(2026, 11, 1, 5, 30));
    EXPECT_TRUE(
        plain(window->start_label).contains("This time happens twice (clocks went back) - choose which one above."));
    window->cb_fold->setCurrentIndex(1);
    EXPECT_EQ(ny->fold, 1);
    EXPECT_DOUBLE_EQ(ny->start()->start.timestamp(), utc(2026, 11, 1, 6, 30));

    // Back to the video and to custom again: the typed time and its choice return.
    window->rb_video->click();
    EXPECT_DOUBLE_EQ(ny->start()->start.timestamp(), video_start);
    EXPECT_TRUE(window->cb_fold->isHidden());
    window->rb_custom->click();
    EXPECT_DOUBLE_EQ(ny->start()->start.timestamp(), utc(2026, 11, 1, 6, 30));
    EXPECT_EQ(window->dt_edit->dateTime(), dw::qdt_from_naive(wall(2026, 11, 1, 1, 30)));
    EXPECT_EQ(window->cb_fold->currentIndex(), 1);
    // 1:31 lies in the doubled hour as well, so the choice goes back to the first because the time
    // was changed, not because only one is left.
    window->dt_edit->setDateTime(dw::qdt_from_naive(wall(2026, 11, 1, 1, 31)));
    EXPECT_EQ(ny->fold, 0);  // a new time starts from the first occurrence

    // New York's clocks go from 2:00 straight to 3:00 that night, so 2:30 never shows on them.
    window->dt_edit->setDateTime(dw::qdt_from_naive(wall(2026, 3, 8, 2, 30)));
    EXPECT_EQ(ny->custom_kind(), "nonexistent");
    EXPECT_FALSE(ny->start());  // what the batch takes: no start, so it refuses the entry
    EXPECT_TRUE(plain(window->start_label)
                    .startsWith("This time does not exist - the clocks jumped forward an hour then. Enter a different "
                                "time."));
    EXPECT_EQ(window->start_label->objectName(), "startWarn");
    EXPECT_EQ(dwtest::row_lines(*window, 0), (QStringList{"ny.mp4", "Invalid custom start time"}));
    EXPECT_TRUE(window->list->item(0)->toolTip().contains("starts invalid custom time (custom)"));

    // The same wall-clock reading is fine in Berlin: it is New York that skips it.
    select(1);
    window->rb_custom->click();
    // Berlin changes its clocks only on 29 March, so this is an ordinary time there.
    window->dt_edit->setDateTime(dw::qdt_from_naive(wall(2026, 3, 8, 2, 30)));
    EXPECT_EQ(item(1)->custom_kind(), "ok");
    EXPECT_TRUE(window->cb_fold->isHidden());
    window->cb_fold->setCurrentIndex(-1);  // an emptied combo changes nothing
    EXPECT_EQ(item(1)->fold, 0);
}

TEST_F(StartCard, ShiftAndApplyToAll) {
    fake("a.mp4");
    fake("b.mp4");
    fake("c.mp4").tz = "America/New_York";
    fake("d.mp4");
    add({"a.mp4", "b.mp4", "c.mp4"});
    select(0);
    window->sp_shift->setValue(1);  // unticked: the selected entry only
    EXPECT_EQ(item(0)->shift_hours, 1);
    EXPECT_EQ(item(1)->shift_hours, 0);
    EXPECT_TRUE(window->list->item(0)->toolTip().contains("(video, camera clock +1 h)"));

    select(1);
    EXPECT_EQ(window->sp_shift->value(), 0);
    // Ticking the box copies the selected entry's hours to all. The second entry has 0, so the
    // first loses its +1.
    window->chk_shift_all->click();  // the selected entry has no correction
    EXPECT_EQ(window->status->text(), "Camera clock correction removed from all 3 videos (and any you add next).");
    for (const auto& it : window->items) EXPECT_EQ(it->shift_hours, 0);

    select(2);
    window->rb_custom->click();
    select(1);
    // With the box ticked the change goes to each entry, but the message counts only the two that
    // use their video start; the third keeps its typed time.
    window->sp_shift->setValue(-2);
    EXPECT_EQ(
        window->status->text(),
        "Camera clock moved -2 hours on 2 videos (and any you add next). 1 video uses a Custom time and keeps it.");
    // The custom entry holds the hours as well, though its typed start doesn't use them.
    for (const auto& it : window->items) EXPECT_EQ(it->shift_hours, -2);  // the custom entry too
    add({"d.mp4"});
    EXPECT_EQ(item(3)->shift_hours, -2);

    // Unticking changes no entry; it only ends the spreading, so the -2 stays where it was.
    window->chk_shift_all->click();
    EXPECT_EQ(window->status->text(),
              "Camera clock correction now applies to the selected video only (the others keep theirs).");
    EXPECT_EQ(item(0)->shift_hours, -2);
    window->_remove_selected();
    window->list->setCurrentRow(-1);
    fake("e.mp4");
    add({"e.mp4"});
    // With the box unticked a new entry starts at 0, although the ones still in the list have -2.
    EXPECT_EQ(window->items.back()->shift_hours, 0);
}

// The arguments are the hours, the number of videos moved and the number with a Custom time. "all"
// is written only when the third is 0, a plus sign is always shown, and "hour", "video" and the
// verb follow their own numbers.
TEST(StartCardTexts, ShiftAllMessages) {
    EXPECT_EQ(dw::shift_all_message(1, 1, 0), "Camera clock moved +1 hour on all 1 video (and any you add next).");
    EXPECT_EQ(
        dw::shift_all_message(-2, 2, 1),
        "Camera clock moved -2 hours on 2 videos (and any you add next). 1 video uses a Custom time and keeps it.");
    EXPECT_EQ(dw::shift_all_message(0, 3, 0),
              "Camera clock correction removed from all 3 videos (and any you add next).");
    EXPECT_EQ(dw::shift_all_message(3, 1, 2),
              "Camera clock moved +3 hours on 1 video (and any you add next). 2 videos use a Custom time and keep it.");
    // With none moved the first sentence stays, and 0 takes the plural "videos".
    EXPECT_EQ(
        dw::shift_all_message(-1, 0, 1),
        "Camera clock moved -1 hour on 0 videos (and any you add next). 1 video uses a Custom time and keeps it.");
}

// One typed time for every readable entry, each reading it in its own zone.
TEST_F(StartCard, CustomTimeForAllVideos) {
    fake("ny.mp4").tz = "America/New_York";
    fake("berlin.mp4");
    fake("slow.mp4").fail = "unreadable";
    add({"ny.mp4", "berlin.mp4", "slow.mp4"});
    select(0);
    window->_custom_to_all();  // video mode: nothing
    EXPECT_EQ(item(1)->mode, "video");
    // Gives the first entry a shift of its own, so the check below can show that hours are not
    // copied along with the typed time.
    window->sp_shift->setValue(1);
    window->rb_custom->click();
    // New York has been on summer time since 8 March, so 2:30 is an ordinary time there, while
    // Berlin jumps from 2:00 to 3:00 on this day.
    window->dt_edit->setDateTime(dw::qdt_from_naive(wall(2026, 3, 29, 2, 30)));  // Berlin skips it
    EXPECT_EQ(item(0)->custom_kind(), "ok");
    window->btn_custom_all->click();
    EXPECT_EQ(item(1)->mode, "custom");
    // The wall-clock reading is copied, not the instant. That is why the same 2:30 is fine for the
    // first entry and does not exist for the second.
    EXPECT_EQ(item(1)->custom_naive, wall(2026, 3, 29, 2, 30));
    EXPECT_EQ(item(1)->custom_kind(), "nonexistent");
    EXPECT_EQ(dwtest::row_lines(*window, 1), (QStringList{"berlin.mp4", "Invalid custom start time"}));
    EXPECT_EQ(item(1)->shift_hours, 0);  // hours untouched
    EXPECT_EQ(item(2)->mode, "video");   // never read: left alone
    select(1);
    EXPECT_TRUE(plain(window->start_label).startsWith("This time does not exist"));
}

TEST_F(StartCard, FrameRateRowOfRawStreams) {
    Fake& raw = fake("cam.h264");
    raw.info.raw = "h264";
    raw.info.fmt_name = "h264";
    Fake& stream = fake("cam2.h264");
    stream.info.raw = "h264";
    stream.info.fps_source = "stream";
    fake("box.mp4");
    add({"cam.h264", "cam2.h264", "box.mp4"});

    select(2);
    EXPECT_TRUE(window->fps_row->isHidden());
    select(1);
    EXPECT_FALSE(window->fps_row->isHidden());
    EXPECT_EQ(window->lbl_fps->text(), "Frame rate (from the video stream):");
    EXPECT_EQ(window->sp_fps->text(), "29.970 fps");
    // The box shows three decimals of 29.97003, so the rate can count as unchanged only if the
    // comparison allows for that rounding.
    window->btn_fps->click();  // unchanged: no new probe
    EXPECT_TRUE(window->_probers.isEmpty());
    EXPECT_EQ(item(1)->status, "Ready");

    QSignalSpy changed(window->sp_fps, &QDoubleSpinBox::valueChanged);
    select(0);
    EXPECT_EQ(changed.count(), 0);  // shown without a change signal
    EXPECT_EQ(window->lbl_fps->text(), "Frame rate (NOT in the file - 25 assumed):");
    EXPECT_EQ(window->start_label->objectName(), "startWarn");  // the assumed-rate note
    window->sp_fps->setValue(30);                               // changing the box alone changes nothing
    EXPECT_FALSE(item(0)->fps_override);
    // Back to the assumed rate, so that the click tests an unchanged box. Unlike a rate from the
    // stream, an assumed one becomes the user's when it is applied.
    window->sp_fps->setValue(25);
    window->btn_fps->click();  // an assumed rate is taken even unchanged
    EXPECT_EQ(item(0)->fps_override, 25.0);
    // These states last only until the new read is done, so they are checked before the wait.
    EXPECT_EQ(item(0)->status, "Reading...");
    EXPECT_EQ(window->start_label->text(), "Reading the file...");
    EXPECT_TRUE(window->fps_row->isHidden());
    ASSERT_TRUE(dwtest::wait_list_idle(*window));
    EXPECT_EQ(item(0)->status, "Ready");
    // The rate was handed to the probe, which now answers with the source "user" and without the
    // note on the assumed rate; that ends the warning look.
    EXPECT_EQ(window->lbl_fps->text(), "Frame rate (set by you):");
    EXPECT_EQ(window->start_label->objectName(), "startInfo");
    EXPECT_FALSE(plain(window->start_label).contains("frame rate"));
}

TEST_F(StartCard, EverythingDisabledButVisibleWhileABatchRuns) {
    fake("a.mp4");
    fake("b.mp4");
    add({"a.mp4", "b.mp4"});
    select(0);
    window->rb_custom->click();
    window->dt_edit->setDateTime(dw::qdt_from_naive(wall(2026, 10, 25, 2, 30)));  // doubled in Berlin
    // An ASSERT, because the later check that the box stays visible means something only if it was
    // visible before the batch.
    ASSERT_FALSE(window->cb_fold->isHidden());
    // Counts as a running batch until release is set, so the window can be examined in that state
    // for as long as needed.
    dwtest::HeldBatch batch;
    window->_worker = &batch;
    batch.start();
    // The worker was put in by hand and not through the window's own start of a batch, so the
    // refresh has to be asked for as well.
    window->_refresh_ui();
    EXPECT_FALSE(window->rb_video->isEnabled());
    EXPECT_FALSE(window->rb_custom->isEnabled());
    EXPECT_FALSE(window->dt_edit->isEnabled());
    EXPECT_FALSE(window->cb_fold->isEnabled());
    EXPECT_FALSE(window->btn_custom_all->isEnabled());
    EXPECT_FALSE(window->cb_fold->isHidden());
    EXPECT_FALSE(window->btn_custom_all->isHidden());
    // Called directly, since a disabled button passes no click on: the method has to refuse by
    // itself while a batch runs.
    window->_custom_to_all();
    EXPECT_EQ(item(1)->mode, "video");
    select(1);
    window->_on_shift(3);  // refused by itself too
    EXPECT_EQ(item(1)->shift_hours, 0);
    EXPECT_FALSE(window->sp_shift->isEnabled());
    EXPECT_FALSE(window->chk_shift_all->isEnabled());
    batch.release = true;
    // The thread has to end before batch goes out of scope, and the window must drop its pointer
    // to it before TearDown() works on the window.
    batch.wait();
    window->_worker = nullptr;
}

// Goes through several zone changes on one window: with no batch, with one entry in a batch, with
// all of them in it, and with a detection that fails. Each step starts from the zone the step
// before left behind.
TEST_F(StartCard, ZoneChangeRedetectsIdleEntriesAndKeepsThoseBeingStamped) {
    fake("a.mp4");
    fake("b.mp4");
    fake("ny.mp4").tz = "America/New_York";
    add({"a.mp4", "b.mp4", "ny.mp4"});
    select(0);
    EXPECT_FALSE(window->_check_zone());  // no change: nothing happens
    EXPECT_EQ(window->status->text(), "Ready.");
    const QString before_tip = window->list->item(0)->toolTip();
    EXPECT_TRUE(before_tip.contains("starts 07/04/2026 10:00:00 AM")) << before_tip.toStdString();

    // The watch's timer, driven faster, notices the change by itself.
    env.set("TZ", "America/Chicago");
    window->_zone_timer->setInterval(20);
    ASSERT_TRUE(dwtest::wait_until([this] { return window->status->text().startsWith("This PC's time zone"); }));
    // Set back to ten seconds so that the timer doesn't pick up the next changes first;
    // _check_zone() would then find nothing new and return false.
    window->_zone_timer->setInterval(10000);
    EXPECT_EQ(window->status->text(), "This PC's time zone changed to America/Chicago - start times were updated.");
    EXPECT_EQ(item(0)->detected->zone(), dw::Zone::iana("America/Chicago"));
    EXPECT_EQ(window->zone_lbl->text(), "Time zone: America/Chicago (this PC)");
    // The clock reading of 10:00 stays and only its zone changes, so the instant behind it has
    // moved.
    EXPECT_TRUE(plain(window->start_label).contains("10:00:00 AM CDT")) << plain(window->start_label).toStdString();
    EXPECT_EQ(dw::zone_text(item(2)->detected->zone()), "America/New_York");  // its own zone stays

    // A batch holding the first entry: it keeps its start; the others follow.
    window->_zone_stale = {item(1)};
    dwtest::HeldBatch batch;
    window->_worker = &batch;
    batch.start();
    // Names the entries the batch holds. The first must keep its start, while the other two may be
    // detected again.
    window->_job_items = {item(0)};
    const dw::StartInfo stamped = *item(0)->detected;
    env.set("TZ", "Asia/Tokyo");
    EXPECT_TRUE(window->_check_zone());
    EXPECT_EQ(window->status->text(),
              "This PC's time zone changed to Asia/Tokyo. Start times were updated, except for the videos being "
              "stamped (they keep the start they started with).");
    EXPECT_EQ(*item(0)->detected, stamped);
    EXPECT_EQ(item(1)->detected->zone(), dw::Zone::iana("Asia/Tokyo"));
    // The second entry was put on this list by the test; its new detection takes it off.
    EXPECT_TRUE(window->_zone_stale.isEmpty());
    env.set("TZ", "Europe/Paris");
    window->_job_items = window->items;  // every entry in the batch
    EXPECT_TRUE(window->_check_zone());
    EXPECT_EQ(window->status->text(),
              "This PC's time zone changed to Europe/Paris. The videos being stamped keep the start times they started "
              "with; the list is updated when the batch ends.");
    // The change to Tokyo left the first entry waiting and the change to Paris adds all three, so
    // keeping duplicates would give 4.
    EXPECT_EQ(window->_zone_pending.size(), 3);  // each entry once over both changes
    batch.release = true;
    batch.wait();
    // _job_items still lists every entry, but with no worker they count as idle again, as the last
    // message shows.
    window->_worker = nullptr;

    // A failing detection keeps the start and still counts as updated.
    fail_detection = true;
    const dw::StartInfo kept = *item(1)->detected;
    env.set("TZ", "Europe/Berlin");
    EXPECT_TRUE(window->_check_zone());
    EXPECT_EQ(*item(1)->detected, kept);
    EXPECT_EQ(window->status->text(), "This PC's time zone changed to Europe/Berlin - start times were updated.");
}

// The engine's own detection on a generated clip follows the zone without a new read.
TEST_F(StartCard, RealClipFollowsTheZone) {
    // Has to come before the file is added, or the fake probe would be asked about it. The reset
    // in TearDown() then finds nothing to do.
    seam.reset();  // the engine's probe and detection
    ASSERT_TRUE(dwtest::make_clip(dir / "real.mp4"));
    window->add_paths(QStringList{QString::fromStdString(dir / "real.mp4")});
    ASSERT_TRUE(dwtest::wait_list_idle(*window));
    select(0);
    ASSERT_TRUE(item(0)->detected);
    // Taken before the zone changes, to compare with the instant after it.
    const double instant = item(0)->detected->start.timestamp();
    env.set("TZ", "America/New_York");
    EXPECT_TRUE(window->_check_zone());
    ASSERT_TRUE(item(0)->detected);
    EXPECT_EQ(item(0)->zone(), dw::Zone::iana("America/New_York"));
    EXPECT_EQ(window->zone_lbl->text(), "Time zone: America/New_York (this PC)");
    // The file date is an instant: the same instant, now shown in New York.
    if (item(0)->detected->key == "mtime") {
        // Checked for this key only: a start read from a clock without a zone would keep its
        // digits in the new zone and so become another instant.
        EXPECT_DOUBLE_EQ(item(0)->detected->start.timestamp(), instant);
    }
}

}  // namespace

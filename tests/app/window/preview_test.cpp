// The centre panel: the time label and stamp line of the selected entry, the preview
// renders (one at a time, the newest request never lost, older results dropped,
// four picture names in turn, a vanished folder made again, failures shown), and a
// real preview that matches the same frame of the stamped copy.
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <unistd.h>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include "app/widgets/preview_label.h"
#include "app/window/main_window.h"
#include "engine/platform/folders.h"
#include "engine/time/localtime.h"
#include "tests/app/app_test_util.h"
#include "tests/app/window/window_entries.h"

namespace fs = std::filesystem;

namespace {

// Only the fields these tests lean on are set. A photo is made with duration 0 and format "photo",
// a video with the defaults: 75 s at 25 fps.
dw::MediaInfo fake_info(const std::string& name, double duration = 75, const std::string& fmt = "mov,mp4") {
    dw::MediaInfo info;
    info.path = "/videos/" + name;
    info.duration = duration;
    info.fps = 25;
    info.fmt_name = fmt;
    return info;
}

// Without tz the start lies in this PC's zone and the tz field stays empty. With tz the same zone
// goes into both places, so the entry counts as recorded in a known zone. The parse result is
// dereferenced unchecked, so iso must be a valid time.
dw::StartInfo start_at(const std::string& iso, std::optional<dw::Zone> tz = std::nullopt) {
    const dw::Zone zone = tz ? *tz : dw::local_zone();
    return dw::StartInfo{dw::AwareTime{*dw::WallTime::parse_iso(iso), zone, 0}, "test", "creation_time", tz, "normal"};
}

// Picks by the item's data key, not by its visible text. An unknown key makes findData return -1,
// which leaves the box with nothing chosen instead of failing here, so spell keys exactly.
void choose(QComboBox* box, const char* key) { box->setCurrentIndex(box->findData(QString::fromLatin1(key))); }

// A render that writes nothing and waits until the test lets it end; records what it
// was asked for.
struct FakeRender {
    // What one render was asked for, kept so that a test can tell which settings and slider
    // position it ran with.
    struct Call {
        std::int64_t margin_x;
        double at;
        std::string png;
    };
    std::mutex m;
    std::condition_variable cv;
    // Number of renders that may still finish. Each one that ends uses up one, and permits add up,
    // so allow(100) at the start of a test lets its renders run straight through.
    int allowed = 0;
    // Written under the mutex by the rendering side. Tests read its elements directly only after
    // idle() has reported that no worker is left; while one may be running they go through
    // count().
    std::vector<Call> calls;
    std::string fail;  // the error every render raises, when not empty
    // The returned function keeps a pointer to this object, so the object must outlive every
    // worker that uses it.
    dw::PreviewWorker::RenderFn fn() {
        return [this](const dw::MediaInfo&, const dw::StartInfo&, const dw::StampSettings& st, double at,
                      const std::string& png, std::int64_t, const dw::CancelEvent* cancel) {
            std::unique_lock<std::mutex> g(m);
            // Recorded before the wait, so count() already includes a render that is still being
            // held. Tests rely on this to know that a render is in progress.
            calls.push_back({st.margin_x, at, png});
            cv.notify_all();
            // Waiting gives the mutex back, so count() and allow() can be called while a render is
            // held here.
            cv.wait(g, [&] { return allowed > 0 || cancel->is_set(); });
            --allowed;
            if (!fail.empty()) throw dw::RuntimeError(fail);
            // The pixels are never set and do not matter; the window only needs a file that loads
            // as a picture.
            QImage(8, 8, QImage::Format_RGB32).save(QString::fromStdString(png));
            return png;
        };
    }
    void allow(int n = 1) {
        std::lock_guard<std::mutex> g(m);
        allowed += n;
        cv.notify_all();
    }
    std::size_t count() {
        std::lock_guard<std::mutex> g(m);
        return calls.size();
    }
};

// Gives each test a fresh settled window and a fake render. The fake is used only where a test
// assigns it to _pv_render; the last test leaves it out and runs the real one.
class AppPreview : public ::testing::Test {
protected:
    void SetUp() override {
        dwtest::app();
        window = std::make_unique<dw::MainWindow>();
        ASSERT_TRUE(dwtest::settle(*window));
    }
    void TearDown() override {
        // Releases a render that is still held before the children are stopped. The folder is
        // removed only after that, so no worker is still writing into it, and the window goes last
        // because its _pv_dir is needed until then.
        render.allow(100);
        window->_stop_children(10);
        dw::remove_tree(window->_pv_dir.toStdString());
        window.reset();
    }
    // Both conditions are needed: a request may be waiting behind the running render, and it has
    // to run before things are quiet. Requests still sitting in the delay timer are waited for
    // separately by the tests that cause them.
    bool idle() {
        return dwtest::wait_until([&] { return !window->_pv_worker && !window->_pv_pending; }, 10000);
    }
    // Declared before the window, so it is in place before SetUp builds the window and goes away
    // after it.
    dwtest::ScratchSettings scratch;
    std::unique_ptr<dw::MainWindow> window;
    FakeRender render;
};

TEST_F(AppPreview, TimeLabelAndStampLine) {
    window->_update_stamp_now();
    EXPECT_EQ(window->time_lbl->text(), "0:00 / 0:00");
    EXPECT_TRUE(window->stamp_now->text().isEmpty());

    // 3735 s is 1 h 2 min 15 s, hence 1:02:15. The slider counts milliseconds: 7000 puts the label
    // at 0:07 and moves the stamp from 9:05:07 to 9:05:14. The cases below build on each other, so
    // the date stays "none" until it is chosen again.
    auto it = dwtest::add_entry(*window, fake_info("clip.mp4", 3735), start_at("2024-03-14T09:05:07"));
    window->slider->setValue(7000);
    window->_update_stamp_now();
    EXPECT_EQ(window->time_lbl->text(), "0:07 / 1:02:15");
    EXPECT_EQ(window->stamp_now->text(), "Stamp at this moment:  9:05:14 AM  /  Mar 14, 2024");

    choose(window->cb_date, "none");
    window->_update_stamp_now();
    EXPECT_EQ(window->stamp_now->text(), "Stamp at this moment:  9:05:14 AM");
    choose(window->cb_time, "none");
    window->_update_stamp_now();
    EXPECT_TRUE(window->stamp_now->text().isEmpty());  // no label, no zone note
    choose(window->cb_time, "el_hms");
    window->_update_stamp_now();
    EXPECT_EQ(window->stamp_now->text(), "Stamp at this moment:  00:00:07");

    // Recorded in another zone: the note names it.
    choose(window->cb_time, "hms24");
    it->detected = start_at("2024-03-14T09:05:07", dw::Zone::iana("America/Denver"));
    window->_update_stamp_now();
    EXPECT_EQ(window->stamp_now->text(),
              "Stamp at this moment:  09:05:14   [America/Denver - recording's time zone, not this PC's]");

    // No start (a typed time the clocks skip): an empty line, the time label still set.
    it->mode = "custom";
    // It parses, because a wall time alone has no zone. The entry's zone is still America/Denver,
    // where the clocks went from 2:00 to 3:00 that night, so 2:30 never happened and no start
    // comes out.
    it->custom_naive = *dw::WallTime::parse_iso("2024-03-10T02:30:00");
    window->slider->setValue(1000);
    window->_update_stamp_now();
    EXPECT_EQ(window->time_lbl->text(), "0:01 / 1:02:15");
    EXPECT_TRUE(window->stamp_now->text().isEmpty());

    // A photo: no running time, no elapsed line.
    auto photo = dwtest::add_entry(*window, fake_info("pic.jpg", 0, "photo"), start_at("2024-03-14T14:30:05.900000"));
    choose(window->cb_time, "el_ms");
    choose(window->cb_date, "ymd_dash");
    window->_update_stamp_now();
    EXPECT_EQ(window->time_lbl->text(), "photo");
    EXPECT_EQ(window->stamp_now->text(), "Stamp on this photo:  2:30:05 PM  /  2024-03-14");

    // A selected entry still being read.
    photo->info.reset();
    window->_update_stamp_now();
    EXPECT_EQ(window->time_lbl->text(), "0:00 / 0:00");
    EXPECT_TRUE(window->stamp_now->text().isEmpty());
}

TEST_F(AppPreview, RequestsDuringARenderGiveExactlyOneMoreWithTheLastSettings) {
    window->_pv_render = render.fn();
    dwtest::add_entry(*window, fake_info("clip.mp4"), start_at("2024-03-14T09:05:07"));
    window->_render_preview();
    ASSERT_TRUE(dwtest::wait_until([&] { return render.count() == 1; }));
    EXPECT_EQ(window->pv_note->text(), "Rendering preview with FFmpeg...");
    // The first render is held, so each pass can only leave a request waiting. A later one
    // replaces the earlier, which is why 31 and 32 are never rendered.
    for (int mx : {31, 32, 33}) {
        window->sp_mx->setValue(mx);  // a settings change asks for a preview 350 ms later
        window->_render_preview();    // and one at once
        EXPECT_TRUE(window->_pv_pending);
    }
    // A condition that is never true makes this a plain wait. 400 ms is longer than the 350 ms
    // delay, so the delayed requests have come due while the first render is still held.
    dwtest::wait_until([] { return false; }, 400);  // the debounced requests collapse too
    EXPECT_EQ(render.count(), 1u);
    render.allow();
    ASSERT_TRUE(dwtest::wait_until([&] { return render.count() == 2; }));
    render.allow();
    ASSERT_TRUE(idle());
    // Waits past the delay once more, so that a late third render would show up in the count.
    dwtest::wait_until([] { return false; }, 400);
    ASSERT_EQ(render.count(), 2u);
    // The first render keeps the margin from before the changes, the second has the last value
    // set.
    EXPECT_EQ(render.calls[0].margin_x, 20);
    EXPECT_EQ(render.calls[1].margin_x, 33);
    EXPECT_EQ(window->_pv_gen, 2);
    EXPECT_EQ(window->pv_note->text(), "The preview frame is drawn by FFmpeg exactly as the finished video will look.");
    EXPECT_FALSE(window->preview->pixmap().isNull());
}

TEST_F(AppPreview, TheSliderRendersOnceItRestsAndAtItsPosition) {
    window->_pv_render = render.fn();
    render.allow(100);
    dwtest::add_entry(*window, fake_info("clip.mp4"), start_at("2024-03-14T09:05:07"));
    // Nine moves 60 ms apart, each asking for a preview 180 ms later. Every move starts the delay
    // again, so it never runs out during the drag and the only render comes after the last move,
    // at 5000 ms = 5.0 s.
    for (int ms = 1000; ms <= 5000; ms += 500) {
        window->slider->setValue(ms);
        window->_schedule_preview(180);  // what a slider move asks for
        dwtest::wait_until([] { return false; }, 60);
    }
    EXPECT_EQ(render.count(), 0u);
    ASSERT_TRUE(dwtest::wait_until([&] { return render.count() == 1; }, 2000));
    ASSERT_TRUE(idle());
    EXPECT_EQ(render.calls[0].at, 5.0);
}

TEST_F(AppPreview, PictureNamesTakeTurnsAndAVanishedFolderIsMadeAgain) {
    window->_pv_render = render.fn();
    render.allow(100);
    dwtest::add_entry(*window, fake_info("clip.mp4"), start_at("2024-03-14T09:05:07"));
    std::vector<std::string> names;
    for (int k = 0; k < 5; ++k) {
        // Done while idle, so no render is writing there. The exists check below then fails unless
        // the folder was made again before the picture was written.
        if (k == 2) fs::remove_all(window->_pv_dir.toStdString());
        window->_render_preview();
        ASSERT_TRUE(idle());
        names.push_back(fs::path(render.calls.back().png).filename());
        EXPECT_TRUE(fs::exists(render.calls.back().png));
    }
    // Selecting the entry rendered once already; from there the four names take turns.
    ASSERT_EQ(names.front().size(), 7u);
    // The names look like "pv2.png": seven characters with the number at index 2. Five renders are
    // compared so that the turn is seen to wrap: starting from 2 the names run 2, 3, 0, 1, 2.
    const int first = names.front()[2] - '0';
    std::vector<std::string> turns;
    for (int k = 0; k < 5; ++k) turns.push_back("pv" + std::to_string((first + k) % 4) + ".png");
    EXPECT_EQ(names, turns);
    EXPECT_EQ(fs::path(render.calls.back().png).parent_path(), window->_pv_dir.toStdString());
}

TEST_F(AppPreview, AFolderOfThatNameMadeBySomeoneElseIsNotUsed) {
    window->_pv_render = render.fn();
    render.allow(100);
    dwtest::add_entry(*window, fake_info("clip.mp4"), start_at("2024-03-14T09:05:07"));
    const std::string old = window->_pv_dir.toStdString();
    fs::remove_all(old);
    fs::create_directory(old);
    // Changing the owner needs privileges, so the test is skipped where that is refused.
    if (::chown(old.c_str(), 65534, 65534) != 0) {
        fs::remove_all(old);
        GTEST_SKIP() << "cannot give a folder to another user here";
    }
    window->_render_preview();
    ASSERT_TRUE(idle());
    EXPECT_NE(window->_pv_dir.toStdString(), old);
    EXPECT_EQ(fs::path(render.calls.back().png).parent_path(), window->_pv_dir.toStdString());
    EXPECT_TRUE(fs::is_empty(old));
    // TearDown removes only the window's current folder, which is a different one by now, so the
    // old one has to be removed here.
    fs::remove_all(old);
}

TEST_F(AppPreview, AFailedRenderShowsTheLastWordsAndTheNextSuccessTheFrame) {
    window->_pv_render = render.fn();
    render.allow(100);
    dwtest::add_entry(*window, fake_info("clip.mp4"), start_at("2024-03-14T09:05:07"));
    // The error is longer than the label shows. Only its last 300 characters are kept, which are
    // exactly the z's, so the heading and the a's must be gone.
    render.fail = "Preview failed:\n" + std::string(200, 'a') + std::string(300, 'z');
    window->_render_preview();
    ASSERT_TRUE(idle());
    EXPECT_EQ(window->preview->text(), "Preview not available:\n" + QString(300, 'z'));
    EXPECT_TRUE(window->pv_note->text().isEmpty());
    render.fail.clear();
    window->_render_preview();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(window->preview->text().isEmpty());
    EXPECT_FALSE(window->preview->pixmap().isNull());
    EXPECT_EQ(window->pv_note->text(), "The preview frame is drawn by FFmpeg exactly as the finished video will look.");
}

// Three cases in turn: an empty list, an entry that is not selected, and a selected entry whose
// custom time was skipped by the New York clocks. The detected start is a valid 1:00, but custom
// mode does not fall back to it. The counter staying at 0 shows that no request got as far as
// taking a number.
TEST_F(AppPreview, NoRenderWithoutASelectionOrAStart) {
    window->_pv_render = render.fn();
    render.allow(100);
    window->_render_preview();
    auto it = dwtest::add_entry(*window, fake_info("clip.mp4"), start_at("2024-03-14T09:05:07"), false);
    window->_render_preview();
    window->list->setCurrentRow(0);
    it->mode = "custom";
    it->custom_naive = *dw::WallTime::parse_iso("2024-03-10T02:30:00");
    it->detected = start_at("2024-03-10T01:00:00", dw::Zone::iana("America/New_York"));
    window->_render_preview();
    dwtest::wait_until([] { return false; }, 100);
    EXPECT_EQ(render.count(), 0u);
    EXPECT_EQ(window->_pv_gen, 0);
}

// How many pixels of two pictures of one size differ strongly in some channel: the
// coding of the copy moves a pixel a little, a different stamp moves it a lot.
int strong_differences(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return a.width() * a.height();
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    int count = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int px = 0; px < x.width(); ++px) {
            int most = 0;
            for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(int(p[px * 3 + c]) - int(q[px * 3 + c])));
            count += most > 64;
        }
    }
    return count;
}

TEST_F(AppPreview, ThePreviewShowsWhatTheStampedCopyShows) {
    const dwtest::TempDir dir;
    const std::string src = dir / "still.mp4";
    int rc = 0;
    // A plain picture: the only thing that changes from frame to frame is the stamp.
    dwtest::shell_output(
        "ffmpeg -nostdin -v error -y -f lavfi -i color=c=0x3366aa:s=320x240:r=25 -t 4 -c:v libx264 "
        "-preset ultrafast -pix_fmt yuv420p -metadata creation_time=2024-03-14T09:05:07Z " +
            dwtest::shell_quote(src) + " 1>&2",
        &rc);
    ASSERT_EQ(rc, 0);
    auto it = dwtest::add_probed_entry(*window, src);
    window->chk_auto->setChecked(false);  // big digits, so one changed digit shows plainly
    window->sp_size->setValue(64);
    // Gives the frame at a moment, from the preview or from the finished copy. The preview is read
    // from its file, named after the newest request: request 5 is in pv1.png. It is loaded at
    // once, since later renders reuse the names. A failed preview gives a null picture.
    const auto frame_at = [&](double at, bool preview) {
        window->slider->setValue(int(at * 1000));
        if (preview) {
            window->_render_preview();
            EXPECT_TRUE(idle());
            return window->preview->pixmap().isNull()
                       ? QImage()
                       : QImage(window->_pv_dir + "/pv" + QString::number(window->_pv_gen % 4) + ".png");
        }
        const std::string png = dir / ("copy_" + std::to_string(int(at * 10)) + ".png");
        // With -ss after -i, FFmpeg decodes from the beginning and drops frames up to that time,
        // so the frame does not depend on where the key frames lie.
        dwtest::shell_output("ffmpeg -nostdin -v error -y -i " + dwtest::shell_quote(it->output) + " -ss " +
                             std::to_string(at) + " -frames:v 1 " + dwtest::shell_quote(png) + " 1>&2");
        return QImage(QString::fromStdString(png));
    };
    // Both moments lie in the middle of a second, so being a frame off cannot change the stamp.
    // They are one second apart, so the seconds differ.
    const QImage shown = frame_at(1.5, true);
    const QImage later = frame_at(2.5, true);
    ASSERT_FALSE(shown.isNull());
    window->btn_go->click();
    // Waiting for the output path as well keeps the loop from ending before the job has produced
    // anything.
    ASSERT_TRUE(dwtest::wait_until([&] { return !window->_busy() && !it->output.empty(); }, 60000));
    const QImage copy = frame_at(1.5, false);
    ASSERT_EQ(copy.size(), shown.size());
    const int same = strong_differences(shown, copy);
    const int other = strong_differences(later, copy);  // the same picture a second later: another stamp
    // First proves that a one-second change is visible at all; without it the next check would say
    // little. Then the matching frame must differ in less than a tenth as many pixels: with 500
    // for the other second, at most 49.
    EXPECT_GT(other, 40);
    EXPECT_LT(same * 10, other) << same << " " << other;
}

}  // namespace

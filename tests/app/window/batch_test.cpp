// The window's batch: the stamp button, the checks and questions before a batch, what
// the rows, the status line, the bar and the estimate show while it runs and when it
// ends, Cancel, Open Folder, the encoder line and the no-encoder dialog; and real
// batches with FFmpeg: copies beside their sources, a cancel and a close that leave
// nothing behind.
#include <dirent.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QUrl>

#include "app/window/main_window.h"
#include "engine/base/constants.h"
#include "engine/base/errors.h"
#include "engine/platform/folders.h"
#include "engine/platform/process.h"
#include "tests/app/app_test_util.h"
#include "tests/app/window/window_entries.h"

namespace fs = std::filesystem;

namespace {

// Takes the URLs the window asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Qt calls the slot by its name, so it must stay a public slot called open in a class that moc
    // processes. While this object lives, openUrl for these schemes ends here and no browser or
    // file manager starts.
    UrlCatcher() {
        for (const char* scheme : {"file", "https", "http"}) QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // The handlers belong to the whole process, not to one test, so they are taken back before
    // this object goes away.
    ~UrlCatcher() override {
        for (const char* scheme : {"file", "https", "http"}) QDesktopServices::unsetUrlHandler(scheme);
    }
    // Kept in the order of the calls. The tests compare the whole list or its size, so one open
    // too many fails as well as a missing one.
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

// Only the data is made up; no file is created under this path. Entries built from it suit tests
// that replace the job function or call the window's callbacks directly, not those that probe or
// encode.
dw::MediaInfo fake_info(const std::string& name, double duration = 10) {
    dw::MediaInfo info;
    info.path = "/videos/" + name;
    info.duration = duration;
    info.fps = 25;
    return info;
}

// Without tz the wall time is placed in the local zone and the result's own zone field stays
// empty, as for a source that records no zone. With tz both carry it. The text must parse, since
// the result is dereferenced unchecked.
dw::StartInfo start_at(const std::string& iso, const std::string& key = "creation_time",
                       const std::string& confidence = "normal", std::optional<dw::Zone> tz = std::nullopt) {
    const dw::Zone zone = tz ? *tz : dw::local_zone();
    return dw::StartInfo{dw::AwareTime{*dw::WallTime::parse_iso(iso), zone, 0}, "test", key, tz, confidence};
}

// Looks the entry up by its stored data, not by the text on screen. A key that is not there gives
// index -1, which leaves the box with nothing selected.
void choose(QComboBox* box, const char* key) { box->setCurrentIndex(box->findData(QString::fromLatin1(key))); }

// Part files and the pending records of unfinished parts.
std::vector<std::string> leftovers(const std::string& folder) {
    std::vector<std::string> out;
    // Looks at this folder only, not below it, and counts a file just when its extension is
    // exactly .part.
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".part") out.push_back(e.path());
    // The folder may not exist, and directory_iterator throws on a missing one, hence the check.
    // Whatever is in it counts, whichever batch or folder it came from.
    const fs::path pending = fs::path(dw::data_dir()) / "pending";
    if (fs::exists(pending))
        for (const auto& e : fs::directory_iterator(pending)) out.push_back(e.path());
    return out;
}

// Child processes of this process that are still there (zombies included).
std::vector<std::string> our_children() {
    std::vector<std::string> out;
    const std::string me = std::to_string(::getpid());
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string pid = e.path().filename();
        // /proc also holds entries that are not processes; just the names made of digits alone are
        // process ids.
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        // A process can end between the listing and this read. The line is then empty, no bracket
        // is found and the entry is skipped.
        if (close == std::string::npos) continue;
        // The name in brackets may itself hold spaces or brackets, so the fields are counted from
        // the last ')'. With "42 (ffmpeg) Z 7 ..." the text after close + 2 is "Z 7 ...", which
        // gives state Z and parent 7; "42 (ffmpeg)" is what gets reported.
        std::istringstream rest(line.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == me) out.push_back(line.substr(0, close + 1));
    }
    return out;
}

class AppBatch : public ::testing::Test {
protected:
    // The application object has to exist before the first widget is built. Settling then lets the
    // window's own start-up work end, so that it cannot mix with what a test does.
    void SetUp() override {
        dwtest::app();
        window = std::make_unique<dw::MainWindow>();
        ASSERT_TRUE(dwtest::settle(*window));
    }
    void TearDown() override {
        if (window) {
            // The order matters: the children are stopped before the folder is removed, and the
            // folder's path is read from the window, so the window goes last.
            window->_stop_children(10);
            dw::remove_tree(window->_pv_dir.toStdString());
            window.reset();
        }
    }
    // Answers every question box in turn with the next of `answers`, recording them.
    std::unique_ptr<dwtest::BoxWatcher> answer(std::vector<QMessageBox::StandardButton> answers) {
        // The list is shared with the callback because it has to outlive this call and shrink with
        // each box.
        auto left = std::make_shared<std::vector<QMessageBox::StandardButton>>(std::move(answers));
        return std::make_unique<dwtest::BoxWatcher>([this, left](QMessageBox* box) {
            questions << box->windowTitle() + "|" + box->text();
            // Once the answers run out, each further box gets No. An unexpected question therefore
            // starts nothing and does not hang the test, but it still shows up in `questions` and
            // in the watcher's count.
            const auto which = left->empty() ? QMessageBox::No : left->front();
            if (!left->empty()) left->erase(left->begin());
            dwtest::click_later(box, which);
        });
    }
    // Both conditions are needed. Not being busy is also true before a batch has begun, and the
    // text, which _on_all_done leaves in the estimate line, may still stand there from an earlier
    // batch.
    bool wait_batch(int ms = 60000) {
        return dwtest::wait_until(
            [&] { return !window->_busy() && window->eta->text() == "Originals were not changed."; }, ms);
    }
    // Declared before the window so that it is in place before the window is built and is
    // destroyed after it.
    dwtest::ScratchSettings scratch;
    std::unique_ptr<dw::MainWindow> window;
    // One "title|text" per box. It is not emptied when a new watcher is made, so a test with
    // several watchers sees all their questions, and a loop over cases has to clear it.
    QStringList questions;
};

// An entry counts as ready only when its info is there and it has no error. Of a, b and c just the
// first qualifies, so the button keeps the singular; d and e bring the count to 3 and the number
// into the text.
TEST_F(AppBatch, StampButtonFollowsTheReadyEntries) {
    EXPECT_EQ(window->btn_go->text(), "Stamp Video");
    EXPECT_FALSE(window->btn_go->isEnabled());
    EXPECT_FALSE(window->btn_cancel->isEnabled());
    dwtest::add_entry(*window, fake_info("a.mp4"), start_at("2024-03-14T09:05:07"));
    EXPECT_EQ(window->btn_go->text(), "Stamp Video");
    EXPECT_TRUE(window->btn_go->isEnabled());
    auto reading = dwtest::add_entry(*window, fake_info("b.mp4"), start_at("2024-03-14T09:05:07"));
    reading->info.reset();  // still being read
    auto broken = dwtest::add_entry(*window, fake_info("c.mp4"), start_at("2024-03-14T09:05:07"));
    broken->error = "unreadable";
    // The fields were changed behind the window's back, after add_entry had run, so the button has
    // to be brought up to date by hand.
    window->_refresh_ui();
    EXPECT_EQ(window->btn_go->text(), "Stamp Video");
    for (const char* n : {"d.mp4", "e.mp4"}) dwtest::add_entry(*window, fake_info(n), start_at("2024-03-14T09:05:07"));
    EXPECT_EQ(window->btn_go->text(), "Stamp 3 Videos");
    EXPECT_EQ(window->_ready_items().size(), 3);
}

TEST_F(AppBatch, RefusalsWriteOneStatusLineAndStartNothing) {
    const dwtest::TempDir gone_dir;
    // This path is never created, so the folder check sees a folder that does not exist.
    const std::string gone = gone_dir / "deleted";
    const dw::Zone ny = dw::Zone::iana("America/New_York");
    struct Case {
        const char* name;
        std::function<void(dw::MainWindow&)> prepare;
        QString status;
    };
    // New York's clocks went from 2:00 straight to 3:00 on March 10, 2024, so 02:30 names no
    // moment there. The detected start of 01:00 is valid; only the custom time is wrong.
    const auto skipped = [ny](dw::MainWindow& w, const char* name) {
        auto it = dwtest::add_entry(w, fake_info(name), start_at("2024-03-10T01:00:00", "creation_time", "normal", ny));
        it->mode = "custom";
        it->custom_naive = *dw::WallTime::parse_iso("2024-03-10T02:30:00");  // the clocks skip it there
    };
    // Each case breaks one condition only, so the status line shows which check refused. The last
    // one adds two bad entries and expects just the first to be named.
    const std::vector<Case> cases = {
        {"nothing ready", [](dw::MainWindow&) {}, "Ready."},
        {"deleted folder",
         [&](dw::MainWindow& w) {
             w.rb_folder->setChecked(true);
             w.ed_folder->setText(QString::fromStdString(gone));
         },
         "Choose an existing folder to save into."},
        {"no stamp",
         [](dw::MainWindow& w) {
             choose(w.cb_date, "none");
             choose(w.cb_time, "none");
         },
         "Nothing to stamp - choose a time, a date or both."},
        {"skipped hours",
         [&](dw::MainWindow& w) {
             skipped(w, "first.mp4");
             skipped(w, "second.mp4");
         },
         "first.mp4: the custom start time does not exist (clocks jumped forward). Enter a different time."},
    };
    for (const auto& c : cases) {
        window = std::make_unique<dw::MainWindow>();
        window->_apply_settings(dw::StampSettings{});  // not what the case before stored
        // These two cases need their own list: one must be empty, the other brings its entries
        // itself. The rest get one good entry, as otherwise "nothing ready" would refuse first.
        if (std::string(c.name) != "nothing ready" && std::string(c.name) != "skipped hours")
            dwtest::add_entry(*window, fake_info("ok.mp4"), start_at("2024-03-14T09:05:07"));
        c.prepare(*window);
        // With no answers prepared, a box would be recorded and answered No; the count of 0 below
        // shows that these refusals come before the questions.
        auto watcher = answer({});
        window->_start();
        EXPECT_EQ(window->status->text(), c.status) << c.name;
        EXPECT_EQ(window->_worker, nullptr) << c.name;
        EXPECT_EQ(watcher->seen(), 0) << c.name;
        for (const auto& it : window->items) EXPECT_EQ(it->status, "Ready") << c.name;
        // Each pass replaces the window, and TearDown sees only the last one, so this window's
        // children are stopped here.
        window->_stop_children(10);
    }
}

TEST_F(AppBatch, QuestionsNameGuessedStartsAndForeignZones) {
    const dw::Zone denver = dw::Zone::iana("America/Denver");
    struct Case {
        const char* name;
        // How many entries have a low-confidence start taken from the file name, and so belong in
        // the first question.
        int guessed;
        bool foreign_custom;  // one more entry: custom, recorded in another zone, guessed detection
        std::vector<QMessageBox::StandardButton> answers;
        QStringList titles;
        QString status;
    };
    // Every case ends with a No, so none may start a worker. 15 and 16 sit on either side of the
    // list's limit: 15 names are all written out, while 16 gives 15 names and "... and 1 more".
    const std::vector<Case> cases = {
        {"one guessed, no",
         1,
         false,
         {QMessageBox::No},
         {"Confirm start times"},
         "Not started - correct the start times first."},
        {"two guessed, yes, foreign no",
         2,
         true,
         {QMessageBox::Yes, QMessageBox::No},
         {"Confirm start times", "Confirm time zone"},
         "Not started - check the time zones first."},
        {"fifteen",
         15,
         false,
         {QMessageBox::No},
         {"Confirm start times"},
         "Not started - correct the start times first."},
        {"sixteen",
         16,
         false,
         {QMessageBox::No},
         {"Confirm start times"},
         "Not started - correct the start times first."},
    };
    for (const auto& c : cases) {
        window = std::make_unique<dw::MainWindow>();
        questions.clear();
        for (int i = 0; i < c.guessed; ++i)
            dwtest::add_entry(*window, fake_info("g" + std::to_string(i + 1) + ".mp4"),
                              start_at("2024-03-14T21:05:07", "filename", "low"));
        // A start of normal confidence must not be listed, nor counted in the question's number.
        dwtest::add_entry(*window, fake_info("sure.mp4"), start_at("2024-03-14T09:05:07"));
        if (c.foreign_custom) {
            // Its detected start is guessed too, but custom mode uses the typed time, so it stays
            // out of the first question. Its recorded zone, Denver, is what puts it into the
            // second one.
            auto it = dwtest::add_entry(*window, fake_info("beach.mp4"),
                                        start_at("2024-03-14T09:05:07", "mtime", "low", denver));
            it->mode = "custom";
            it->custom_naive = *dw::WallTime::parse_iso("2024-03-14T10:00:00");
        }
        auto watcher = answer(c.answers);
        window->_start();
        // Stops the test here on a mismatch, because the lines below index both lists together.
        ASSERT_EQ(questions.size(), c.titles.size()) << c.name;
        for (int q = 0; q < questions.size(); ++q) EXPECT_TRUE(questions[q].startsWith(c.titles[q] + "|")) << c.name;
        EXPECT_EQ(window->status->text(), c.status) << c.name;
        EXPECT_EQ(window->_worker, nullptr) << c.name;

        QStringList lines;
        // The entries start at 21:05:07, which the question shows in the 12-hour form, 9:05:07 PM.
        // Names are numbered from 1 and appear in list order.
        for (int i = 0; i < std::min(c.guessed, 15); ++i)
            lines << QString("  - g%1.mp4   (03/14/2024 9:05:07 PM, from the file name)").arg(i + 1);
        QString expected =
            QString(c.guessed > 1 ? "%1 videos have" : "%1 video has").arg(c.guessed) +
            " no recorded date. The clock will start at a time guessed from the file name or the file's modified "
            "time (often when the recording ENDED, not when it started) - check it against the camera's clock:\n\n" +
            lines.join("\n") + (c.guessed > 15 ? QString("\n  ... and %1 more").arg(c.guessed - 15) : QString()) +
            "\n\nStamp with these times anyway?  (Choose No, then pick Custom to correct them.)";
        EXPECT_EQ(questions[0], "Confirm start times|" + expected) << c.name;  // the custom entry is not in it
        if (c.foreign_custom) {
            EXPECT_EQ(questions[1], "Confirm time zone|1 video was recorded in a different time zone from this PC (" +
                                        QString::fromStdString(dw::zone_text()) +
                                        "). The stamp will show the clock time WHERE IT WAS RECORDED:\n\n"
                                        "  - beach.mp4   (America/Denver)\n\n"
                                        "Stamp in the recording's time zone?  (Choose No, then pick Custom to enter a "
                                        "different time.)");
        }
    }
}

// A batch whose jobs wait until the test lets them end.
struct HeldJobs {
    // Guards go and stamped, since the jobs run on the worker's threads, two at a time, while the
    // test runs on its own.
    std::mutex m;
    std::condition_variable cv;
    // Never set back. Once it is true, later jobs do not wait at all, so calling release() before
    // the start gives a batch that runs straight through.
    bool go = false;
    std::vector<std::string> stamped;
    // The returned function keeps a pointer to this object, so the object must live until the
    // batch has ended.
    dw::EncodeWorker::JobFn fn() {
        return [this](const dw::MediaInfo& info, const dw::StartInfo&, const dw::StampSettings&,
                      const dw::ProgressFn& p, const dw::CancelEvent*) {
            // Reported before the wait, so that the row already reads "Working" while the job is
            // held. An estimate of -1 means that none is known yet.
            p(0.5, -1, "Encoding with CPU (x264)");
            std::unique_lock<std::mutex> g(m);
            // The cancel event is not looked at here, so only release() lets a held job end.
            cv.wait(g, [&] { return go; });
            stamped.push_back(info.path);
            dw::JobResult r;
            r.ok = true;
            r.output = "/out/" + fs::path(info.path).filename().string();
            r.encoder = "libx264";
            return r;
        };
    }
    void release() {
        std::lock_guard<std::mutex> g(m);
        go = true;
        // Two jobs may be waiting at the same moment, so waking just one would leave the other
        // stuck.
        cv.notify_all();
    }
};

// Five entries, of which b and e are still being read and d has an error, so the batch is a and c.
// The jobs are held, which lets the test look at the window in the middle of the batch.
TEST_F(AppBatch, AStartedBatchTakesOnlyReadyEntriesAndLocksTheList) {
    HeldJobs held;
    window->_job_fn = held.fn();
    dwtest::add_entry(*window, fake_info("a.mp4"), start_at("2024-03-14T09:05:07"));
    dwtest::add_entry(*window, fake_info("b.mp4"), start_at("2024-03-14T09:05:07"))->info.reset();
    dwtest::add_entry(*window, fake_info("c.mp4"), start_at("2024-03-14T09:05:07"));
    dwtest::add_entry(*window, fake_info("d.mp4"), start_at("2024-03-14T09:05:07"))->error = "unreadable";
    dwtest::add_entry(*window, fake_info("e.mp4"), start_at("2024-03-14T09:05:07"))->info.reset();
    // Leaves the traces of an earlier batch, a part-filled bar and a visible Open Folder, so that
    // their reset at the start can be seen.
    window->bar->setValue(700);
    window->btn_open->show();
    window->_start();
    EXPECT_EQ(window->status->text(), "Stamping 2 videos...");
    EXPECT_TRUE(window->_busy());
    EXPECT_EQ(window->bar->value(), 0);
    EXPECT_TRUE(window->btn_open->isHidden());
    EXPECT_FALSE(window->btn_go->isEnabled());
    EXPECT_TRUE(window->btn_cancel->isEnabled());
    for (QPushButton* b : {window->btn_add, window->btn_folder, window->btn_remove, window->btn_clear})
        EXPECT_FALSE(b->isEnabled());
    // Job numbers count within _job_items, not within the list on screen: job 1 here is the third
    // entry.
    ASSERT_EQ(window->_job_items.size(), 2);
    EXPECT_EQ(window->_job_items[0], window->items[0]);
    EXPECT_EQ(window->_job_items[1], window->items[2]);
    EXPECT_EQ(window->items[1]->status, "Ready");  // entries outside the batch are not touched

    // While it runs: a second press does nothing, and settings changes do not reach it.
    auto* worker = window->_worker.data();
    // Both rows have to be working before the checks go on; that also proves that two jobs run
    // side by side.
    ASSERT_TRUE(dwtest::wait_until([&] {
        return window->items[0]->status.rfind("Working", 0) == 0 && window->items[2]->status.rfind("Working", 0) == 0;
    }));
    choose(window->cb_date, "none");
    window->_start();
    EXPECT_EQ(window->_worker.data(), worker);
    // The worker has its own copy of the settings, so the date chosen a moment ago changes the
    // window but not the running batch.
    EXPECT_EQ(worker->st.date_fmt, "short");
    // Either job may have reported last, so only the start and the end of the line are fixed.
    EXPECT_TRUE(window->status->text().startsWith("Video "));
    EXPECT_TRUE(window->status->text().endsWith("% overall  (2 at a time)")) << window->status->text().toStdString();
    held.release();
    ASSERT_TRUE(wait_batch());
    EXPECT_EQ(window->status->text(), "All done - 2 stamped videos saved.");
    EXPECT_EQ(held.stamped.size(), 2u);
    EXPECT_TRUE(window->btn_go->isEnabled());
    EXPECT_TRUE(window->btn_add->isEnabled());
    EXPECT_FALSE(window->btn_cancel->isEnabled());
}

TEST_F(AppBatch, StartsFromAnotherZoneAreWorkedOutAgainBeforeTheNextBatch) {
    HeldJobs held;
    // Released before the start, so the job in this test never waits.
    held.release();
    window->_job_fn = held.fn();
    const dwtest::TempDir dir;
    // A real clip is needed, because the window works the start out again from the file itself.
    const std::string clip = dwtest::make_clip(dir.path(), "zone.mp4", 1);
    ASSERT_FALSE(clip.empty());
    auto it = dwtest::add_probed_entry(*window, clip);
    const dw::StartInfo real = *it->detected;
    it->detected = start_at("2000-01-01T00:00:00");  // what the old zone gave
    // An entry in this list makes the next press of the button refresh its start and stop there,
    // so the new time can be checked first. The list is emptied by that, and the second press
    // starts the batch.
    window->_zone_stale << it;
    window->_start();
    EXPECT_EQ(window->status->text(),
              "The time zone changed since 1 of these video(s) were stamped - their start times are now updated. "
              "Check them, then press Stamp again.");
    EXPECT_EQ(window->_worker, nullptr);
    EXPECT_TRUE(window->_zone_stale.isEmpty());
    EXPECT_EQ(*it->detected, real);
    window->_start();
    EXPECT_EQ(window->status->text(), "Stamping 1 video...");
    ASSERT_TRUE(wait_batch());
}

// Calls the progress callback directly, without a worker. All cases share one window and build on
// each other, so their order matters.
TEST_F(AppBatch, ProgressLinesAndEstimates) {
    auto a = dwtest::add_entry(*window, fake_info("one.mp4"), start_at("2024-03-14T09:05:07"));
    auto b = dwtest::add_entry(*window, fake_info("two.mp4"), start_at("2024-03-14T09:05:07"));
    window->_job_items = {a, b};
    struct Case {
        int i;
        double frac, eta;
        int bar;
        QString status, eta_text;
    };
    // The bar counts thousandths and cuts off, 0.4567 giving 456, while the text rounds to 46%. An
    // estimate below 0 is left out, 0 is shown as 0:00, 75.4 seconds as 1:15 and 3725 seconds as
    // 1:02:05. "(2 at a time)" appears once the second job has reported too, and stays for the
    // last case, although that one comes from the first job.
    const std::vector<Case> cases = {
        {0, 0.4567, -1, 456, "Video 1 of 2: one.mp4  -  46% overall", "Encoding"},
        {1, 0.5, 0, 500, "Video 2 of 2: two.mp4  -  50% overall  (2 at a time)", "Encoding.  About 0:00 left."},
        {1, 0.125, 75.4, 125, "Video 2 of 2: two.mp4  -  12% overall  (2 at a time)", "Encoding.  About 1:15 left."},
        {0, 1.0, 3725, 1000, "Video 1 of 2: one.mp4  -  100% overall  (2 at a time)", "Encoding.  About 1:02:05 left."},
    };
    for (const auto& c : cases) {
        window->_on_progress(c.i, c.frac, c.eta, "Encoding");
        EXPECT_EQ(window->_job_items[c.i]->status, "Working... Encoding");
        EXPECT_EQ(window->bar->value(), c.bar) << c.frac;
        EXPECT_EQ(window->status->text(), c.status);
        EXPECT_EQ(window->eta->text(), c.eta_text);
    }
}

TEST_F(AppBatch, ResultsGoToTheirEntriesAndARemovedEntryIsNotTouched) {
    auto a = dwtest::add_entry(*window, fake_info("a.mp4"), start_at("2024-03-14T09:05:07"));
    auto b = dwtest::add_entry(*window, fake_info("b.mp4"), start_at("2024-03-14T09:05:07"));
    auto c = dwtest::add_entry(*window, fake_info("c.mp4"), start_at("2024-03-14T09:05:07"));
    // Job 0 is a and job 1 is c, so job numbers and list positions differ from the start.
    window->_job_items = {a, c};  // b was not ready when the batch started
    for (auto& it : window->_job_items) it->status = "Waiting...";
    window->items.removeAt(0);  // a leaves the list while it is being stamped
    // takeItem hands the row over to the caller, who has to delete it. The entry leaves both the
    // data list and the widget, so the two stay in step.
    delete window->list->takeItem(0);
    window->_on_progress(0, 0.2, -1, "Encoding");
    // The list is now b and c. Looking up job 0 by its list position would write a's result into
    // b, which is why b's status is checked below.
    window->_on_file_done(0, true, "/out/a_stamped.mp4", "Done (photo)");
    window->_on_progress(1, 0.6, -1, "Encoding");
    window->_on_file_done(1, false, "", "Failed: disk full");
    EXPECT_EQ(a->status, "Waiting...");
    EXPECT_TRUE(a->output.empty());
    EXPECT_EQ(b->status, "Ready");
    EXPECT_EQ(c->status, "Failed: disk full");
    // The counts are passed in, not taken from the rows, so the summary still says 1 finished
    // although a is gone from the list.
    window->_on_all_done(1, 1, true);
    EXPECT_EQ(a->status, "Waiting...");
    EXPECT_EQ(window->status->text(), "Cancelled. 1 finished; unfinished copies were deleted.");
}

TEST_F(AppBatch, TheEndOfABatchSettlesRowsSummaryAndOpenFolder) {
    struct Case {
        const char* name;
        std::vector<std::pair<bool, const char*>> results;  // per job; nullptr: never ended
        bool cancelled;
        QString status;
        int bar;
        QStringList rows;
    };
    // The bar goes to 1000 only when everything succeeded; otherwise it stays where it was. A row
    // whose job never ended turns into "Not started (cancelled)" after a cancel, but keeps
    // "Waiting..." when the batch ended for another reason. "Done - CHECK" counts as done.
    const std::vector<Case> cases = {
        {"one done",
         {{true, "Done (CPU (x264), 2s)"}},
         false,
         "All done - 1 stamped video saved.",
         1000,
         {"Done (CPU (x264), 2s)"}},
        {"three done",
         {{true, "Done (photo)"}, {true, "Done - CHECK: x"}, {true, "Done (photo)"}},
         false,
         "All done - 3 stamped videos saved.",
         1000,
         {"Done (photo)", "Done - CHECK: x", "Done (photo)"}},
        {"cancelled",
         {{true, "Done (photo)"},
          {true, "Done (photo)"},
          {false, "Cancelled - unfinished copy deleted"},
          {false, nullptr}},
         true,
         "Cancelled. 2 finished; unfinished copies were deleted.",
         333,
         {"Done (photo)", "Done (photo)", "Cancelled - unfinished copy deleted", "Not started (cancelled)"}},
        {"no encoder",
         {{false, "Failed: no H.264 encoder"}, {false, "Failed: no H.264 encoder"}, {false, nullptr}},
         false,
         "Finished with problems: 0 done, 2 failed (see the list).",
         333,
         {"Failed: no H.264 encoder", "Failed: no H.264 encoder", "Waiting..."}},
    };
    for (const auto& c : cases) {
        window = std::make_unique<dw::MainWindow>();
        QList<dw::FileItemPtr> jobs;
        for (std::size_t k = 0; k < c.results.size(); ++k)
            jobs << dwtest::add_entry(*window, fake_info("f" + std::to_string(k) + ".mp4"),
                                      start_at("2024-03-14T09:05:07"));
        window->_job_items = jobs;
        for (auto& j : jobs) j->status = "Waiting...";
        // A value that no ending sets, so the check below can tell a bar that was left alone from
        // one that was moved.
        window->bar->setValue(333);
        int ok = 0, fail = 0;
        for (std::size_t k = 0; k < c.results.size(); ++k) {
            const auto& [good, text] = c.results[k];
            if (!text) continue;
            window->_on_file_done(int(k), good, good ? "/out/dir/f.mp4" : "", text);
            // Counts as the summary expects it: a cancelled job is neither done nor failed. The
            // cancelled case thus ends with 2 done and 0 failed.
            if (good)
                ++ok;
            else if (!QString(text).startsWith("Cancelled"))
                ++fail;
        }
        window->_on_all_done(ok, fail, c.cancelled);
        EXPECT_EQ(window->status->text(), c.status) << c.name;
        EXPECT_EQ(window->bar->value(), c.bar) << c.name;
        EXPECT_EQ(window->eta->text(), "Originals were not changed.") << c.name;
        QStringList rows;
        for (const auto& j : jobs) rows << QString::fromStdString(j->status);
        EXPECT_EQ(rows, c.rows) << c.name;
        // isHidden is used because this window is never shown, and isVisible would be false for
        // each of its widgets.
        EXPECT_EQ(window->btn_open->isHidden(), ok == 0) << c.name;
        EXPECT_EQ(window->_last_out_dir, ok ? QString("/out/dir") : QString()) << c.name;
    }
    // An earlier batch's copy keeps Open Folder when every file of the next one fails.
    window->_last_out_dir = "/out/earlier";
    window->_on_all_done(0, 3, false);
    EXPECT_FALSE(window->btn_open->isHidden());
    // Made before the click, so that the folder reaches this object and not the desktop.
    UrlCatcher urls;
    window->btn_open->click();
    EXPECT_EQ(urls.urls, QList<QUrl>{QUrl::fromLocalFile("/out/earlier")});
    // With no folder known, _open_out must ask for nothing, so the count stays at 1.
    window->_last_out_dir.clear();
    window->_open_out();
    EXPECT_EQ(urls.urls.size(), 1);
}

TEST_F(AppBatch, AZoneChangeDuringABatchIsSettledAtItsEnd) {
    const dwtest::TempDir dir;
    QList<dw::FileItemPtr> jobs;
    for (const char* n : {"done.mp4", "failed.mp4", "cancelled.mp4"}) {
        const std::string clip = dwtest::make_clip(dir.path(), n, 0.4);
        ASSERT_FALSE(clip.empty());
        jobs << dwtest::add_probed_entry(*window, clip);
    }
    // A false start in the year 2000 with another key. The clips themselves give creation_time and
    // 2024, so it is easy to tell which entries were read again.
    for (auto& j : jobs) j->detected = start_at("2000-01-01T00:00:00", "mtime");
    window->_job_items = jobs;
    // Entries whose zone update has to wait for the end of the batch. The first is in it twice, to
    // check that it reaches _zone_stale only once.
    window->_zone_pending = {jobs[0], jobs[1], jobs[2], jobs[0]};
    window->_on_file_done(0, true, QString::fromStdString(dir / "done_stamped.mp4"), "Done (CPU (x264), 1s)");
    window->_on_file_done(1, false, "", "Failed: disk full");
    window->_on_file_done(2, false, "", "Cancelled - unfinished copy deleted");
    window->_on_all_done(1, 1, true);
    EXPECT_TRUE(window->_zone_pending.isEmpty());
    EXPECT_EQ(window->_zone_stale, QList<dw::FileItemPtr>{jobs[0]});  // once
    EXPECT_EQ(jobs[0]->detected->start.wall.year(), 2000);            // kept until it is stamped again
    for (int k : {1, 2}) {                                            // worked out again from the file
        EXPECT_EQ(jobs[k]->detected->key, "creation_time");
        EXPECT_EQ(jobs[k]->detected->start.wall.year(), 2024);
    }
}

TEST_F(AppBatch, CancelWithNothingRunningChangesNothing) {
    window->status->setText("As it was.");
    // Called directly as well, because a click on a disabled button does nothing and so would not
    // reach the method's own check.
    window->_cancel();
    window->btn_cancel->click();
    EXPECT_EQ(window->status->text(), "As it was.");
}

TEST_F(AppBatch, EncoderLineAndTheNoEncoderDialogOncePerRun) {
    window->_on_encoder("libx264", "");
    EXPECT_EQ(window->lbl_encoder->text(), "Encoder available: CPU (x264) (tested OK)");
    window->_on_encoder("h264_nvenc", "");
    EXPECT_EQ(window->lbl_encoder->text(), "Encoder available: NVIDIA GPU (NVENC) (tested OK)");

    QStringList boxes;
    UrlCatcher urls;
    int clicks = 0;
    dwtest::BoxWatcher watcher([&](QMessageBox* box) {
        boxes << box->windowTitle() + "|" + box->text();
        QStringList buttons;
        for (auto* b : box->buttons()) buttons << b->text();
        EXPECT_EQ(buttons.size(), 2);
        EXPECT_TRUE(buttons.contains("Get FFmpeg"));
        EXPECT_TRUE(buttons.contains("Close"));
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        // The first box is answered with "Get FFmpeg", which leads to the URL checked below, and
        // later ones with "Close". The zero timer delays the click until this callback has
        // returned.
        for (auto* b : box->buttons())
            if (b->text() == (clicks == 0 ? "Get FFmpeg" : "Close")) QTimer::singleShot(0, b, &QAbstractButton::click);
        ++clicks;
    });
    QElapsedTimer clock;
    clock.start();
    window->_on_encoder("", "no encoder works");
    EXPECT_EQ(window->lbl_encoder->text(), "No H.264 encoder works on this PC - install an FFmpeg with libx264");
    EXPECT_EQ(window->lbl_encoder->styleSheet(), "color:#a12a2a;font-weight:600;");
    // Waits until the box has come and gone again; checking only that it was seen would go on
    // while it is still open.
    ASSERT_TRUE(dwtest::wait_until([&] { return !boxes.isEmpty() && !QApplication::activeModalWidget(); }));
    // The dialog comes with a delay of about 300 ms instead of from within _on_encoder. The bound
    // is slightly lower to leave room for the timer's tolerance.
    EXPECT_GE(clock.elapsed(), 290);
    EXPECT_EQ(boxes, QStringList{"H.264 encoder needed|no encoder works"});
    EXPECT_EQ(urls.urls, QList<QUrl>{QUrl(QString::fromUtf8(dw::MEDIA_FEATURE_PACK_URL.data()))});
    // A batch that meets the missing encoder later shows nothing more.
    window->_show_no_encoder("again");
    // The condition is never true, so this simply runs the event loop for 200 ms and gives an
    // unwanted box time to appear.
    dwtest::wait_until([] { return false; }, 200);
    EXPECT_EQ(boxes.size(), 1);

    // In a new run of the window: an empty text shows the full message.
    window = std::make_unique<dw::MainWindow>();
    ASSERT_TRUE(dwtest::settle(*window));
    window->_show_no_encoder("");
    // No wait is needed here: called directly, the method shows the box before it returns.
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[1], "H.264 encoder needed|" +
                            QString::fromUtf8(dw::NO_ENCODER_MESSAGE.data(), qsizetype(dw::NO_ENCODER_MESSAGE.size())));
}

TEST_F(AppBatch, NoDialogWithTheHookOrWhenTheWindowClosesFirst) {
    // Closes any box that does appear, so that a failure shows in the count instead of blocking
    // the test.
    dwtest::BoxWatcher watcher([](QMessageBox* box) { dwtest::click_later(box, QMessageBox::Close); });
    {
        // Set for this block only; the second half has to run without the variable.
        dwtest::EnvGuard hook({{"DATEWEAVE_NO_ENCODER_DIALOG", "1"}});
        window->_on_encoder("", "none");
        dwtest::wait_until([] { return false; }, 500);
        EXPECT_EQ(watcher.seen(), 0);
        // A dialog held back by the hook does not use up the one per run. Without this the second
        // half would prove nothing, as no dialog would be due there anyway.
        EXPECT_FALSE(window->_no_enc_shown);
    }
    window->_on_encoder("", "none");
    // Closed at once, before the dialog's delay has passed. The 500 ms wait that follows is longer
    // than that delay.
    window->close();
    dwtest::wait_until([] { return false; }, 500);
    EXPECT_EQ(watcher.seen(), 0);
}

TEST_F(AppBatch, BrowseFillsTheFolderOrChangesNothing) {
    const dwtest::TempDir dir;
    const std::string sub = dir / "out";
    fs::create_directories(sub);
    // Rejecting comes first, because accepting fills the folder line and the checks for "nothing
    // changed" need it empty.
    for (bool accept : {false, true}) {
        QTimer timer;
        QString caption;
        // _browse_out does not return while its dialog is open, so the timer, which keeps firing
        // in the dialog's event loop, has to operate it. It tries every 20 ms until the dialog is
        // there, then stops itself.
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            timer.stop();
            caption = dialog->windowTitle();
            if (!accept) return dialog->reject();
            dialog->setDirectory(QString::fromStdString(sub));
            // accept is protected in QFileDialog, so it is called by name through the meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        timer.start(20);
        window->_browse_out();
        EXPECT_EQ(caption, "Save stamped videos in");
        if (!accept) {
            EXPECT_TRUE(window->ed_folder->text().isEmpty());
            EXPECT_FALSE(window->rb_folder->isChecked());
        } else {
            EXPECT_EQ(window->ed_folder->text(), QString::fromStdString(sub));
            EXPECT_TRUE(window->rb_folder->isChecked());
            // Read back from the settings file through a separate object, which shows that the
            // choice was stored and not just displayed.
            QSettings stored(QString::fromStdString(scratch.ini()), QSettings::IniFormat);
            EXPECT_EQ(dw::StampSettings::from_json(stored.value("stamp").toString().toStdString()).out_dir, sub);
        }
    }
}

// ---- real batches with FFmpeg --------------------------------------------------------------

TEST_F(AppBatch, ThreeClipsAreStampedBesideTheirSources) {
    const dwtest::TempDir dir;
    for (const char* n : {"one.mp4", "two.mp4", "three.mp4"}) {
        const std::string clip = dwtest::make_clip(dir.path(), n, 1);
        ASSERT_FALSE(clip.empty());
        dwtest::add_probed_entry(*window, clip);
    }
    // isVisible is true only for a widget whose window is shown, and the check on Open Folder
    // below relies on it.
    window->show();
    EXPECT_EQ(window->btn_go->text(), "Stamp 3 Videos");
    std::vector<int> bar;
    // Records each change of the bar. The values must come out sorted: with several jobs running,
    // the overall progress may not step back.
    QObject::connect(window->bar, &QProgressBar::valueChanged, [&](int v) { bar.push_back(v); });
    window->btn_go->click();
    EXPECT_EQ(window->status->text(), "Stamping 3 videos...");
    ASSERT_TRUE(wait_batch());
    EXPECT_EQ(window->status->text(), "All done - 3 stamped videos saved.");
    EXPECT_EQ(window->bar->value(), 1000);
    EXPECT_TRUE(window->btn_open->isVisible());
    for (const auto& it : window->items) {
        const fs::path src(it->path);
        // The copy is expected next to its source, so one.mp4 gives one_stamped.mp4 in the same
        // folder.
        const fs::path copy = src.parent_path() / (src.stem().string() + "_stamped.mp4");
        EXPECT_EQ(it->output, copy.string());
        EXPECT_TRUE(fs::exists(copy)) << copy;
        EXPECT_TRUE(QString::fromStdString(it->status).startsWith("Done (CPU (x264), ")) << it->status;
    }
    EXPECT_TRUE(leftovers(dir.path()).empty());
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));
    UrlCatcher urls;
    window->btn_open->click();
    EXPECT_EQ(urls.urls, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(dir.path()))});
}

TEST_F(AppBatch, CancelStopsBothRunningJobsWithinASecondAndLeavesNothing) {
    const dwtest::TempDir dir;
    for (const char* n : {"a.mp4", "b.mp4", "c.mp4"}) {
        // Clips of 30 seconds, so that both jobs are still encoding when Cancel is pressed.
        const std::string clip = dwtest::make_clip(dir.path(), n, 30, "640x360");
        ASSERT_FALSE(clip.empty());
        dwtest::add_probed_entry(*window, clip, false);
    }
    window->btn_go->click();
    ASSERT_TRUE(dwtest::wait_until(
        [&] {
            int working = 0;
            // Adds 1 for each row that starts with this text. Exactly two of the three can match,
            // since the third entry waits for a free place.
            for (const auto& it : window->items) working += it->status.rfind("Working... Encoding", 0) == 0;
            return working == 2;
        },
        30000));
    // Makes sure that encoders really are running; otherwise the empty lists after the cancel
    // would prove nothing.
    ASSERT_FALSE(dw::live_processes().empty());
    QElapsedTimer clock;
    clock.start();
    window->btn_cancel->click();
    EXPECT_EQ(window->status->text(), "Cancelling...");
    // Waits up to 5 seconds although 1 is the limit, so a slow cancel fails with its measured time
    // on the next line instead of as a timeout.
    ASSERT_TRUE(wait_batch(5000));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_TRUE(dw::live_processes().empty());
    // Asks the system as well as the program's own record: a child that ended but was never waited
    // for is still found in /proc.
    EXPECT_TRUE(our_children().empty()) << our_children().front();
    EXPECT_TRUE(leftovers(dir.path()).empty());
    EXPECT_EQ(window->items[0]->status, "Cancelled - unfinished copy deleted");
    EXPECT_EQ(window->items[1]->status, "Cancelled - unfinished copy deleted");
    // The third job never began, so it has no copy to delete and gets a different text from the
    // other two.
    EXPECT_EQ(window->items[2]->status, "Not started (cancelled)");
    EXPECT_EQ(window->status->text(), "Cancelled. 0 finished; unfinished copies were deleted.");
    EXPECT_TRUE(window->btn_go->isEnabled());
}

TEST_F(AppBatch, ClosingDuringABatchAsksThenLeavesNothingBehind) {
    const dwtest::TempDir dir;
    for (const char* n : {"a.mp4", "b.mp4"}) {
        const std::string clip = dwtest::make_clip(dir.path(), n, 30, "640x360");
        ASSERT_FALSE(clip.empty());
        dwtest::add_probed_entry(*window, clip, false);
    }
    window->show();
    window->btn_go->click();
    ASSERT_TRUE(
        dwtest::wait_until([&] { return window->items[1]->status.rfind("Working... Encoding", 0) == 0; }, 30000));
    // First the answer No: close() must return false and the batch must go on running.
    auto watcher = answer({QMessageBox::No});
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->_busy());
    watcher = answer({QMessageBox::Yes});
    // The checks that follow do not wait, so close() itself has to stop the jobs, end their
    // processes and delete the unfinished copies before it returns.
    EXPECT_TRUE(window->close());
    EXPECT_EQ(questions.size(), 2);
    EXPECT_FALSE(window->_busy());
    EXPECT_TRUE(dw::live_processes().empty());
    EXPECT_TRUE(our_children().empty()) << our_children().front();
    EXPECT_TRUE(leftovers(dir.path()).empty());
    // Nothing may be left under the clip's name without its extension either, such as "a" beside
    // a.mp4.
    for (const auto& it : window->items) EXPECT_FALSE(fs::exists(fs::path(it->path).replace_extension("")));
}

}  // namespace

#include "batch_test.moc"

// The file list of the real window: adding files and folders (by add_paths, the
// dialogs and drops), probe results, rows, and the list commands, also while probes
// are still running.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <QDir>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTextDocument>
#include <QUrl>

#include "app/window/file_list_detail.h"
#include "app/window/theme.h"
#include "app/workers/encode_worker.h"
#include "engine/base/errors.h"
#include "engine/platform/folders.h"
#include "tests/app/file_list_test_util.h"

namespace {

namespace fs = std::filesystem;

// The path goes into the result so that a test can compare info->path with the entry's own path
// and notice a result that landed on the wrong row. The width, height and duration also show up in
// the row texts tested below.
dw::MediaInfo fake_info(const std::string& path) {
    dw::MediaInfo info;
    info.path = path;
    info.width = 160;
    info.height = 120;
    info.duration = 1.0;
    info.fps = 25;
    info.fmt_name = "mov,mp4,m4a,3gp,3g2,mj2";
    return info;
}

// A fixed wall time in the local zone, so nothing depends on the clock. from_fields gives an
// optional, dereferenced unchecked because this date is valid.
dw::StartInfo fake_start() {
    return {dw::AwareTime{*dw::WallTime::from_fields(2026, 5, 1, 12, 0), dw::local_zone(), 0}, "From the test.",
            "creation_time", std::nullopt, "normal"};
}

// SetUp makes the application but no window: a test puts its ProbeSeam in place first and then
// calls make_window(). That seam is a local of the test body, so it is gone before TearDown runs.
class FileList : public ::testing::Test {
protected:
    void SetUp() override { dwtest::app(); }
    void make_window() { window = std::make_unique<dw::MainWindow>(); }
    // Runs after a failed ASSERT too, so the window may be missing. The idle check is an EXPECT,
    // which lets the cleanup below go on when it fails.
    void TearDown() override {
        if (!window) return;
        EXPECT_TRUE(dwtest::wait_list_idle(*window));
        // The folder's path is read from the window, so this has to come before the reset.
        dw::remove_tree(window->_pv_dir.toStdString());
        dwtest::settle(*window);
        window.reset();
    }
    // Only what follows the last slash, in list order. Bytes that are not UTF-8 are lost in the
    // QString, so tests with such names compare the entries' paths instead.
    QStringList names() const {
        QStringList out;
        for (const auto& it : window->items) out << QString::fromStdString(it->path).section('/', -1);
        return out;
    }
    // Missing parent folders are made too. The stream is a temporary, closed at the end of the
    // statement, so the file is complete on return. Its one byte is no video: use it with a fake
    // probe.
    void touch(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "x";
    }
    dwtest::ScratchSettings scratch;
    dwtest::TempDir dir;
    // Declared last, so even without TearDown the window would go before the folder and settings
    // it works with.
    std::unique_ptr<dw::MainWindow> window;
};

// A probe that succeeds for every file.
dwtest::ProbeSeam::Probe always_ok() {
    // Ignores the time argument and never opens the file, so the one-byte files from touch() pass
    // as videos.
    return [](const std::string& path, const std::optional<double>&) { return fake_info(path); };
}
dwtest::ProbeSeam::Detect fixed_start() {
    return [](dw::MediaInfo&) { return fake_start(); };
}

// Covers a folder walk from end to end: what is taken, in which order, what is marked as a
// candidate and what is reported, then the same folder again and files given by hand.
TEST_F(FileList, FolderWalkOrderFiltersAndCandidates) {
    dwtest::ProbeSeam seam(always_ok(), fixed_start());
    make_window();
    const std::string top = dir / "cam";
    // A mix of cases: hidden files with and without a video extension, system files in either
    // letter case, no extension, an unknown extension, stamped copies and names with numbers.
    for (const char* name : {"CLIP.MP4", ".clip.mov", ".notes", "readme.txt", "Thumbs.db", "DESKTOP.INI", "RECORD01",
                             "clip.xyz", "a_stamped.mp4", "b_STAMPED (2).mov", "clip10.mp4", "clip2.mp4", "Zed.mp4",
                             "sub/x.mp4", "sub/.hidden/y.mp4", "sub/z_Stamped.MOV"})
        touch(top + "/" + name);
    touch(dir / "elsewhere/linked.mp4");
    // linked.mp4 is not among the names expected below, so a walk that went through the link would
    // fail the test with a tenth entry.
    fs::create_directory_symlink(dir / "elsewhere", top + "/link");

    // RECORD01 is reached twice, by the walk and by its own path, and must still give one entry.
    window->add_paths(QStringList{QString::fromStdString(top), QString::fromStdString(top + "/RECORD01")});
    ASSERT_TRUE(dwtest::wait_list_idle(*window));
    // Names sort by character code, neither ignoring case nor by number: "Zed" comes before
    // "clip", and "clip10" before "clip2". A folder's own files come before those of its
    // subfolders, and the hidden subfolder is walked as well.
    EXPECT_EQ(names(), (QStringList{".clip.mov", "CLIP.MP4", "RECORD01", "Zed.mp4", "clip.xyz", "clip10.mp4",
                                    "clip2.mp4", "x.mp4", "y.mp4"}));
    // is_auto marks the candidates: files the walk took without a known video extension, here
    // RECORD01 (index 2) and clip.xyz (index 4).
    std::vector<bool> autos;
    for (const auto& it : window->items) autos.push_back(it->is_auto);
    // RECORD01 was also given as a file: the candidate mark goes by path over the call.
    EXPECT_EQ(autos, (std::vector<bool>{false, false, true, false, true, false, false, false, false}));
    // The suffix matches in any letter case and with a copy number such as " (2)" after it. Names
    // come in walk order, so the one from the subfolder is last.
    EXPECT_EQ(window->status->text(),
              "Skipped 3 already-stamped videos (names ending in _stamped): a_stamped.mp4, b_STAMPED (2).mov, "
              "z_Stamped.MOV");
    EXPECT_EQ(window->list->count(), window->items.size());
    EXPECT_EQ(window->list->currentRow(), 0);
    EXPECT_EQ(window->btn_go->text(), "Stamp 9 Videos");

    // Again: nothing new, no worker, but the stamped copies are told again.
    window->status->setText("x");
    // A row other than the first, so that a second add that wrongly moved the selection would
    // show.
    window->list->setCurrentRow(4);
    window->add_paths(QStringList{QString::fromStdString(top)});
    // Waits for the adding alone. A wait for the whole list to go idle could hide a prober that
    // had started and finished in the meantime.
    ASSERT_TRUE(dwtest::wait_until([this] { return !window->_adding(); }));
    EXPECT_TRUE(window->_probers.isEmpty());
    EXPECT_EQ(window->items.size(), 9);
    EXPECT_EQ(window->list->currentRow(), 4);
    // The status was set to "x" above, so this text can only come from the second add.
    EXPECT_TRUE(window->status->text().startsWith("Skipped 3 already-stamped videos"));

    // Given directly, a stamped copy or a text file is added like any file.
    window->add_paths(
        QStringList{QString::fromStdString(top + "/a_stamped.mp4"), QString::fromStdString(top + "/readme.txt")});
    EXPECT_EQ(window->items.size(), 11);  // files only: the rows exist when the call returns
    // The last entry is readme.txt, which the walk left out. Given by hand it is an ordinary
    // entry, not a candidate.
    EXPECT_FALSE(window->items.back()->is_auto);
}

TEST(FileListTexts, SkippedAndNotVideoMessages) {
    using dw::detail::not_video_message;
    using dw::detail::skipped_message;
    // With nothing skipped the text is empty, not a sentence with a zero in it.
    EXPECT_EQ(skipped_message({}), "");
    EXPECT_EQ(skipped_message({"a_stamped.mp4"}),
              "Skipped 1 already-stamped video (names ending in _stamped): a_stamped.mp4");
    EXPECT_EQ(skipped_message({"a", "b", "c"}), "Skipped 3 already-stamped videos (names ending in _stamped): a, b, c");
    // At most three names are written out, the first three, while the number still counts all
    // four.
    EXPECT_EQ(skipped_message({"a", "b", "c", "d"}),
              "Skipped 4 already-stamped videos (names ending in _stamped): a, b, c ...");
    EXPECT_EQ(not_video_message({"a.txt (No picture)"}, 0), "Not added - not a video: a.txt (No picture).");
    EXPECT_EQ(not_video_message({}, 1), "Skipped 1 other file in the folder that are not videos.");
    EXPECT_EQ(not_video_message({}, 2), "Skipped 2 other files in the folder that are not videos.");
    // Here the last three reasons are kept, so "1 (x)" drops out; skipped_message keeps the first
    // three. The count of unnamed files follows as a second sentence.
    EXPECT_EQ(not_video_message({"1 (x)", "2 (x)", "3 (x)", "4 (x)"}, 1),
              "Not added - not a video: 2 (x); 3 (x); 4 (x). skipped 1 other file in the folder that are not videos.");
    const QString filter = dw::detail::add_files_filter();
    EXPECT_TRUE(filter.startsWith("Videos and photos (*.mp4 *.m4v *.avi ")) << filter.toStdString();
    EXPECT_TRUE(filter.endsWith(" *.webp *.bmp);;All files (*)")) << filter.toStdString();
    // One star for each extension pattern and one in "All files (*)", so 65 stands for 64
    // patterns. Adding or removing an extension means changing this number.
    EXPECT_EQ(filter.count('*'), 65);
}

// What each kind of failed probe does to its entry, and the status line, which counts
// and names across separate adds.
TEST_F(FileList, ProbeResultsKeepRemoveAndTell) {
    // The start of the file name picks the outcome, so each file made below says by its name how
    // its probe ends.
    dwtest::ProbeSeam seam(
        [](const std::string& path, const std::optional<double>&) -> dw::MediaInfo {
            const std::string name = fs::path(path).filename().string();
            // The two full stops are there on purpose: the status line must trim them before it
            // adds its own punctuation.
            if (name.rfind("doc", 0) == 0) throw dw::NotAVideo("No moving picture in it..");
            // A reason of two lines; only the first may reach the row and the entry's error.
            if (name.rfind("bad", 0) == 0) throw dw::ValueError("Can't read this file as a video:\nbroken");
            // An empty reason, for which the status line puts "not a video" in its place.
            if (name.rfind("silent", 0) == 0) throw dw::NotAVideo("");
            return fake_info(path);
        },
        fixed_start());
    make_window();
    for (const char* f : {"one/doc1.dat", "one/bad1", "one/good.mp4", "one/bad2.mp4", "two/doc2", "two/doc3.mp4",
                          "doc_loose.txt", "silent.mp4"})
        touch(dir / f);
    window->add_paths(QStringList{QString::fromStdString(dir / "one")});
    ASSERT_TRUE(dwtest::wait_list_idle(*window));
    // Candidates (doc1.dat, bad1) go and are counted; bad2.mp4 stays, red.
    EXPECT_EQ(names(), (QStringList{"bad2.mp4", "good.mp4"}));
    EXPECT_EQ(window->status->text(), "Skipped 2 other files in the folder that are not videos.");
    // The row puts "Can't read: " before the reason, while the entry's error, checked below, holds
    // the reason alone.
    EXPECT_EQ(dwtest::row_lines(*window, 0), (QStringList{"bad2.mp4", "Can't read: Can't read this file as a video:"}));
    EXPECT_EQ(window->list->item(0)->foreground().color(), QColor("#a12a2a"));
    EXPECT_EQ(window->items[0]->error, "Can't read this file as a video:");
    EXPECT_FALSE(window->items[0]->info);

    // Three roads in one call: a folder, a text file given directly and a listed extension with an
    // empty reason.
    window->add_paths(QStringList{QString::fromStdString(dir / "two"), QString::fromStdString(dir / "doc_loose.txt"),
                                  QString::fromStdString(dir / "silent.mp4")});
    ASSERT_TRUE(dwtest::wait_list_idle(*window));
    EXPECT_EQ(names(), (QStringList{"bad2.mp4", "good.mp4"}));
    // doc2 is a candidate; doc3.mp4 has a listed extension, so it is named, as is the
    // file given directly. Full stops at the end of a reason are not doubled.
    EXPECT_EQ(window->status->text(),
              "Not added - not a video: doc3.mp4 (No moving picture in it); doc_loose.txt (No moving picture in "
              "it); silent.mp4 (not a video). skipped 3 other files in the folder that are not videos.");
    // The count runs on over both adds: doc1.dat and bad1 from the first, doc2 from the second.
    EXPECT_EQ(window->_not_videos_auto, 3);
    // bad2.mp4 is still listed but could not be read, so only good.mp4 counts and the button shows
    // no number.
    EXPECT_EQ(window->btn_go->text(), "Stamp Video");
    EXPECT_TRUE(window->btn_go->isEnabled());
}

// A probe that waits at each file until the test lets it go on.
class Gate {
public:
    // Permits add up: two calls in a row let two files through, even if the second probe has not
    // reached the gate yet.
    void open_one() {
        std::lock_guard lock(m_);
        ++allowed_;
        cv_.notify_all();
    }
    // Sets the permits to 1048576 instead of adding one. pass() still takes one each time, but no
    // test here comes near using them up.
    void open_all() {
        std::lock_guard lock(m_);
        allowed_ = 1 << 20;
        cv_.notify_all();
    }
    // Runs on the probing thread. waiting_ goes up before the wait and down after it, both under
    // the lock, and the wait gives the lock up, so the test can read the count meanwhile. A permit
    // given earlier lets the call through at once.
    void pass() {
        std::unique_lock lock(m_);
        ++waiting_;
        cv_.wait(lock, [this] { return allowed_ > 0; });
        --allowed_;
        --waiting_;
    }
    // Stays at 1 for a moment after open_one(), until the probe wakes. To tell the next file from
    // the last, first wait for some effect of the last one.
    int waiting() {
        std::lock_guard lock(m_);
        return waiting_;
    }

private:
    // Guards both counts, which the test and the probing thread change.
    std::mutex m_;
    std::condition_variable cv_;
    int allowed_ = 0;
    int waiting_ = 0;
};

// Rows removed and the list cleared while the probe still holds their entries: no
// crash, and every result lands on its own entry or nowhere.
TEST_F(FileList, RemovingAndClearingWhileProbesRun) {
    // Declared before the seam, whose probe holds a reference to it, so the gate is destroyed
    // after the seam.
    Gate gate;
    dwtest::ProbeSeam seam(
        [&gate](const std::string& path, const std::optional<double>&) {
            gate.pass();
            return fake_info(path);
        },
        fixed_start());
    make_window();
    QStringList paths;
    for (int i = 0; i < 6; ++i) {
        touch(dir / ("c" + std::to_string(i) + ".mp4"));
        paths << QString::fromStdString(dir / ("c" + std::to_string(i) + ".mp4"));
    }
    window->add_paths(paths);
    ASSERT_TRUE(dwtest::wait_until([&] { return gate.waiting() == 1; }));  // c0 is being probed
    // A weak pointer, so that the test can see when the entry is freed without keeping it alive
    // itself.
    std::weak_ptr<dw::FileItem> c0 = window->items[0];
    window->list->setCurrentRow(0);
    window->_remove_selected();  // c0, in flight
    // With c0 gone the rows are c1 to c5, so row 2 is c3.
    window->list->setCurrentRow(2);
    window->_remove_selected();  // c3, not reached yet
    EXPECT_EQ(names(), (QStringList{"c1.mp4", "c2.mp4", "c4.mp4", "c5.mp4"}));
    EXPECT_FALSE(c0.expired());  // the worker still holds it

    gate.open_one();  // c0 reports and is ignored
    gate.open_one();  // c1
    // Row 0 is c1 now. The first permit went to c0, whose result has no row any more, and the
    // second to c1.
    ASSERT_TRUE(dwtest::wait_until([&] { return window->items[0]->status == "Ready"; }));
    EXPECT_EQ(window->items[1]->status, "Reading...");
    EXPECT_EQ(window->list->count(), 4);
    // The names show that rows and entries still line up after the removals, and the paths that no
    // result slipped to a neighbour.
    for (int r = 0; r < window->list->count(); ++r) {
        const auto& it = window->items[r];
        EXPECT_EQ(dwtest::row_lines(*window, r).first().toStdString(), fs::path(it->path).filename().string());
        if (it->info) {
            EXPECT_EQ(it->info->path, it->path);
        }
    }

    // c1 is Ready by now, so its pass through the gate is over and a count of 1 can only mean c2.
    ASSERT_TRUE(dwtest::wait_until([&] { return gate.waiting() == 1; }));  // c2 in flight
    window->_clear();
    EXPECT_TRUE(window->items.isEmpty());
    EXPECT_EQ(window->list->count(), 0);
    // The cleared entry for this path is still held at the gate, so for a while two entries with
    // the same path exist and only the new one is in the list.
    window->add_paths(QStringList{paths[2]});  // the same file again, a new entry
    // Has to come before the wait below, as a probe held at the gate would keep the list from
    // going idle.
    gate.open_all();
    ASSERT_TRUE(dwtest::wait_list_idle(*window));
    ASSERT_EQ(window->items.size(), 1);
    EXPECT_EQ(window->items[0]->status, "Ready");
    EXPECT_EQ(window->items[0]->info->path, paths[2].toStdString());
    EXPECT_TRUE(c0.expired());  // the worker let go of what it held
}

// The same with the engine's own probe on generated clips, rows going while it runs.
TEST_F(FileList, RealClipsRemovedWhileTheirProbeRuns) {
    // No seam here, so the clips have to be real ones.
    make_window();
    const std::string clips = dir / "clips";
    fs::create_directory(clips);
    ASSERT_TRUE(dwtest::make_clip(clips + "/base.mp4"));
    // One clip is made and copied twelve times, as c10 to c21. Two-digit numbers keep the sorted
    // order the same as the numeric one.
    for (int i = 0; i < 12; ++i) fs::copy_file(clips + "/base.mp4", clips + "/c" + std::to_string(10 + i) + ".mp4");
    // Gone before the folder is added, so the walk finds exactly twelve files.
    fs::remove(clips + "/base.mp4");
    window->add_paths(QStringList{QString::fromStdString(clips)});
    // Waits for the rows only, not for their probes, so that the removals below can overlap with
    // running probes.
    ASSERT_TRUE(dwtest::wait_until([this] { return window->items.size() == 12; }));
    for (int k = 0; k < 4; ++k) {
        // Takes rows 0, 1, 0, 1 in turn. As the list closes up each time, this removes c10, c12,
        // c11 and c14.
        window->list->setCurrentRow(k % 2);
        window->_remove_selected();
        // Lets results that have already arrived from the worker be handled between two removals.
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(dwtest::wait_list_idle(*window));
    ASSERT_EQ(window->items.size(), 8);
    for (const auto& it : window->items) {
        EXPECT_EQ(it->status, "Ready") << it->path;
        ASSERT_TRUE(it->info);
        EXPECT_EQ(it->info->path, it->path);
        EXPECT_EQ(it->info->width, 160);
    }
    EXPECT_EQ(window->btn_go->text(), "Stamp 8 Videos");
}

TEST_F(FileList, CurrentRowRules) {
    dwtest::ProbeSeam seam(always_ok(), fixed_start());
    make_window();
    for (const char* f : {"a.mp4", "b.mp4", "c.mp4", "d.mp4"}) touch(dir / f);
    // Adds a single file, never a folder, so the row exists when the call returns and the checks
    // need no wait.
    const auto add = [this](const char* f) { window->add_paths(QStringList{QString::fromStdString(dir / f)}); };
    EXPECT_FALSE(window->_current());
    add("a.mp4");
    EXPECT_EQ(window->list->currentRow(), 0);
    add("b.mp4");
    window->list->setCurrentRow(1);
    // Only an add that finds no current row selects one: row 1 stays current here, and after the
    // selection is cleared below the next add picks row 0, not the new row 3.
    add("c.mp4");
    EXPECT_EQ(window->list->currentRow(), 1);
    EXPECT_EQ(window->_current(), window->items[1]);
    window->list->setCurrentRow(-1);
    EXPECT_FALSE(window->_current());
    add("d.mp4");
    EXPECT_EQ(window->list->currentRow(), 0);  // the first entry of the whole list
}

TEST_F(FileList, DialogsStartInTheLastFolderAndStoreIt) {
    dwtest::ProbeSeam seam(always_ok(), fixed_start());
    make_window();
    for (const char* f : {"in/a.mp4", "in/b.mp4", "in/c.mp4", "folder/d.mp4"}) touch(dir / f);
    QStringList answer;
    QString seen_dir, seen_title, seen_filter;
    // Stands in for the modal dialog, which would block the test. It reads answer through a
    // reference at each call, so the test changes the reply by changing that list.
    window->_files_dialog = [&](QWidget* parent, const QString& title, const QString& start, const QString& filter) {
        EXPECT_EQ(parent, window.get());
        seen_title = title;
        seen_dir = start;
        seen_filter = filter;
        return answer;
    };
    // answer is still empty, which is how a cancelled dialog looks: nothing is added and no folder
    // is stored.
    window->_add_files();  // cancelled
    EXPECT_EQ(seen_title, "Add videos or photos");
    EXPECT_EQ(seen_dir, QDir::homePath());
    EXPECT_EQ(seen_filter, dw::detail::add_files_filter());
    EXPECT_FALSE(window->settings->contains("last_dir"));
    EXPECT_TRUE(window->items.isEmpty());

    // Out of order on purpose: picked files keep the order the dialog gives, unlike the files of a
    // walked folder.
    for (const char* f : {"in/b.mp4", "in/a.mp4", "in/c.mp4"}) answer << QString::fromStdString(dir / f);
    window->_add_files();
    EXPECT_EQ(names(), (QStringList{"b.mp4", "a.mp4", "c.mp4"}));
    EXPECT_EQ(window->settings->value("last_dir").toString(), QString::fromStdString(dir / "in"));

    QString folder_answer;
    window->_folder_dialog = [&](QWidget*, const QString& title, const QString& start) {
        seen_title = title;
        seen_dir = start;
        return folder_answer;
    };
    window->_add_folder();  // cancelled
    EXPECT_EQ(seen_title, "Add every video in a folder");
    // Both dialogs share last_dir, so this one starts where the files were picked.
    EXPECT_EQ(seen_dir, QString::fromStdString(dir / "in"));
    EXPECT_EQ(window->settings->value("last_dir").toString(), QString::fromStdString(dir / "in"));
    folder_answer = QString::fromStdString(dir / "folder");
    window->_add_folder();
    // The chosen folder itself is stored, not its parent; for files it was the folder they lie in.
    EXPECT_EQ(window->settings->value("last_dir").toString(), folder_answer);
    // A folder is walked after the call has returned, so d.mp4 may not have a row before this
    // wait.
    ASSERT_TRUE(dwtest::wait_list_idle(*window));
    EXPECT_EQ(names().last(), "d.mp4");
}

// Sends the enter event and then the drop straight to the window. sendEvent returns only when the
// event has been handled, so the local QMimeData lives long enough.
void drop(dw::MainWindow& w, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &enter);
    // The enter event has to be accepted for web addresses and during a batch too; in those cases
    // it is the drop that adds nothing.
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &event);
}

// Odd names work by every road: a folder walk, a drop and the byte form of add_paths.
TEST_F(FileList, DropsAndNamesThatAreNotPlainText) {
    make_window();
    // Quotes, a percent sign, a line break and two bytes that are not valid UTF-8. No seam is set,
    // so the engine must open files with this name for real.
    const std::string odd = "it's \"50%\"\nnew line \xff\xfe.mp4";
    ASSERT_TRUE(dwtest::make_clip(dir / "plain.mp4"));
    fs::create_directory(dir / "walked");
    fs::copy_file(dir / "plain.mp4", dir / ("walked/" + odd));
    fs::copy_file(dir / "plain.mp4", dir / ("dropped " + odd));
    fs::create_directory(dir / "drop folder");
    fs::copy_file(dir / "plain.mp4", dir / "drop folder/x.mp4");

    QMimeData text_only;
    text_only.setText("no urls");
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &text_only, Qt::LeftButton, Qt::NoModifier);
    // Starts from the refused state, so only an accept by the window could make the check below
    // fail.
    refused.ignore();
    QCoreApplication::sendEvent(window.get(), &refused);
    EXPECT_FALSE(refused.isAccepted());

    drop(*window, {QUrl("https://example.com/clip.mp4")});
    EXPECT_TRUE(window->items.isEmpty());
    // A file URL whose name is not UTF-8 arrives percent-encoded.
    const QUrl odd_url =
        QUrl::fromEncoded("file://" + QByteArray::fromStdString(dir / ("dropped " + odd)).toPercentEncoding("/"));
    // The web address is passed over without spoiling the rest of the drop.
    drop(*window, {QUrl("https://example.com/a.mp4"), odd_url,
                   QUrl::fromLocalFile(QString::fromStdString(dir / "drop folder"))});
    // Uses the overload for byte strings, as a QString could not carry the two odd bytes.
    window->add_paths(std::vector<std::string>{dir / "walked"});
    ASSERT_TRUE(dwtest::wait_list_idle(*window));
    ASSERT_EQ(window->items.size(), 3);
    EXPECT_EQ(window->items[0]->path, dir / ("dropped " + odd));
    EXPECT_EQ(window->items[1]->path, dir / "drop folder/x.mp4");
    EXPECT_EQ(window->items[2]->path, dir / ("walked/" + odd));
    for (int r : {0, 1, 2}) EXPECT_EQ(window->items[r]->status, "Ready") << window->items[r]->error;
    for (int r : {0, 2}) {
        const QStringList lines = dwtest::row_lines(*window, r);
        // The name has a line break of its own, so the first line of the row ends after the quoted
        // part. In the full text each invalid byte appears as one U+FFFD.
        EXPECT_TRUE(lines.first().startsWith(r == 0 ? "dropped it's \"50%\"" : "it's \"50%\""));
        EXPECT_TRUE(window->list->item(r)->text().contains(QString("new line \uFFFD\uFFFD.mp4")));
    }
}

TEST_F(FileList, ListCommandsRefuseWhileABatchRuns) {
    dwtest::ProbeSeam seam(always_ok(), fixed_start());
    make_window();
    for (const char* f : {"a.mp4", "b.mp4", "c.mp4", "d.mp4"}) touch(dir / f);
    window->add_paths(QStringList{QString::fromStdString(dir / "a.mp4"), QString::fromStdString(dir / "b.mp4"),
                                  QString::fromStdString(dir / "c.mp4")});
    ASSERT_TRUE(dwtest::wait_list_idle(*window));
    window->list->setCurrentRow(-1);
    window->_remove_selected();  // no selection: nothing
    EXPECT_EQ(window->items.size(), 3);
    window->list->setCurrentRow(1);
    window->_remove_selected();
    EXPECT_EQ(names(), (QStringList{"a.mp4", "c.mp4"}));
    EXPECT_EQ(window->list->count(), 2);
    // Does not fix which row becomes current after a removal, only that _current() and the list
    // widget agree on it.
    EXPECT_EQ(window->_current(), window->items[window->list->currentRow()]);

    dwtest::HeldBatch batch;
    // The window only borrows this pointer to a local object, so it is set back to null below
    // before the batch goes out of scope.
    window->_worker = &batch;
    batch.start();
    // The pointer was set by hand, so the buttons have to be told as well.
    window->_refresh_ui();
    EXPECT_FALSE(window->btn_add->isEnabled());
    EXPECT_FALSE(window->btn_remove->isEnabled());
    // Selects a row, so that the removal is refused because of the batch and not for want of a
    // selection.
    window->list->setCurrentRow(0);
    // Called directly, past the disabled buttons: the commands and the drop must each refuse by
    // themselves.
    window->_remove_selected();
    window->_clear();
    drop(*window, {QUrl::fromLocalFile(QString::fromStdString(dir / "d.mp4"))});
    EXPECT_EQ(names(), (QStringList{"a.mp4", "c.mp4"}));
    // Released first and then waited for; the other way round the wait would have nothing to end
    // it.
    batch.release = true;
    batch.wait();
    window->_worker = nullptr;
    window->_refresh_ui();
    // The same call that was refused above works once the batch is gone, and the window goes back
    // to page 0.
    window->_clear();
    EXPECT_TRUE(window->items.isEmpty());
    EXPECT_EQ(window->list->count(), 0);
    EXPECT_EQ(window->stack->currentIndex(), 0);
}

// ---- rows ---------------------------------------------------------------------------

dw::FileItem probed_item(const std::string& path, const std::string& key, const std::string& confidence,
                         std::optional<dw::Zone> tz = std::nullopt) {
    // Builds an entry as a finished probe would leave it, with no window or worker involved.
    dw::FileItem it(path);
    it.info = fake_info(path);
    // 75 seconds, which the detail text shows as "1:15".
    it.info->duration = 75.0;
    const dw::Zone zone = tz ? *tz : dw::local_zone();
    // The time is in the given zone or else the local one, while the separate zone field stays
    // empty unless a zone was given. The "OTHER TIME ZONE" cases below pass one.
    it.detected = dw::StartInfo{dw::AwareTime{*dw::WallTime::from_fields(2026, 3, 7, 9, 5, 6), zone, 0}, "src", key, tz,
                                confidence};
    it.status = "Ready";
    return it;
}

TEST(FileListRows, TextsTooltipsAndColours) {
    // The cases rely on Berlin, both for its skipped hour and for New York being another zone. The
    // variable is set before the zone is reset, so that the reset can take it up.
    dwtest::EnvGuard env{{"DATEWEAVE_TZ", "Europe/Berlin"}};
    dw::reset_local_zone();
    const std::string dot = " \u00B7 ";
    struct Case {
        const char* what;
        dw::FileItem item;
        QStringList lines;
        QString detail;
        QColor color;
    };
    std::vector<Case> cases;
    {
        // Each push copies the entry, so the changes made next affect the second case only.
        dw::FileItem it("/v/new.mp4");
        cases.push_back({"new", it, {"new.mp4", "Reading..."}, "", QColor("#1f2937")});
        it.status = "Can't read: broken";
        it.error = "broken";
        cases.push_back({"read error", it, {"new.mp4", "Can't read: broken"}, "", QColor("#a12a2a")});
    }
    cases.push_back({"ready",
                     probed_item("/v/ok.mp4", "creation_time", "normal"),
                     {"ok.mp4"},
                     QString::fromStdString("160x120" + dot + "1:15" + dot + "starts 03/07/2026 9:05:06 AM (video)"),
                     QColor("#1f2937")});
    {
        dw::FileItem it = probed_item("/v/name.mp4", "filename", "low");
        // One hour back turns 9:05:06 into 8:05:06. The low confidence adds the line "Check the
        // start time", and the CHECK in the status makes a finished entry amber instead of green.
        it.shift_hours = -1;
        it.status = "Done - CHECK: frames differ";
        cases.push_back({"guess, shifted",
                         it,
                         {"name.mp4", "Check the start time", "Done - CHECK: frames differ"},
                         QString::fromStdString("160x120" + dot + "1:15" + dot +
                                                "starts 03/07/2026 8:05:06 AM (file name - CHECK, camera clock -1 h)"),
                         QColor("#8a5a00")});
    }
    {
        dw::FileItem it = probed_item("/v/gap.mp4", "creation_time", "normal");
        it.mode = "custom";
        // Clocks in Berlin go from 2:00 to 3:00 that night, so 2:30 does not exist. The row says
        // so, yet stays green, as the colour follows the status alone.
        it.custom_naive = dw::WallTime::from_fields(2026, 3, 29, 2, 30);  // skipped in Berlin
        it.status = "Done (x264, 3 s)";
        cases.push_back({"nonexistent",
                         it,
                         {"gap.mp4", "Invalid custom start time", "Done (x264, 3 s)"},
                         QString::fromStdString("160x120" + dot + "1:15" + dot + "starts invalid custom time (custom)"),
                         QColor("#1d6b45")});
    }
    {
        dw::FileItem it = probed_item("/v/ny.mp4", "camera_local", "normal", dw::Zone::iana("America/New_York"));
        // No custom time is set, so the detected 9:05:06 is shown. Unlike the next case, the row
        // does not ask for a check of the time.
        it.mode = "custom";
        it.status = "Not started (cancelled)";
        cases.push_back({"foreign custom",
                         it,
                         {"ny.mp4", "Not started (cancelled)"},
                         QString::fromStdString("160x120" + dot + "1:15" + dot +
                                                "starts 03/07/2026 9:05:06 AM America/New_York - OTHER TIME ZONE "
                                                "(custom)"),
                         QColor("#1f2937")});
    }
    {
        dw::FileItem it = probed_item("/v/ny2.mp4", "gopro_gps", "high", dw::Zone::iana("America/New_York"));
        // Two hours on from 9:05:06 gives 11:05:06. The row asks for a check although the
        // confidence is high.
        it.shift_hours = 2;
        it.status = "Cancelled - unfinished copy deleted";
        cases.push_back({"foreign video",
                         it,
                         {"ny2.mp4", "Check the start time", "Cancelled - unfinished copy deleted"},
                         QString::fromStdString("160x120" + dot + "1:15" + dot +
                                                "starts 03/07/2026 11:05:06 AM America/New_York - OTHER TIME ZONE "
                                                "(GoPro GPS, camera clock +2 h)"),
                         QColor("#a12a2a")});
    }
    {
        // A key with no wording of its own is shown as it stands. The note on the two dropped
        // tracks goes into the detail only, not into the row's lines.
        dw::FileItem it = probed_item("/v/odd.mp4", "weird_key", "normal");
        it.info->dropped = {"data stream", "timecode"};
        it.status = "Failed: no space";
        cases.push_back({"unknown key, dropped tracks",
                         it,
                         {"odd.mp4", "Failed: no space"},
                         QString::fromStdString("160x120" + dot + "1:15" + dot +
                                                "starts 03/07/2026 9:05:06 AM (weird_key)\nNote: 2 extra track(s) "
                                                "won't be copied - normal for phone videos (see report)"),
                         QColor("#a12a2a")});
    }
    {
        dw::FileItem it = probed_item("/v/pic.jpg", "exif", "normal");
        // This format name is what makes it a photo: "photo" takes the place of the duration, and
        // the time is "taken" instead of "starts".
        it.info->fmt_name = "photo";
        it.info->duration = 0;
        cases.push_back(
            {"photo",
             it,
             {"pic.jpg"},
             QString::fromStdString("160x120" + dot + "photo" + dot + "taken 03/07/2026 9:05:06 AM (photo)"),
             QColor("#1f2937")});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const dw::detail::RowTexts t = dw::detail::row_texts(c.item);
        EXPECT_EQ(t.text.split('\n'), c.lines);
        EXPECT_EQ(t.detail, c.detail);
        // An entry without a detail has just its path as tooltip, with no empty line after it.
        EXPECT_EQ(t.tooltip, c.detail.isEmpty() ? QString::fromStdString(c.item.path)
                                                : QString::fromStdString(c.item.path) + "\n" + c.detail);
        EXPECT_EQ(dw::detail::status_color(c.item.status), c.color);
    }
    dw::FileItem done = probed_item("/v/<b>x</b>.mp4", "creation_time", "normal");
    done.output = "/out/<b>x</b>_stamped.mp4";
    const QString tip = dw::detail::row_texts(done).tooltip;
    EXPECT_TRUE(tip.endsWith("\n/out/<b>x</b>_stamped.mp4"));
    // Markup in a name is shown as it is.
    QTextDocument doc;
    // Goes through Qt's own rich text and back: only if the markup was escaped does the plain text
    // come out the same. The line breaks have to survive as well.
    doc.setHtml(dw::detail::plain_tooltip(tip));
    EXPECT_EQ(doc.toPlainText(), tip);
    EXPECT_EQ(dw::detail::plain_tooltip("plain"), "plain");
    // Restored before the second reset, so that later tests in this process do not go on with
    // Berlin.
    env.restore();
    dw::reset_local_zone();
}

TEST(FileListRows, SizeHintCountsWrappedLines) {
    dwtest::app();
    const QFontMetrics fm(QApplication::font());
    const int ls = fm.lineSpacing();
    // The text gets the given width less 34 pixels, but at least 120: 100 - 34 = 66 becomes 120,
    // and 400 - 34 = 366 stays. An empty text still counts as one line, and so does the blank line
    // in the next check.
    EXPECT_EQ(dw::detail::row_size_hint(fm, "", 100), QSize(120, ls + 26));  // narrow: 120 wide
    EXPECT_EQ(dw::detail::row_size_hint(fm, "a\n\nb", 400), QSize(366, 3 * ls + 26));
    // Made at least 240 pixels wide, so that the lower limit of 120 plays no part in the two
    // checks below. With no spaces in it, the line can only break inside the word.
    QString line = "x";
    while (fm.horizontalAdvance(line) < 240) line += 'x';
    const int w = fm.horizontalAdvance(line);
    EXPECT_EQ(dw::detail::row_size_hint(fm, line, w + 34).height(), ls + 26);      // exactly as wide
    EXPECT_EQ(dw::detail::row_size_hint(fm, line, w + 33).height(), 2 * ls + 26);  // one pixel narrower
}

// The style sheet gives every item one colour; the rows must still show theirs.
TEST_F(FileList, StatusColoursShowThroughTheStyleSheet) {
    // The style sheet belongs to the whole application, so the old one is kept here and put back
    // at the end.
    QString sheet = qApp->styleSheet();
    qApp->setStyleSheet(dw::QSS);
    dwtest::ProbeSeam seam(
        [](const std::string& path, const std::optional<double>&) -> dw::MediaInfo {
            if (path.find("bad") != std::string::npos) throw dw::ValueError("broken file");
            return fake_info(path);
        },
        fixed_start());
    make_window();
    for (const char* f : {"bad.mp4", "good.mp4"}) touch(dir / f);
    window->add_paths(QStringList{QString::fromStdString(dir / "bad.mp4"), QString::fromStdString(dir / "good.mp4")});
    ASSERT_TRUE(dwtest::wait_list_idle(*window));
    window->items[1]->status = "Done (x264)";
    // Setting the status changes the entry only; this brings the new text and colour to its row.
    window->_render_item(window->items[1]);
    // No row may be drawn as selected, since the selection has colours of its own.
    window->list->setCurrentRow(-1);
    window->resize(1360, 860);
    window->show();
    QCoreApplication::processEvents();
    // Takes the viewport rather than the whole list, because visualItemRect gives its rectangles
    // in viewport coordinates.
    const QImage shot = window->list->viewport()->grab().toImage();
    // Counts pixels whose red, green and blue differences add up to less than 40, which leaves
    // room for the smoothed edges of letters. The red and the green wanted here are 132 + 65 + 27
    // = 224 apart, so neither is taken for the other.
    const auto count_near = [&shot](QColor want, QRect area) {
        int n = 0;
        // bottom() and right() of a QRect are the last pixels inside it, hence <= and not <.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) +
                        std::abs(c.blue() - want.blue()) <
                    40)
                    ++n;
            }
        return n;
    };
    const QRect red_row = window->list->visualItemRect(window->list->item(0));
    const QRect green_row = window->list->visualItemRect(window->list->item(1));
    EXPECT_GT(count_near(QColor("#a12a2a"), red_row), 20);
    // Without this, red found all over the list would pass as well: it shows that the colour
    // belongs to one row.
    EXPECT_EQ(count_near(QColor("#a12a2a"), green_row), 0);
    EXPECT_GT(count_near(QColor("#1d6b45"), green_row), 20);
    window->hide();
    qApp->setStyleSheet(sheet);
}

}  // namespace

// The window's codec offer, download and switch, with the codec switch turned on by
// the development hooks and a loopback HTTPS server standing for Cisco.
#include <filesystem>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>

#include "app/window/main_window.h"
#include "engine/ffmpeg/openh264.h"
#include "engine/platform/file_access.h"
#include "engine/platform/folders.h"
#include "tests/app/app_test_util.h"
#include "tests/app/workers/codec_test_util.h"

namespace {

// Drives a real main window through the codec's states: offered, downloaded, failed, switched off
// and on, or not available. open() builds the window and starts a polling timer that records
// message boxes in `seen` and clicks a chosen button. The tests then compare `seen`, the status
// line, the item list and the server's request log with what the user should meet. Boxes and
// worker results arrive through the event loop, so they are awaited with wait_until. The window
// reacts to the hooks, the library file and the switch while it starts, so a test prepares these
// before open().
const QString OFFER_TEXT = QStringLiteral(
    "Date Weave uses the free OpenH264 video codec to read and write video.\n\nOpenH264 Video Codec provided by "
    "Cisco Systems, Inc.\n\nIt is downloaded once, directly from Cisco (about 1 MB), and checked against Cisco's "
    "published fingerprint. After that Date Weave works offline.");
// Expected both after a declined offer and after the switch is turned on with the library gone, so
// two tests share this text.
const QString NOT_NOW_STATUS = QStringLiteral(
    "The OpenH264 video codec is not downloaded yet - videos can't be stamped until it is (About > Download "
    "OpenH264).");

// Compares the whole text, case included. A null result tells answer() to close the box without
// pressing anything.
QAbstractButton* button_named(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return b;
    return nullptr;
}

// What one message box showed.
struct Seen {
    // Copies, because the box itself may be gone by the time a test reads them.
    QString title, text;
    QStringList buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

class CodecWindow : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body but still call TearDown, which is
    // why TearDown accepts a null window.
    void SetUp() override { ASSERT_TRUE(codec.ready()) << "no throw-away certificate (openssl missing?)"; }
    void TearDown() override {
        if (!window) return;
        // Destroying a QThread that is still running ends the program, so the workers get up to
        // two minutes to stop before the window goes.
        dwtest::wait_until(
            [this] {
                // The pointers have different types and need casting to fit one list. A null entry
                // counts as stopped.
                for (QThread* t : {static_cast<QThread*>(window->_enc_worker), window->_cleanup_thread.data(),
                                   static_cast<QThread*>(window->_codec_thread)})
                    if (t && t->isRunning()) return false;
                return true;
            },
            120000);
        // Comes after the threads have stopped and before the reset, because the path is read from
        // the window.
        dw::remove_tree(window->_pv_dir.toStdString());
        window.reset();
    }
    // Builds the window; every box it shows is recorded and answered by clicking the
    // button named `reply` (a box without one is closed as if escaped).
    void open(const QString& reply = QStringLiteral("Not Now")) {
        // Set before the window is built, so the first box already meets the right reply.
        answer_ = reply;
        // Boxes are told apart by a mark on each (a new box may reuse a closed one's address).
        watcher = std::make_unique<QTimer>();
        QObject::connect(watcher.get(), &QTimer::timeout, watcher.get(), [this] {
            // A dialog is a top-level widget even when it has a parent, so this finds the window's
            // boxes too.
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible() || box->property("dw_seen").toBool()) continue;
                // Marked before it is answered: the click comes later, and the next tick would
                // otherwise record the same box twice.
                box->setProperty("dw_seen", true);
                answer(box);
            }
        });
        // Started before the constructor runs, so a box opened by the constructor's own event loop
        // would be caught as well.
        watcher->start(10);
        window = std::make_unique<dw::MainWindow>();
    }
    void answer(QMessageBox* box) {
        QStringList names;
        for (QAbstractButton* b : box->buttons()) names << b->text();
        seen.push_back({box->windowTitle(), box->text(), names, box->icon()});
        // Becomes null if the box is deleted before the queued click runs.
        QPointer<QMessageBox> target(box);
        const QString answer = answer_;
        // Queued rather than clicked here, so the timer callback has returned before the box
        // closes.
        QTimer::singleShot(0, [target, answer] {
            if (!target) return;
            if (QAbstractButton* b = button_named(target, answer))
                b->click();
            else
                target->done(0);
        });
    }
    // Entries for the list: those at `unread` have no probe result and an error.
    void fill_list(int count, const std::set<int>& unread) {
        // Each entry gets either an error or an empty probe result. fill_list(5, {1, 3}) gives
        // clip1 and clip3 the error, and clip0, clip2 and clip4 the result.
        for (int i = 0; i < count; ++i) {
            const std::string path = scratch.dir() / ("clip" + std::to_string(i) + ".mp4");
            dw::write_file(path, "not a video");
            auto item = std::make_shared<dw::FileItem>(path);
            if (unread.count(i))
                item->error = "Could not read the file";
            else
                item->info = dw::MediaInfo{};
            // The item and its row are appended together so that row i keeps describing items[i].
            window->items.append(item);
            window->list->addItem(QString::fromStdString(item->path));
        }
    }
    // The paths that were handed back to add_paths, in the order given.
    QStringList added_again(qsizetype kept) const {
        QStringList out;
        // `kept` is the number of entries expected to stay in front, so the rest, from index
        // `kept` on, counts as added again.
        for (qsizetype i = kept; i < window->items.size(); ++i)
            out << QString::fromStdString(window->items.at(i)->path);
        return out;
    }
    // Must build the same name as fill_list.
    QString path_of(int i) const {
        return QString::fromStdString(scratch.dir() / ("clip" + std::to_string(i) + ".mp4"));
    }

    // Members are destroyed from the bottom up, so the settings and the server outlive the watcher
    // and the window declared below them.
    dwtest::ScratchSettings scratch;
    dwtest::CodecServer codec;
    std::unique_ptr<QTimer> watcher;
    std::unique_ptr<dw::MainWindow> window;
    std::vector<Seen> seen;
    QString answer_;
};

TEST_F(CodecWindow, SwitchOffMeansNoCodecAnywhere) {
    // Has to happen before open(), since the window's start-up depends on the switch.
    codec.env.unset("DATEWEAVE_OPENH264_URL_TEST");
    open();
    EXPECT_TRUE(window->_enc_worker);  // the encoder check starts in the constructor
    // The condition is never true, so this runs the event loop for the full 700 ms and gives an
    // unwanted box time to appear.
    dwtest::wait_until([] { return false; }, 700);
    EXPECT_FALSE(window->_codec_thread);
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(dw::MainWindow::current_about_facts().needs_openh264);
    EXPECT_FALSE(std::filesystem::exists(dw::data_dir() + "/codec"));
    EXPECT_TRUE(codec.server().requests().empty());
}

TEST_F(CodecWindow, AReadyCodecIsNotOffered) {
    // With the library already in place the window skips the offer and goes straight to the
    // encoder check.
    codec.install_library();
    open();
    EXPECT_TRUE(window->_enc_worker);
    dwtest::wait_until([] { return false; }, 700);
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(window->_codec_thread);
    EXPECT_EQ(dw::MainWindow::_openh264_label(), "installed and on");
}

TEST_F(CodecWindow, NotNowLeavesTheCodecMissing) {
    open(QStringLiteral("Not Now"));
    EXPECT_FALSE(window->_enc_worker);  // the offer comes first
    ASSERT_TRUE(dwtest::wait_until([this] { return !seen.empty(); }, 3000));
    EXPECT_EQ(seen[0].title, "Video codec needed");
    EXPECT_EQ(seen[0].text, OFFER_TEXT);
    EXPECT_EQ(seen[0].icon, QMessageBox::Information);
    EXPECT_TRUE(seen[0].buttons.contains("Download from Cisco"));
    EXPECT_TRUE(seen[0].buttons.contains("Not Now"));
    // Awaited separately: the box is recorded before its button is clicked, and the status changes
    // only after the click.
    ASSERT_TRUE(dwtest::wait_until([this] { return window->status->text() == NOT_NOW_STATUS; }, 3000));
    EXPECT_FALSE(window->_enc_worker);
    EXPECT_FALSE(window->_codec_thread);
    EXPECT_TRUE(codec.server().requests().empty());
}

TEST_F(CodecWindow, DownloadInstallsAndReadsTheUnreadEntriesAgain) {
    open(QStringLiteral("Download from Cisco"));
    // The list is filled before the wait below lets the download finish, so the unread entries are
    // there to be picked up.
    fill_list(5, {1, 3});
    // Held as pointers to compare identity: an entry that was read again could have the same path
    // but be another object.
    const dw::FileItemPtr first = window->items[0], third = window->items[2], last = window->items[4];
    ASSERT_TRUE(
        dwtest::wait_until([this] { return window->status->text().startsWith("OpenH264 video codec"); }, 30000));
    EXPECT_EQ(window->status->text(),
              "OpenH264 video codec installed. OpenH264 Video Codec provided by Cisco Systems, Inc.");
    EXPECT_EQ(dw::openh264_state(), "ok");
    EXPECT_TRUE(window->_enc_worker);
    // The busy dialog may go a little later than the status text changes, so its end is awaited
    // too.
    ASSERT_TRUE(dwtest::wait_until([this] { return !window->findChild<QProgressDialog*>(); }, 3000));
    ASSERT_EQ(seen.size(), 1u);  // the offer only

    // Entries with a probe result keep their places; the others come back at the end,
    // the later one first.
    ASSERT_GE(window->items.size(), 3);
    EXPECT_EQ(window->items[0], first);
    EXPECT_EQ(window->items[1], third);
    EXPECT_EQ(window->items[2], last);
    // With clip0, clip2 and clip4 at indexes 0 to 2, the entries added again start at index 3.
    EXPECT_EQ(added_again(3), (QStringList{path_of(3), path_of(1)}));
}

TEST_F(CodecWindow, AFailedDownloadIsExplained) {
    dwtest::LoopbackServer::Route missing;
    missing.status = 404;
    missing.reason = "Not Found";
    // Replaces the normal answer before the window can ask for the file.
    codec.server().route(dwtest::CodecServer::PATH, missing);
    open(QStringLiteral("Download from Cisco"));
    // The first box is the offer, the second the warning about the failure.
    ASSERT_TRUE(dwtest::wait_until([this] { return seen.size() == 2; }, 30000));
    EXPECT_EQ(seen[1].title, "Video codec");
    EXPECT_EQ(seen[1].icon, QMessageBox::Warning);
    EXPECT_EQ(seen[1].text.toStdString(), "Could not download OpenH264 from Cisco (" + codec.url() +
                                              "): HTTP Error 404\n\nCheck the internet connection and try again "
                                              "(About > Download OpenH264).");
    EXPECT_EQ(window->status->text(), "OpenH264 was not downloaded - see the message.");
    EXPECT_FALSE(window->_enc_worker);
    EXPECT_EQ(dw::openh264_state(), "missing");
}

TEST_F(CodecWindow, OneDownloadAtATime) {
    dwtest::LoopbackServer::Route drip;
    // A slow answer keeps the first download running while the second call is made.
    drip.mode = dwtest::LoopbackServer::Route::drip;
    codec.server().route(dwtest::CodecServer::PATH, drip);
    open(QStringLiteral("Ok"));  // the codec was offered before; no box is answered with Download
    window->_download_openh264();
    const QPointer<dw::CodecThread> first = window->_codec_thread;
    ASSERT_TRUE(first);
    window->_download_openh264();
    EXPECT_EQ(window->_codec_thread, first);
    // One busy dialog: no cancel button, an endless bar.
    ASSERT_EQ(window->findChildren<QProgressDialog*>().size(), 1);
    auto* busy = window->findChild<QProgressDialog*>();
    EXPECT_TRUE(busy->isVisible());
    EXPECT_EQ(busy->labelText(), "Downloading OpenH264 from Cisco...");
    EXPECT_EQ(busy->windowTitle(), "Video codec");
    // With the minimum also at 0, Qt draws a bar without an end.
    EXPECT_EQ(busy->maximum(), 0);
    EXPECT_FALSE(busy->findChild<QPushButton*>());
    EXPECT_EQ(busy->windowModality(), Qt::WindowModal);
    // Ending the server ends the stalled download with an error.
    codec.stop();
    ASSERT_TRUE(dwtest::wait_until([this] { return window->status->text().startsWith("OpenH264 was not"); }, 30000));
}

TEST_F(CodecWindow, TheSwitchTurnsTheCodecOffAndOn) {
    codec.install_library();
    open();
    dwtest::wait_until([] { return false; }, 500);
    window->_toggle_openh264();
    EXPECT_TRUE(dw::openh264_disabled());
    EXPECT_EQ(window->status->text(), "OpenH264 turned off - videos can't be read or stamped until it is turned on.");
    EXPECT_EQ(dw::MainWindow::_openh264_label(), "turned off");

    fill_list(2, {0});
    const QPointer<dw::EncoderWorker> before = window->_enc_worker;
    // Lets the start-up encoder check end first, so the switch is not turned on while it still
    // runs.
    dwtest::wait_until([this] { return !window->_enc_worker || window->_enc_worker->isFinished(); }, 60000);
    window->_toggle_openh264();
    EXPECT_FALSE(dw::openh264_disabled());
    EXPECT_EQ(window->status->text(), "OpenH264 turned on.");
    EXPECT_TRUE(window->_enc_worker);
    // clip1 had a probe result and moves up to index 0; clip0 had an error and comes back behind
    // it.
    EXPECT_EQ(added_again(1), QStringList{path_of(0)});
    EXPECT_TRUE(seen.empty());

    // Off, the library deleted meanwhile, on again: the offer comes back.
    window->_toggle_openh264();
    // Deletes the file while the codec is off, so turning it on finds nothing to load.
    std::filesystem::remove(dw::_openh264_file());
    window->_toggle_openh264();
    ASSERT_TRUE(dwtest::wait_until([this] { return !seen.empty(); }, 3000));
    EXPECT_EQ(seen[0].title, "Video codec needed");
    EXPECT_EQ(window->status->text(), NOT_NOW_STATUS);
}

TEST_F(CodecWindow, NoPublishedBuildMeansAWarningAndNoButton) {
    codec.env.set("DATEWEAVE_OPENH264_SHA256_TEST", "");  // no digest: nothing could be checked
    open();
    ASSERT_TRUE(dwtest::wait_until([this] { return !seen.empty(); }, 3000));
    EXPECT_EQ(seen[0].title, "Video codec");
    EXPECT_EQ(seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(seen[0].text,
              "Cisco publishes no OpenH264 video codec for this processor, so Date Weave cannot write video on this "
              "computer.");
    EXPECT_EQ(dw::MainWindow::_openh264_label(), "not available for this processor");
    const dw::AboutFacts facts = dw::MainWindow::current_about_facts();
    EXPECT_TRUE(facts.needs_openh264);
    EXPECT_EQ(facts.openh264_state, "unsupported");
    EXPECT_FALSE(dw::MainWindow::make_about_box(window.get(), facts).codec_button);

    // Noted before the toggle, which must change nothing here: same status, no second box, no
    // download.
    const QString status = window->status->text();
    window->_toggle_openh264();
    dwtest::wait_until([] { return false; }, 200);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(window->status->text(), status);
    EXPECT_FALSE(window->_codec_thread);
    EXPECT_TRUE(codec.server().requests().empty());
}

TEST_F(CodecWindow, DisabledAtStartSaysSo) {
    // Set before open(), so the window meets the switch already off and reports it in the status
    // line without a box.
    dw::set_openh264_enabled(false);
    open();
    ASSERT_TRUE(dwtest::wait_until(
        [this] {
            return window->status->text() ==
                   "The OpenH264 video codec is turned off - turn it on in About to stamp videos.";
        },
        3000));
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(window->_enc_worker);
}

TEST_F(CodecWindow, LateResultsWhileClosingAreDropped) {
    codec.install_library();
    open();
    fill_list(2, {1});
    const QString status = window->status->text();
    // Set by hand to mimic a window on its way out; both kinds of result and the offer must then
    // leave the box list, status and items alone.
    window->_closing = true;
    window->_on_codec_done(QString());
    window->_on_codec_done(QStringLiteral("failed"));
    window->_offer_openh264();
    dwtest::wait_until([] { return false; }, 200);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(window->status->text(), status);
    EXPECT_EQ(window->items.size(), 2);
    // Put back so that TearDown deals with an ordinary window.
    window->_closing = false;
}

}  // namespace

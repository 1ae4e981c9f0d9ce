// The window's side of the compatibility report: scheduled once, a little after the
// encoder check found an encoder; put off while a batch runs; started detached.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <QSettings>
#include <QThread>

#include "app/window/main_window.h"
#include "engine/compat/compat.h"
#include "engine/compat/compat_detail.h"
#include "engine/platform/folders.h"
#include "tests/app/app_test_util.h"

namespace {

namespace compat = dw::dw_compat;

class CompatSchedule : public ::testing::Test {
protected:
    // `on`: a development run pointed at a loopback endpoint (none needs to listen:
    // the window never talks to it).
    void make_window(bool on) {
        if (on) env.set(std::string(compat::COMPAT_URL_TEST_ENV), "http://127.0.0.1:9/api/dw/check.php");
        dwtest::app();
        window = std::make_unique<dw::MainWindow>();
        // Before the encoder check's answer can arrive: count the timers instead.
        window->_compat_arm = [this](int ms) { arms.push_back(ms); };
    }
    void TearDown() override {
        compat::_override_child_command({});
        if (window) {
            dw::remove_tree(window->_pv_dir.toStdString());
            dwtest::settle(*window);
            window.reset();
        }
        env.restore();
    }
    std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    dwtest::ScratchSettings scratch;
    dwtest::EnvGuard env;
    dwtest::TempDir dir;
    std::unique_ptr<dw::MainWindow> window;
    std::vector<int> arms;
};

TEST_F(CompatSchedule, SwitchedOffTheWindowSchedulesNothing) {
    make_window(false);
    ASSERT_TRUE(dwtest::settle(*window));
    EXPECT_FALSE(window->_encoder_name.isEmpty()) << "the encoder check found no encoder";
    EXPECT_TRUE(arms.empty());
    EXPECT_FALSE(window->_schedule_compat_check());
    EXPECT_FALSE(window->_compat_scheduled);
    EXPECT_FALSE(window->_start_compat_check());
    EXPECT_TRUE(arms.empty());
    EXPECT_FALSE(std::filesystem::exists(std::string(std::getenv("LOCALAPPDATA")) + "/DateWeave/compat_check.json"));
}

TEST_F(CompatSchedule, TheEncoderResultSchedulesOnceAndTheChildRunsOnByItself) {
    make_window(true);
    ASSERT_TRUE(dwtest::settle(*window));
    ASSERT_FALSE(window->_encoder_name.isEmpty()) << "the encoder check found no encoder";
    EXPECT_EQ(arms, std::vector<int>{dw::MainWindow::COMPAT_DELAY_MS});
    EXPECT_TRUE(window->_compat_scheduled);
    EXPECT_EQ(window->_compat_waits, 0);
    EXPECT_FALSE(window->_schedule_compat_check());  // once per window
    EXPECT_EQ(arms.size(), 1u);

    // The child outlives the window that started it.
    const std::string out = dir / "child.txt";
    compat::_override_child_command(
        {"bash", "-c", "echo started >> \"$1\"; sleep 1; echo after >> \"$1\"", "bash", out});
    EXPECT_TRUE(window->_start_compat_check());
    EXPECT_TRUE(dwtest::wait_until([&] { return read(out) == "started\n"; }));
    dw::remove_tree(window->_pv_dir.toStdString());
    dwtest::settle(*window);
    window->close();
    window.reset();
    EXPECT_TRUE(dwtest::wait_until([&] { return read(out) == "started\nafter\n"; }, 5000)) << read(out);
}

TEST_F(CompatSchedule, TheUpdateCheckSettingGatesEveryAttempt) {
    make_window(true);
    window->settings->setValue("update/check_on_start", false);
    ASSERT_TRUE(dwtest::settle(*window));
    EXPECT_TRUE(arms.empty());
    EXPECT_FALSE(window->_compat_scheduled);

    window->settings->setValue("update/check_on_start", true);
    ASSERT_TRUE(window->_schedule_compat_check());
    // Turned off after scheduling: the attempt gives up without a retry.
    window->settings->setValue("update/check_on_start", false);
    const std::string out = dir / "child.txt";
    compat::_override_child_command({"bash", "-c", "echo started >> \"$1\"", "bash", out});
    EXPECT_FALSE(window->_start_compat_check());
    EXPECT_EQ(arms.size(), 1u);
    window->settings->setValue("update/check_on_start", true);
    // A closing window does nothing either; nor does one whose child cannot start.
    window->_closing = true;
    EXPECT_FALSE(window->_start_compat_check());
    window->_closing = false;
    compat::_override_child_command({dir / "no-such-program"});
    EXPECT_FALSE(window->_start_compat_check());
    EXPECT_EQ(arms.size(), 1u);
    QThread::msleep(200);
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(CompatSchedule, ABatchPutsTheChildOffAMinuteAtATimeThirtyTimes) {
    make_window(true);
    ASSERT_TRUE(dwtest::settle(*window));
    ASSERT_EQ(arms.size(), 1u);
    auto* batch = new dwtest::HeldBatch;
    batch->setParent(window.get());
    window->_worker = batch;
    batch->start();
    const std::string out = dir / "child.txt";
    compat::_override_child_command({"bash", "-c", "echo started >> \"$1\"", "bash", out});

    // Run the armed attempts one after another, as their timers would.
    std::vector<int> at;  // seconds after scheduling
    int now_ms = 0;
    for (std::size_t next = 0; next < arms.size(); ++next) {
        now_ms += arms[next];
        at.push_back(now_ms / 1000);
        EXPECT_FALSE(window->_start_compat_check());
    }
    ASSERT_EQ(at.size(), 31u);
    for (std::size_t i = 0; i < at.size(); ++i) EXPECT_EQ(at[i], 20 + 60 * int(i));
    EXPECT_EQ(at.back(), 1820);
    EXPECT_EQ(window->_compat_waits, 31);
    batch->release = true;
    batch->wait();
    // The batch is over: the next attempt (there is none armed) would start the child.
    EXPECT_TRUE(window->_start_compat_check());
    EXPECT_TRUE(dwtest::wait_until([&] { return read(out) == "started\n"; }));
}

}  // namespace

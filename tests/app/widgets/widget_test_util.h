// Helpers shared by the widget tests.
#pragma once

#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QObject>

#include "tests/app/app_test_util.h"

namespace dwtest {

// For checks that need an environment fixed before Qt or the C library first read it
// (TZ, LC_ALL): true inside a fresh copy of this test program that runs only the
// current test with `env` added. In the calling process it runs that copy, expects
// the test to pass there, and returns false.
inline bool rerun_with_env(std::map<std::string, std::string> env) {
    if (std::getenv("DW_RERUN_CHILD")) return true;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    env["DW_RERUN_CHILD"] = "1";
    env["DW_TEST_CHILD"] = "1";  // keeps the private folders of this process
    env["QT_QPA_PLATFORM"] = "offscreen";
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    const Run run = run_program({"/proc/self/exe", filter}, env, {}, 120);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.out << run.err;
    return false;
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QObject* target) { target->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
    int count = 0;
};

}  // namespace dwtest

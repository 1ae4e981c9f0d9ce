// The settings store: where it lives, that awkward values survive a restart, the
// reading rules of the updater's keys, and the keys the window reads and writes.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <QSettings>
#include <QVariant>

#include "app/shell/settings_store.h"
#include "app/window/main_window.h"
#include "engine/platform/folders.h"
#include "tests/app/app_test_util.h"

namespace {

namespace fs = std::filesystem;

// An unset variable reads as empty text, since a std::string cannot be built from a null pointer.
std::string env(const char* name) { return std::getenv(name) ? std::getenv(name) : ""; }
// Spelled out by hand instead of asked from the store, so a change of folder or file name in the
// program makes the tests fail. It relies on XDG_CONFIG_HOME, which the test main sets.
std::string native_file() { return env("XDG_CONFIG_HOME") + "/Quillbridge/Date Weave.conf"; }

// Text with every character INI files and JSON treat specially, and non-ASCII.
const QString AWKWARD = QStringLiteral("C:\\Users\\\"Zoë\", a;b=c, [x] #no ;comment\t日本 \U0001F600 end\\");

dw::StampSettings awkward_stamp() {
    dw::StampSettings st;
    st.out_dir = AWKWARD.toStdString();
    st.color = "#FF0000";
    st.interval = 2.5;
    return st;
}

const QByteArray BYTES("\x00\x01geometry=\"x\",;\\\n\xff", 16);

// Writing in a child matters because QSettings objects in one process share a cached copy of the
// file; a read here could otherwise succeed without the values having survived on disk.
TEST(AppSettings, HookFileKeepsAwkwardValuesAcrossAProcessRestart) {
    dwtest::ScratchSettings scratch;
    {
        auto store = dw::_qsettings();
        EXPECT_EQ(store->format(), QSettings::IniFormat);
        EXPECT_EQ(store->fileName().toStdString(), scratch.ini());
    }
    // Written by another process, which ends before this one reads.
    const int written = dwtest::in_child_process([] {
        auto store = dw::_qsettings();
        store->setValue("stamp", QString::fromStdString(awkward_stamp().to_json()));
        store->setValue("last_dir", AWKWARD);
        store->setValue("geometry", BYTES);
        store->setValue("update/highest_seen", "1.2.0");
        store->setValue("update/check_on_start", false);
        store->setValue("migrate/report_off_1114", true);
        // sync writes the file now and updates status(), so a failed write turns into exit code 1
        // on the next line.
        store->sync();
        return store->status() == QSettings::NoError ? 0 : 1;
    });
    ASSERT_EQ(written, 0);

    auto store = dw::_qsettings();
    EXPECT_EQ(dw::StampSettings::from_json(store->value("stamp", QString()).toString().toStdString()), awkward_stamp());
    EXPECT_EQ(store->value("last_dir", QString()).toString(), AWKWARD);
    EXPECT_EQ(store->value("geometry").toByteArray(), BYTES);
    EXPECT_EQ(dw::plain_version_value(store->value("update/highest_seen", QString())), "1.2.0");
    // The boolean comes back from the INI file as the text "false", which the reading rule has to
    // understand.
    EXPECT_FALSE(dw::check_on_start_value(store->value("update/check_on_start")));
    EXPECT_TRUE(store->value("migrate/report_off_1114", false).toBool());
    // The native store was never opened.
    EXPECT_FALSE(fs::exists(native_file()));
    // The place the native store falls back to when XDG_CONFIG_HOME is not set.
    EXPECT_FALSE(fs::exists(env("HOME") + "/.config/Quillbridge"));
}

// No ScratchSettings here: with the hook variable absent, _qsettings opens the native store. The
// file stays behind afterwards, so the test above would fail if it ran later in the same home.
TEST(AppSettings, NativeStoreIsTheIniFileInTheXdgConfigFolder) {
    auto store = dw::_qsettings();
    EXPECT_EQ(store->fileName().toStdString(), native_file());
    store->setValue("update/check_on_start", "off");
    store->setValue("last_dir", AWKWARD);
    // The file is read as plain text next, so the values must have reached the disk.
    store->sync();
    const std::string text = dwtest::file_text(native_file());
    // The layout the compatibility child reads without the store.
    EXPECT_NE(text.find("[update]\ncheck_on_start=off\n"), std::string::npos) << text;
    EXPECT_EQ(dw::_qsettings()->value("last_dir").toString(), AWKWARD);
}

// Runs in two roles: the parent starts this same test again without XDG_CONFIG_HOME, and the
// child, known by DW_TEST_CHILD, makes the actual check. The test main leaves the child's HOME as
// the parent set it.
TEST(AppSettings, WithoutXdgConfigHomeTheStoreIsUnderHomeConfig) {
    // Qt reads the configuration folder once per process, so the check runs in a
    // fresh run of this test alone.
    if (std::getenv("DW_TEST_CHILD")) {
        EXPECT_EQ(dw::_qsettings()->fileName().toStdString(), env("HOME") + "/.config/Quillbridge/Date Weave.conf");
        return;
    }
    const auto run = dwtest::run_program(
        {"/proc/self/exe", "--gtest_filter=AppSettings.WithoutXdgConfigHomeTheStoreIsUnderHomeConfig"},
        {{"DW_TEST_CHILD", "1"}}, {"XDG_CONFIG_HOME"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // A filter that matches nothing also exits with 0, so the status alone would not notice that
    // the test had been renamed.
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
}

TEST(AppSettings, ReleasedProgramIgnoresTheHook) {
    dwtest::ScratchSettings scratch;
    // The hook variable is already set and is inherited by the child. Whatever mark_released
    // changes ends with that process and cannot reach later tests.
    const int rc = dwtest::in_child_process([] {
        dw::mark_released();
        return dw::_qsettings()->fileName().toStdString() == native_file() ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
}

// Text is compared without regard to case or surrounding spaces, and only "off", "false", "no" and
// "0" switch the check off. Anything else leaves it on, including "offline", empty text, a list
// and a missing key. Each case is read twice, first with its original type and then through a
// newly opened store.
TEST(AppSettings, CheckOnStartReadingRule) {
    dwtest::ScratchSettings scratch;
    const struct {
        // An invalid QVariant stands for a key that is not stored.
        QVariant stored;
        bool on;
    } cases[] = {
        {QVariant(), true},
        {QString(" OFF "), false},
        {QString("false"), false},
        {QString("No"), false},
        {QString("0"), false},
        {QString("yes"), true},
        {QString("1"), true},
        {QString("offline"), true},
        {QString(""), true},
        {0, false},
        {2, true},
        {false, false},
        {true, true},
        {QStringList{"no", "x"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        {
            auto store = dw::_qsettings();
            // Removes the key left by the previous case; otherwise a case that stores nothing
            // would read the old value.
            store->clear();
            if (c.stored.isValid()) store->setValue("update/check_on_start", c.stored);
            EXPECT_EQ(dw::check_on_start_value(store->value("update/check_on_start")), c.on);
            store->sync();
        }
        // After a restart the INI file gives every value back as text.
        EXPECT_EQ(dw::check_on_start_value(dw::_qsettings()->value("update/check_on_start")), c.on);
    }
}

TEST(AppSettings, CheckOnStartSetFromOutsideTheProgram) {
    dwtest::ScratchSettings scratch;
    for (const auto& [line, on] : std::vector<std::pair<std::string, bool>>{{"check_on_start=false", false},
                                                                            {"check_on_start=OFF", false},
                                                                            {"check_on_start=\" no \"", false},
                                                                            {"check_on_start=true", true},
                                                                            {"", true}}) {
        // Opening truncates the file, and the temporary stream closes at the end of the statement,
        // so the store below sees just this case. The quotes around " no " matter: an INI value
        // without them loses its outer spaces before the program sees it.
        std::ofstream(scratch.ini()) << "[update]\n" << line << "\n";
        SCOPED_TRACE(line);
        EXPECT_EQ(dw::check_on_start_value(dw::_qsettings()->value("update/check_on_start")), on);
    }
}

TEST(AppSettings, HighestSeenReadsOnlyPlainVersions) {
    const struct {
        QVariant stored;
        QString read;
    } cases[] = {
        {QString("1.2.0"), "1.2.0"},
        {QString("7"), "7"},
        {QString("1.2.3.4"), "1.2.3.4"},
        {QString("123456.0"), "123456.0"},
        {QString("1.2.3.4.5"), ""},
        {QString("1234567"), ""},
        {QString("1.2.0-rc1"), ""},
        {QString("v1.2"), ""},
        {QString(" 1.2"), ""},
        {QString("1..2"), ""},
        {QString("1.2."), ""},
        {QString("\u0661.\u0662"), ""},
        {QString(""), ""},
        {QVariant(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        // A missing key is passed as an empty QString, just as value() with a QString() default
        // would return it.
        EXPECT_EQ(dw::plain_version_value(c.stored.isValid() ? c.stored : QVariant(QString())), c.read);
    }
}

// ---- the keys the window reads and writes -------------------------------------

class AppSettingsWindow : public ::testing::Test {
protected:
    // The application object must exist before any widget. The scratch member is built before
    // SetUp runs, so the settings variable already points at the private file when a window opens
    // its store.
    void SetUp() override { dwtest::app(); }
    // Opens the file directly instead of through _qsettings, so the checks do not depend on how
    // the program picks its store.
    std::unique_ptr<QSettings> reopen() {
        return std::make_unique<QSettings>(QString::fromStdString(scratch.ini()), QSettings::IniFormat);
    }
    dwtest::ScratchSettings scratch;
};

TEST_F(AppSettingsWindow, FirstStartStoresTheDefaultsOnceAndOpensAt1360x860) {
    {
        dw::MainWindow window;
        EXPECT_EQ(window.st, dw::StampSettings{});
        EXPECT_EQ(window.size(), QSize(1360, 860));
        EXPECT_TRUE(window.startup_check_enabled());
        EXPECT_EQ(window._highest_seen(), "1.2.0");  // raised to the running version at start
        // This window is destroyed without close(), so the test removes its _pv_dir itself.
        dw::remove_tree(window._pv_dir.toStdString());
    }
    auto store = reopen();
    EXPECT_EQ(store->value("stamp").toString().toStdString(), dw::StampSettings{}.to_json());
    EXPECT_TRUE(store->value("migrate/report_off_1114").toBool());
    // Geometry is stored when a window closes, and this one never was.
    EXPECT_FALSE(store->contains("geometry"));
}

// A stored stamp with the report on loses it at the first start without the marker; with the
// marker present, the user's choice stays. Either way the marker is there afterwards, so it
// happens once.
TEST_F(AppSettingsWindow, ReportIsTurnedOffOncePerUser) {
    dw::StampSettings with_report;
    with_report.report = true;
    // A second stored field, to show that turning the report off leaves the rest of the stamp
    // alone.
    with_report.position = "tr";
    const struct {
        bool marker;
        bool report_after;
    } cases[] = {{false, false}, {true, true}};
    for (const auto& c : cases) {
        {
            auto store = reopen();
            store->clear();
            store->setValue("stamp", QString::fromStdString(with_report.to_json()));
            if (c.marker) store->setValue("migrate/report_off_1114", true);
        }
        dw::MainWindow window;
        dw::remove_tree(window._pv_dir.toStdString());
        EXPECT_EQ(window.st.report, c.report_after);
        EXPECT_EQ(window.st.position, "tr");
        window.settings->sync();
        auto store = reopen();
        EXPECT_EQ(dw::StampSettings::from_json(store->value("stamp").toString().toStdString()).report, c.report_after);
        EXPECT_TRUE(store->value("migrate/report_off_1114").toBool());
    }
}

TEST_F(AppSettingsWindow, UnreadableStampGivesTheDefaults) {
    // The temporary store is destroyed at the end of the statement, which writes the file before
    // the window reads it.
    reopen()->setValue("stamp", "{not json");
    dw::MainWindow window;
    dw::remove_tree(window._pv_dir.toStdString());
    EXPECT_EQ(window.st, dw::StampSettings{});
}

TEST_F(AppSettingsWindow, StampAndGeometrySavedAtCloseComeBackInTheNextWindow) {
    QByteArray geometry;
    {
        dw::MainWindow window;
        window._apply_settings(awkward_stamp());  // what the settings panel holds at close
        // Differs from the 1360x860 of a first start, so a window that ignored the stored geometry
        // would fail the last check.
        window.resize(1300, 700);
        window.show();
        ASSERT_TRUE(window.close());
        // Taken after close() and before the window goes, to compare with the bytes that closing
        // stored.
        geometry = window.saveGeometry();
    }
    auto store = reopen();
    EXPECT_EQ(store->value("geometry").toByteArray(), geometry);
    // Never shown: the stamp and the size must both be restored by the constructor.
    dw::MainWindow next;
    dw::remove_tree(next._pv_dir.toStdString());
    EXPECT_EQ(next.st, awkward_stamp());
    EXPECT_EQ(next.size(), QSize(1300, 700));
}

}  // namespace

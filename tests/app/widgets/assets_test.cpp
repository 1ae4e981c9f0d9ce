// The program's own pictures: where they are looked up, what they hold, and that the
// application and the main window carry the icon.
#include <gtest/gtest.h>

#include <QDir>
#include <QIcon>
#include <QImage>
#include <QImageReader>

#include "app/shell/assets.h"
#include "app/shell/startup.h"
#include "app/window/main_window.h"
#include "engine/platform/folders.h"
#include "tests/app/widgets/widget_test_util.h"

namespace {

TEST(Assets, PathIsInTheProgramsAssetsFolderWhetherOrNotItExists) {
    for (const char* name : {"app.ico", "app.png", "no-such-file.bin"}) {
        const QString path = dw::asset(name);
        EXPECT_TRUE(path.endsWith(QStringLiteral("/assets/") + name)) << path.toStdString();
        EXPECT_TRUE(QDir::isAbsolutePath(path)) << path.toStdString();
    }
}

TEST(Assets, PictureIsSquareAndIconHoldsTheSizesDesktopsAsk) {
    dwtest::app();
    const QImage png(dw::asset("app.png"));
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.width(), png.height());
    EXPECT_GE(png.width(), 256);
    EXPECT_TRUE(png.hasAlphaChannel());
    EXPECT_EQ(png.pixelColor(0, 0).alpha(), 0);  // rounded corners on transparency

    QImageReader ico(dw::asset("app.ico"));
    ASSERT_EQ(ico.format(), "ico");
    QList<int> sides;
    QImage frame;
    while (ico.read(&frame)) {
        EXPECT_EQ(frame.width(), frame.height());
        sides << frame.width();
        if (!ico.jumpToNextImage()) break;
    }
    EXPECT_EQ(sides, (QList<int>{16, 24, 32, 48, 64, 128, 256}));
}

TEST(Assets, ApplicationAndMainWindowCarryTheIcon) {
    if (!dwtest::rerun_with_env({})) return;  // a process whose application object is the program's
    dwtest::ScratchSettings settings;
    int argc = 1;
    char name[] = "dateweave";
    char* argv[] = {name, nullptr};
    auto app = dw::make_application(argc, argv);
    const QIcon app_icon = QApplication::windowIcon();
    ASSERT_FALSE(app_icon.isNull());
    EXPECT_TRUE(app_icon.availableSizes().contains(QSize(256, 256)));
    EXPECT_TRUE(app_icon.availableSizes().contains(QSize(16, 16)));

    dw::MainWindow window;
    // The window's start-up checks run on threads of their own; they end before it goes.
    ASSERT_TRUE(dwtest::settle(window));
    EXPECT_TRUE(window.windowIcon().availableSizes().contains(QSize(32, 32)));
    EXPECT_EQ(window.windowIcon().pixmap(48).toImage(), app_icon.pixmap(48).toImage());
    dw::remove_tree(window._pv_dir.toStdString());
}

}  // namespace

// The window's title, the caption stand-ins, the menu bar and the About box.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

#include "app/window/main_window.h"
#include "app/window/title_bar.h"
#include "engine/platform/folders.h"
#include "tests/app/app_test_util.h"

namespace {

class AppWindow : public ::testing::Test {
protected:
    void SetUp() override {
        dwtest::app();
        window = std::make_unique<dw::MainWindow>();
    }
    void TearDown() override {
        dw::remove_tree(window->_pv_dir.toStdString());
        window.reset();
    }
    dwtest::ScratchSettings scratch;
    std::unique_ptr<dw::MainWindow> window;
};

TEST_F(AppWindow, TitleCarriesNamePublisherAndTagline) {
    EXPECT_EQ(dw::window_title(),
              "Date Weave by Quillbridge  -  Burn/Add running Date & Time details into your videos and photos");
    EXPECT_EQ(window->windowTitle(), dw::window_title());
}

TEST(AppTitle, ColorrefIsBlueGreenRed) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"#16294a", 0x4A2916},  {"#ffffff", 0xFFFFFF}, {"#ff0000", 0x0000FF},
        {"##ffffff", 0xFFFFFF}, {"16294a", 0x4A2916},  {"#0000FF", 0xFF0000},
    };
    for (const auto& [color, value] : cases) EXPECT_EQ(dw::colorref(color), value) << color;
}

TEST_F(AppWindow, CaptionStandInsReportNotAppliedAndStyleOnlyAtFirstShow) {
    EXPECT_FALSE(dw::style_title_bar(0));
    EXPECT_FALSE(dw::set_app_user_model_id(dw::APP_USER_MODEL_ID));
    EXPECT_FALSE(window->_title_styled);
    window->show();
    EXPECT_TRUE(window->_title_styled);
    EXPECT_FALSE(dw::style_title_bar(quintptr(window->winId())));
    window->hide();
    window->show();
    EXPECT_TRUE(window->isVisible());
}

TEST_F(AppWindow, MenuBarHoldsTwoPlainActionsInOrder) {
    const QList<QAction*> actions = window->menuBar()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0], window->act_check);
    EXPECT_EQ(actions[0]->text(), "Check for &Updates");
    EXPECT_EQ(actions[1]->text(), "&About");
    for (QAction* a : actions) EXPECT_EQ(a->menu(), nullptr);
}

// ---- About box ------------------------------------------------------------------

struct Link {
    QString text, href;
};

// The box's text as a reader sees it: plain text and links, after the rich-text parser.
struct Rendered {
    QString plain;
    std::vector<Link> links;
};
Rendered render(const QString& html) {
    QTextDocument doc;
    doc.setHtml(html);
    Rendered r{doc.toPlainText(), {}};
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (!f.charFormat().isAnchor()) continue;
            if (!r.links.empty() && r.links.back().href == f.charFormat().anchorHref())
                r.links.back().text += f.text();
            else
                r.links.push_back({f.text(), f.charFormat().anchorHref()});
        }
    return r;
}

dw::AboutFacts plain_facts() {
    dw::AboutFacts f;
    f.ffmpeg_version = "ffmpeg version 5.1.9-0+deb12u1";
    f.zone_name = "Europe/Berlin (TZ)";
    f.licenses_dir = "/opt/dateweave/licenses";
    return f;
}

TEST_F(AppWindow, AboutBoxEscapesEveryValueItShows) {
    dwtest::TempDir scratch_dir;
    const QString odd_dir = QString::fromStdString(scratch_dir / "it's <b>bold</b> & \"quoted\"");
    std::filesystem::create_directories(odd_dir.toStdString());
    dw::AboutFacts f;
    f.ffmpeg_version = "ffmpeg version <b>6</b> & <a href='x'>co</a>";
    f.zone_name = "Evil/<i>Zone</i>' onclick='x";
    f.needs_openh264 = true;
    f.openh264_state = "<script>";
    f.licenses_dir = odd_dir;
    auto about = dw::MainWindow::make_about_box(window.get(), f);
    const Rendered r = render(about.box->text());
    EXPECT_TRUE(r.plain.contains("ffmpeg version <b>6</b> & <a href='x'>co</a>")) << r.plain.toStdString();
    EXPECT_TRUE(r.plain.contains("Time zone: Evil/<i>Zone</i>' onclick='x"));
    EXPECT_TRUE(r.plain.contains("OpenH264 2.7.0: ?"));
    ASSERT_EQ(r.links.size(), 2u);
    EXPECT_EQ(r.links[0].text, "quillbridge.example");
    EXPECT_EQ(r.links[0].href, "https://quillbridge.example/dateweave");
    EXPECT_EQ(r.links[1].text, "third-party licenses");
    EXPECT_EQ(QUrl(r.links[1].href).toLocalFile(), odd_dir);
}

TEST_F(AppWindow, AboutBoxWithTheCodecSwitchOff) {
    dw::AboutFacts f = plain_facts();
    auto about = dw::MainWindow::make_about_box(window.get(), f);
    const QString text = about.box->text();
    EXPECT_EQ(about.box->windowTitle(), "About Date Weave");
    EXPECT_EQ(about.box->textFormat(), Qt::RichText);
    EXPECT_FALSE(text.contains("OpenH264"));
    EXPECT_TRUE(
        text.contains("ffmpeg version 5.1.9-0+deb12u1<br>Time zone: Europe/Berlin (TZ)<br><br>Publisher: <b>"
                      "Quillbridge</b>"));
    EXPECT_TRUE(render(text).plain.startsWith("Date Weave\nVersion 1.2.0\n\nBurns a running date & time stamp"));
    EXPECT_EQ(about.codec_button, nullptr);
    about.box->show();  // the box adds its own OK button when none was given
    ASSERT_EQ(about.box->buttons().size(), 1);
    EXPECT_EQ(about.box->standardButton(about.box->buttons()[0]), QMessageBox::Ok);
    auto* label = about.box->findChild<QLabel*>("qt_msgbox_label");
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->openExternalLinks());
    EXPECT_EQ(label->textInteractionFlags(), Qt::TextBrowserInteraction);

    f.ffmpeg_version.clear();
    EXPECT_TRUE(dw::MainWindow::make_about_box(window.get(), f)
                    .box->text()
                    .contains("FFmpeg: still checking...<br>Time zone:"));
}

TEST_F(AppWindow, AboutBoxCodecButtonFollowsTheState) {
    const struct {
        const char* state;
        const char* button;  // nullptr: only Ok
        const char* words;
    } cases[] = {
        {"ok", "Turn OpenH264 Off", "installed and on"},
        {"disabled", "Turn OpenH264 On", "turned off"},
        {"missing", "Download OpenH264", "not downloaded yet"},
        {"unsupported", nullptr, "not available for this processor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        dw::AboutFacts f = plain_facts();
        f.needs_openh264 = true;
        f.openh264_state = c.state;
        auto about = dw::MainWindow::make_about_box(window.get(), f);
        EXPECT_TRUE(about.box->text().contains(
            QString("OpenH264 Video Codec provided by Cisco Systems, Inc.<br><span style='color:#6b7686;"
                    "font-size:11px;'>OpenH264 2.7.0: %1</span><br><br>")
                .arg(c.words)));
        QStringList buttons;
        for (QAbstractButton* b : about.box->buttons()) buttons << b->text();
        if (c.button) {
            ASSERT_NE(about.codec_button, nullptr);
            EXPECT_EQ(about.codec_button->text(), c.button);
            EXPECT_EQ(about.box->buttonRole(about.codec_button), QMessageBox::ActionRole);
            EXPECT_EQ(buttons.size(), 2);
        } else {
            EXPECT_EQ(about.codec_button, nullptr);
            EXPECT_EQ(buttons.size(), 1);
        }
        EXPECT_NE(about.box->button(QMessageBox::Ok), nullptr);
    }
}

TEST_F(AppWindow, AboutRunsModallyOverTheWindowWithTheEnginesFacts) {
    QString title, text;
    QWidget* parent = nullptr;
    dwtest::BoxWatcher watcher([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        parent = box->parentWidget();
        dwtest::click_later(box, QMessageBox::Ok);
    });
    window->show();
    window->_about();  // returns once the box is closed
    EXPECT_EQ(watcher.seen(), 1);
    EXPECT_EQ(title, "About Date Weave");
    EXPECT_EQ(parent, window.get());
    const dw::AboutFacts facts = dw::MainWindow::current_about_facts();
    EXPECT_TRUE(text.contains(dw::html_escaped(facts.zone_name)));
    EXPECT_FALSE(facts.needs_openh264);
}

TEST(AppAbout, LicencesFolderOrTheProgramFolder) {
    dwtest::TempDir program;
    const QString base = QString::fromStdString(program.path());
    EXPECT_EQ(dw::licenses_dir_in(base), base);
    std::ofstream(program / "licenses") << "not a folder";
    EXPECT_EQ(dw::licenses_dir_in(base), base);
    std::filesystem::remove(program / "licenses");
    std::filesystem::create_directory(program / "licenses");
    EXPECT_EQ(dw::licenses_dir_in(base), base + "/licenses");
}

}  // namespace

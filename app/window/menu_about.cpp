// The menu bar (two plain actions) and the About box.
#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>

#include <cstdio>
#include <exception>

#include "app/shell/assets.h"
#include "app/shell/qt_text.h"
#include "app/window/main_window.h"
#include "app/window/theme.h"
#include "engine/base/constants.h"
#include "engine/ffmpeg/openh264.h"
#include "engine/ffmpeg/tools.h"
#include "engine/platform/folders.h"
#include "engine/time/localtime.h"

namespace dw {

namespace {

// Connects the two menu actions and builds the About box in separate stages. _about collects the
// current values into an AboutFacts, make_about_box turns them into rich text and buttons, and
// _about then runs the box and acts on the button clicked. Because the building stage takes its
// changing values from the facts, a box for a given state can be made without that state being
// real. Plain values pass through html_escaped before they join the markup.
QString esc(std::string_view text) { return html_escaped(utf8(text)); }

// The publisher's web domain, shown as the link text.
QString org_domain() { return QUrl(utf8(APP_ORG_URL)).host(); }

}  // namespace

// toHtmlEscaped handles the angle brackets, the ampersand and the double quote; the single quote
// is added here. It must come second, or the ampersand of its own escape would be escaped again.
// "Tom's & Co" becomes "Tom&#39;s &amp; Co".
QString html_escaped(const QString& text) {
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;"));
}

// Falls back to the program folder when there is no "licenses" folder in it, so the link in the
// About box still has a folder to open.
QString licenses_dir_in(const QString& program_dir) {
    const QString licenses = QDir(program_dir).filePath(QStringLiteral("licenses"));
    return QFileInfo(licenses).isDir() ? licenses : program_dir;
}

QString MainWindow::_licenses_dir() { return licenses_dir_in(QString::fromStdString(app_dir())); }

void MainWindow::_build_menu() {
    QMenuBar* bar = menuBar();
    act_check = new QAction(QStringLiteral("Check for &Updates"), this);
    // Passing false makes this a menu check, which also reports "up to date" and connection errors
    // in a box.
    connect(act_check, &QAction::triggered, this, [this](bool) { check_for_updates(false); });
    auto* act_about = new QAction(QStringLiteral("&About"), this);
    connect(act_about, &QAction::triggered, this, [this](bool) {
        // An exception must not leave a slot and pass through Qt's event loop, so a failure costs
        // only the About box and a line on stderr.
        try {
            _about();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "About box: %s\n", e.what());
        }
    });
    bar->addAction(act_check);
    bar->addAction(act_about);
}

AboutFacts MainWindow::current_about_facts() {
    AboutFacts facts;
    facts.ffmpeg_version = QString::fromStdString(ffmpeg_version_cached());
    facts.zone_name = QString::fromStdString(local_zone_name());
    facts.needs_openh264 = needs_openh264();
    // The state is asked for only where OpenH264 is needed. Elsewhere it stays empty, and
    // make_about_box doesn't read it.
    if (facts.needs_openh264) facts.openh264_state = QString::fromStdString(openh264_state());
    facts.licenses_dir = _licenses_dir();
    return facts;
}

AboutBox MainWindow::make_about_box(QWidget* parent, const AboutFacts& facts) {
    AboutBox about;
    about.box = std::make_unique<QMessageBox>(parent);
    QMessageBox& box = *about.box;
    box.setWindowTitle(QStringLiteral("About ") + utf8(APP_NAME));

    const QPixmap picture(asset("app.png"));
    // Without a readable picture the box simply has no icon. Otherwise it is scaled to 84 pixels
    // wide and keeps its proportions.
    if (!picture.isNull()) box.setIconPixmap(picture.scaledToWidth(84, Qt::SmoothTransformation));

    // Every value is escaped: the FFmpeg line and the zone name come from outside
    // (the zone can come from TZ), and the program folder's path may hold any
    // character. Links are double-quoted: Qt's rich text reads a single-quoted
    // attribute literally, without resolving the escapes, so there a "'" or "&" in
    // the path would break the link.
    QString text = QStringLiteral("<b style='font-size:15px;color:") + utf8(NAVY) + QStringLiteral(";'>") +
                   esc(APP_NAME) + QStringLiteral("</b><br><span style='color:") + utf8(SLATE) +
                   QStringLiteral(";'>Version ") + esc(APP_VERSION);
    text += QStringLiteral(
        "</span><br><br>Burns a running date &amp; time stamp into a <b>copy</b> of a video.<br>"
        "Everything happens on this computer - nothing is uploaded.<br>The original file is never changed.<br><br>");
    text += facts.ffmpeg_version.isEmpty() ? QStringLiteral("FFmpeg: still checking...")
                                           : html_escaped(facts.ffmpeg_version);
    text += QStringLiteral("<br>Time zone: ") + html_escaped(facts.zone_name);
    text += QStringLiteral("<br><br>Publisher: <b>") + esc(APP_ORG) + QStringLiteral("</b><br><a href=\"") +
            esc(APP_ORG_URL) + QStringLiteral("\" style='color:") + utf8(NAVY) + QStringLiteral(";'>") +
            html_escaped(org_domain()) + QStringLiteral("</a><br><br>");
    if (facts.needs_openh264)
        text += esc(OPENH264_NOTICE) + QStringLiteral("<br><span style='color:#6b7686;font-size:11px;'>OpenH264 ") +
                esc(OPENH264_VERSION) + QStringLiteral(": ") + html_escaped(openh264_words(facts.openh264_state)) +
                QStringLiteral("</span><br><br>");
    const QString licenses_url = QUrl::fromLocalFile(facts.licenses_dir).toString();
    text += QStringLiteral(
                "<span style='color:#6b7686;font-size:11px;'>Uses Qt and FFmpeg under the GNU LGPL - "
                "<a href=\"") +
            html_escaped(licenses_url) + QStringLiteral("\" style='color:#6b7686;'>third-party licenses</a>.</span>");

    box.setTextFormat(Qt::RichText);
    box.setText(text);
    box.setTextInteractionFlags(Qt::TextBrowserInteraction);
    // The box has no setting of its own for opening links, so its text label is looked up by Qt's
    // internal object name. If that name is not found, the box still works but its links are not
    // opened externally.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) label->setOpenExternalLinks(true);

    if (facts.needs_openh264) {
        QString button;
        // The button's label follows the state. For a state other than these three the label stays
        // empty and no codec button is added.
        if (facts.openh264_state == QLatin1String("ok"))
            button = QStringLiteral("Turn OpenH264 Off");
        else if (facts.openh264_state == QLatin1String("disabled"))
            button = QStringLiteral("Turn OpenH264 On");
        else if (facts.openh264_state == QLatin1String("missing"))
            button = QStringLiteral("Download OpenH264");
        if (!button.isEmpty()) about.codec_button = box.addButton(button, QMessageBox::ActionRole);
        // A message box adds an OK button by itself only when it has no buttons, so OK has to be
        // added here beside the codec button.
        box.addButton(QMessageBox::Ok);
    }
    return about;
}

void MainWindow::_about() {
    AboutBox about = make_about_box(this, current_about_facts());
    about.box->exec();
    // The click must be read before reset(), which destroys the box together with its buttons. The
    // toggle runs last, when the About box is gone, and serves all three labels: off, on and
    // download.
    const bool toggle = about.codec_button && about.box->clickedButton() == about.codec_button;
    about.box.reset();
    if (toggle) _toggle_openh264();
}

}  // namespace dw

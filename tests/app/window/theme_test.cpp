// The light theme: the style sheets parse, and combo boxes and menus created at any
// time get the shared Fusion style exactly once.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

#include "app/window/theme.h"
#include "tests/app/app_test_util.h"

namespace {

QStringList warnings;
void collect_warnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // Only the style-sheet parser's complaints; the test platform has its own notes.
    if (type != QtDebugMsg && type != QtInfoMsg && text.contains("style", Qt::CaseInsensitive)) warnings << text;
}

TEST(AppTheme, StyleSheetsHaveTheirRulesAndParseCleanly) {
    EXPECT_EQ(dw::QSS.count('}'), 49);
    EXPECT_EQ(dw::MENU_QSS.count('}'), 5);
    EXPECT_TRUE(dw::QSS.contains("QLabel#cardTitle { color: #16294a; font-size: 13.5px; font-weight: 700; }"));
    EXPECT_TRUE(dw::QSS.contains("QPushButton#primary:hover { background: #d8b866; }"));
    EXPECT_TRUE(dw::MENU_QSS.contains("QMenu::item { padding: 4px 22px 4px 10px; }"));
    // Rule order decides between rules of the same weight: the first and the last.
    EXPECT_TRUE(dw::QSS.startsWith("* { font-family: 'Segoe UI'; font-size: 13px; }\n"));
    EXPECT_TRUE(dw::QSS.endsWith("QFrame#footer { background: #ffffff; border-top: 1px solid #e1e6ee; }"));

    QApplication* app = dwtest::app();
    warnings.clear();
    const auto previous = qInstallMessageHandler(collect_warnings);
    app->setStyleSheet(dw::QSS);
    QMainWindow window;
    auto* central = new QWidget;
    auto* column = new QVBoxLayout(central);
    for (QWidget* w :
         std::initializer_list<QWidget*>{new QComboBox, new QLineEdit, new QPushButton("b"), new QListWidget,
                                         new QProgressBar, new QSlider(Qt::Horizontal), new QLabel("l")})
        column->addWidget(w);
    window.setCentralWidget(central);
    window.menuBar()->addMenu("m")->addAction("a");
    QMenu menu;
    menu.setStyleSheet(dw::MENU_QSS);
    menu.addAction("x");
    window.show();
    menu.ensurePolished();
    dwtest::wait_until([] { return false; }, 50);
    qInstallMessageHandler(previous);
    app->setStyleSheet(QString());
    EXPECT_EQ(warnings, QStringList{});
}

TEST(AppTheme, FilterSwitchesEveryLaterComboBoxAndMenuOnce) {
    QApplication* app = dwtest::app();
    if (dw::COMBO_STYLE) GTEST_SKIP() << "needs a process of its own";
    // Before the theme is applied the filter does nothing.
    dw::ComboPopupFix early;
    app->installEventFilter(&early);
    QComboBox before;
    before.ensurePolished();
    EXPECT_FALSE(before.property("_dwFusion").isValid());
    app->removeEventFilter(&early);

    QPalette dark;
    dark.setColor(QPalette::Window, QColor("#202020"));
    dark.setColor(QPalette::WindowText, QColor("#f0f0f0"));
    QApplication::setPalette(dark);
    dw::apply_light_theme(*app);
    ASSERT_TRUE(dw::COMBO_STYLE);
    // A dark desktop palette does not survive: the window stays light.
    EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 200);
    EXPECT_LT(QApplication::palette().color(QPalette::WindowText).lightness(), 80);

    QDialog dialog;
    auto* in_dialog = new QComboBox(&dialog);
    QComboBox combo;
    QMenu menu;
    QMenu context(&dialog);
    for (QComboBox* c : {in_dialog, &combo}) {
        c->ensurePolished();
        EXPECT_TRUE(c->property("_dwFusion").toBool());
        EXPECT_EQ(c->style(), dw::COMBO_STYLE.data());
    }
    // A menu's own sheet puts a sheet style in front of the Fusion style it was given.
    for (QMenu* m : {&menu, &context}) {
        m->ensurePolished();
        EXPECT_TRUE(m->property("_dwFusion").toBool());
        EXPECT_FALSE(m->testAttribute(Qt::WA_TranslucentBackground));
        EXPECT_TRUE(m->testAttribute(Qt::WA_StyledBackground));
        EXPECT_EQ(m->styleSheet(), dw::MENU_QSS);
    }
    // A style-sheet change re-polishes under a proxy style; the filter must not
    // switch again (it would re-polish without end).
    combo.setStyleSheet("QComboBox { color: red; }");
    combo.ensurePolished();
    EXPECT_TRUE(combo.property("_dwFusion").toBool());
    QLabel label;
    label.ensurePolished();
    EXPECT_FALSE(label.property("_dwFusion").isValid());
    EXPECT_NE(label.style(), dw::COMBO_STYLE.data());
}

TEST(AppTheme, FilterNeverConsumesAnEvent) {
    QApplication* app = dwtest::app();
    if (!dw::COMBO_STYLE) dw::apply_light_theme(*app);
    dw::ComboPopupFix fix;
    QComboBox combo;
    QLabel label;
    QEvent polish(QEvent::Polish), show(QEvent::Show);
    EXPECT_FALSE(fix.eventFilter(&combo, &polish));  // acts, and still passes the event on
    EXPECT_TRUE(combo.property("_dwFusion").toBool());
    EXPECT_FALSE(fix.eventFilter(&combo, &polish));
    EXPECT_FALSE(fix.eventFilter(&label, &polish));
    EXPECT_FALSE(fix.eventFilter(&label, &show));
    EXPECT_FALSE(fix.eventFilter(app, &polish));
    EXPECT_FALSE(label.property("_dwFusion").isValid());
}

}  // namespace

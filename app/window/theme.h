// The light look of the program: colour constants, the application style sheet, and
// the event filter that gives combo boxes and menus a solid Fusion pop-up.
//
// The window is designed light. A dark desktop theme would otherwise draw drop-down
// lists, menus and dialogs dark with dark text, so the look is pinned here.
#pragma once

#include <string_view>

#include <QObject>
#include <QPointer>
#include <QString>

class QApplication;
class QEvent;
class QStyle;

namespace dw {

inline constexpr std::string_view NAVY = "#16294a";
inline constexpr std::string_view GOLD = "#c8a24c";
inline constexpr std::string_view GOLD2 = "#d8b866";
inline constexpr std::string_view SLATE = "#4a576b";

// The application style sheet (49 rules, later rules win) and the sheet of menus
// switched to Fusion (5 rules).
extern const QString QSS;
extern const QString MENU_QSS;

// The one Fusion style shared by every switched combo box and menu; null until
// apply_light_theme has run, and again once the application object is gone.
extern QPointer<QStyle> COMBO_STYLE;

// Switches each combo box and menu to COMBO_STYLE the first time it is polished;
// a menu also gets an opaque background in the application palette and MENU_QSS.
// Never consumes an event.
class ComboPopupFix : public QObject {
public:
    explicit ComboPopupFix(QObject* parent = nullptr) : QObject(parent) {}
    bool eventFilter(QObject* object, QEvent* event) override;
};

// Pins the light colour scheme, creates COMBO_STYLE and installs a ComboPopupFix
// on the application. Call once, before any widget exists.
void apply_light_theme(QApplication& app);

}  // namespace dw

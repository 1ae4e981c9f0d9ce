// The locale of every number box and date/time editor of the window.
#pragma once

#include <QLocale>

namespace dw {

// The program's texts are English and its numbers use a decimal point whatever the
// desktop's language is: "29.970 fps", "AM"/"PM", "March". Qt's own default locale
// follows LANG and LC_ALL, so the widgets that show or read numbers and dates get
// this one instead.
inline QLocale fixed_locale() { return QLocale::c(); }

}  // namespace dw

/*
 * Opens the settings store and interprets values read from it. The two readers take a value the
 * caller has already fetched, so they need no store and work on whatever type it arrived as.
 */
#include "app/shell/settings_store.h"

#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QVariant>

#include "app/shell/qt_text.h"
#include "engine/platform/folders.h"

namespace dw {

namespace {}  // namespace

std::unique_ptr<QSettings> _qsettings() {
    const std::string ini = dev_env(SETTINGS_INI_HOOK);
    if (!ini.empty()) return std::make_unique<QSettings>(QString::fromStdString(ini), QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, utf8(SETTINGS_ORG),
                                       utf8(SETTINGS_APP));
}

bool check_on_start_value(const QVariant& value) {
    if (!value.isValid()) return true;
    switch (value.typeId()) {
        case QMetaType::QString: {
            const QString text = value.toString().trimmed().toLower();
            // " Off " becomes "off" and returns false; an empty text matches none of the words and
            // returns true.
            return !(text == QLatin1String("false") || text == QLatin1String("0") || text == QLatin1String("no") ||
                     text == QLatin1String("off"));
        }
        case QMetaType::QStringList:  // an INI value with a comma in it
            // The words are not compared here: an unquoted "off,off" arrives as two items and
            // counts as on.
            return !value.toStringList().isEmpty();
        case QMetaType::QByteArray:
            return !value.toByteArray().isEmpty();
        default:
            return value.toBool();
    }
}

QString plain_version_value(const QVariant& value) {
    if (value.typeId() != QMetaType::QString) return {};
    // \A and \z bind the whole text, where $ would also accept a trailing newline: "1.20.3"
    // passes, "v1.2" and "1.2.3.4.5" give "".
    static const QRegularExpression plain(QStringLiteral("\\A[0-9]{1,6}(?:\\.[0-9]{1,6}){0,3}\\z"));
    const QString text = value.toString();
    return plain.match(text).hasMatch() ? text : QString();
}

}  // namespace dw

// The per-user settings store: one QSettings object opened by the main window.
//
// On Linux the store is the INI file "Date Weave.conf" in the folder "Quillbridge" of
// the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config). A key with a
// "/" is a key of an INI section ("update/check_on_start" is check_on_start in
// [update]); the compatibility child reads that file itself, so place and layout are
// fixed. A development run may name another INI file in DATEWEAVE_SETTINGS_INI.
#pragma once

#include <memory>
#include <string_view>

#include <QString>

class QSettings;
class QVariant;

namespace dw {

inline constexpr std::string_view SETTINGS_ORG = "Quillbridge";
inline constexpr std::string_view SETTINGS_APP = "Date Weave";
inline constexpr std::string_view SETTINGS_INI_HOOK = "DATEWEAVE_SETTINGS_INI";

// Opens the store: the development hook's INI file when it names one, else the native
// store of SETTINGS_ORG / SETTINGS_APP. A new object on every call; GUI thread only.
std::unique_ptr<QSettings> _qsettings();

// The reading rule of "update/check_on_start" for a stored value: a text is off when,
// trimmed and lower-cased, it is "false", "0", "no" or "off", else on; any other value
// counts by its truth. An absent value (invalid QVariant) is on.
bool check_on_start_value(const QVariant& value);

// The reading rule of "update/highest_seen": the text when it is a plain version
// (one to four groups of one to six ASCII digits separated by dots), else "".
QString plain_version_value(const QVariant& value);

}  // namespace dw

// Entry points of parts of the program that are not built yet (the updater's start
// message), with the smallest behaviour the application shell relies on. Each is
// replaced by its real implementation when that part arrives; callers do not change.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

namespace dw {

// Takes "--update-failed" and the argument after it out of `args` (the first
// occurrence; only the switch when it is last) and returns what to tell the user once
// about the last update attempt, or "" when there is nothing to say.
QString startup_update_message(QStringList& args);

// A new modal message box with that parent, icon, title and text, shown as plain
// text (never rich text); not shown yet, the caller adds buttons and runs it.
std::unique_ptr<QMessageBox> make_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                      const QString& text);

}  // namespace dw

// What every updater dialog is built from, and the one message at start about the
// last update attempt.
#pragma once

#include <memory>

#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

namespace dw {

// A new modal message box with that parent, icon, title and text, shown as plain
// text (never rich text: a manifest's notes cannot bring markup or links into a
// dialog); not shown yet, the caller adds buttons and runs it.
std::unique_ptr<QMessageBox> make_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                      const QString& text);

// Takes "--update-failed" and the argument after it out of `args` (the first
// occurrence; only the switch when it is last) and returns what to tell the user once
// about the last update attempt (the pending-update marker judged), or "" when there
// is nothing to say.
QString startup_update_message(QStringList& args);

}  // namespace dw

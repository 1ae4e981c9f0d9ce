/*
 * Builds the updater's plain-text message boxes and carries the program arguments to the engine's
 * start-up check and back.
 */
#include "app/update/update_ui.h"

#include <string>
#include <vector>

#include <QFile>

#include "engine/update/pending.h"

namespace dw {

std::unique_ptr<QMessageBox> make_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                      const QString& text) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setIcon(icon);
    box->setWindowTitle(title);
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    return box;
}

QString startup_update_message(QStringList& args) {
    std::vector<std::string> list;
    list.reserve(std::size_t(args.size()));
    // The engine works on byte strings, so each argument is encoded as a file name here and
    // decoded the same way below.
    for (const QString& a : args) list.push_back(QFile::encodeName(a).toStdString());
    const std::optional<std::string> message = dw::startup_update_message(list);
    // Refilled from the list, which the call may have shortened.
    args.clear();
    for (const std::string& a : list) args << QFile::decodeName(QByteArray::fromStdString(a));
    return message ? QString::fromStdString(*message) : QString();
}

}  // namespace dw

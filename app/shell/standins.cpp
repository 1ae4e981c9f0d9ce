#include "app/shell/standins.h"

#include <filesystem>

#include "engine/base/constants.h"
#include "engine/platform/folders.h"

namespace dw {

QString startup_update_message(QStringList& args) {
    const qsizetype at = args.indexOf(QStringLiteral("--update-failed"));
    if (at < 0) return {};  // no pending-update marker exists before the updater does
    QString code = at + 1 < args.size() ? args.at(at + 1) : QStringLiteral("?");
    QString kept;
    for (const QChar c : code) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-') kept += c;
    }
    kept.truncate(24);
    code = kept.isEmpty() ? QStringLiteral("?") : kept;
    args.remove(at, at + 1 < args.size() ? 2 : 1);

    QString reason;
    if (code.startsWith(QLatin1String("hash")))
        reason = QStringLiteral(
            "The downloaded installer changed (or could not be re-checked) before it could run, so it was NOT run.");
    else if (code == QLatin1String("incomplete"))
        reason = QStringLiteral("The installer did not finish.");
    else
        reason = QStringLiteral("The installer reported exit code ") + code + QLatin1Char('.');

    const std::filesystem::path data = data_dir();
    return QStringLiteral("The update could not be installed. ") + reason + QStringLiteral("\n\n") +
           QString::fromUtf8(APP_NAME.data(), qsizetype(APP_NAME.size())) + QLatin1Char(' ') +
           QString::fromUtf8(APP_VERSION.data(), qsizetype(APP_VERSION.size())) +
           QStringLiteral(" is still installed and working. Details are in:\n") +
           QString::fromStdString((data / "update.log").string()) + QStringLiteral("\nand ") +
           QString::fromStdString((data / "DateWeaveUpdate").string());
}

std::unique_ptr<QMessageBox> make_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                      const QString& text) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setIcon(icon);
    box->setWindowTitle(title);
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    return box;
}

}  // namespace dw

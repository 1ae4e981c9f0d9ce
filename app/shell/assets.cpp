/*
 * Builds paths below the program folder's "assets" subfolder, reading each name as UTF-8.
 */
#include "app/shell/assets.h"

#include <QDir>

#include "engine/platform/folders.h"

namespace dw {

QString asset(std::string_view name) {
    return QDir(QString::fromStdString(app_dir()))
        .filePath(QStringLiteral("assets/") + QString::fromUtf8(name.data(), qsizetype(name.size())));
}

}  // namespace dw

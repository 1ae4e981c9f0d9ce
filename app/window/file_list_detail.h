// The file list's rules that need no window: sorting given paths and folder walks
// into files to add, the texts and colour of a row, and the list's messages.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <QColor>
#include <QFontMetrics>
#include <QSize>
#include <QString>
#include <QStringList>

#include "app/workers/worker_types.h"

class QObject;
class QStyledItemDelegate;

namespace dw::detail {

// What one call of add_paths found: the files in the order found (repeats not yet
// removed), the path keys of folder candidates among them, and the names of stamped
// copies passed over in folders.
struct FoundPaths {
    std::vector<std::string> files;
    std::set<std::string> auto_keys;
    std::vector<std::string> skipped;
};

// The form under which two paths name the same list entry: absolute and lexically
// normalised (names are case-sensitive here).
std::string path_key(const std::string& path);

// True when any of `paths` is a folder, so that sorting them means walking it.
bool needs_walk(const std::vector<std::string>& paths);

// Sorts `paths` as adding files does: folders are walked top-down (a folder's own
// files in byte order, then each sub-folder completely, in the order the system lists
// them; links to folders are not followed), existing files are taken as they are,
// anything else is passed over. Touches only the file system; any thread.
FoundPaths sort_paths(const std::vector<std::string>& paths);

// The file name of `path` for display (bytes that are not UTF-8 show as U+FFFD).
QString display_name(const std::string& path);
// A byte path for display.
QString display_path(const std::string& path);

// "Skipped 2 already-stamped videos (names ending in _stamped): a, b"; "" for none.
QString skipped_message(const std::vector<std::string>& names);

// The status line after files that are not videos were taken out of the list.
QString not_video_message(const QStringList& named, int auto_count);

// The filter text of the add-files dialog.
QString add_files_filter();

// The text colour of a row with this status.
QColor status_color(const std::string& status);

// Rows: the text, the detail (the tooltip's middle part) and the tooltip.
struct RowTexts {
    QString text;
    QString detail;
    QString tooltip;
};
RowTexts row_texts(const FileItem& it);

// The size hint of a row showing `text` in a list whose viewport is `viewport_width`
// pixels wide.
QSize row_size_hint(const QFontMetrics& fm, const QString& text, int viewport_width);

// A tooltip shown as plain text even when it looks like markup (a file named
// "<b>x</b>.mp4").
QString plain_tooltip(const QString& text);

// Draws list rows in their own text colour, which the style sheet would override.
QStyledItemDelegate* make_status_row_delegate(QObject* parent);

}  // namespace dw::detail

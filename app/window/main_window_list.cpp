// The file list: adding files and folders (dialogs, drops, command-line paths), the
// background probe of new entries, their results, the rows and the list commands.
//
// Entries are shared records: a probe worker keeps the entries it was given alive, so
// an entry removed while it is probed can still be reported, and its report is then
// recognised (by identity, never by row number) and dropped.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPainter>
#include <QSettings>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QUrl>

#include "app/shell/qt_text.h"
#include "app/widgets/time_texts.h"
#include "app/window/file_list_detail.h"
#include "app/window/main_window.h"
#include "engine/base/constants.h"
#include "engine/base/paths.h"
#include "engine/job/output_names.h"
#include "engine/platform/file_access.h"
#include "engine/stamp/stamp_text.h"
#include "engine/time/localtime.h"

namespace dw {

namespace detail {

namespace {

// Changes just the bytes A to Z, whatever the locale. Bytes of other UTF-8 characters pass through
// untouched, so the name stays intact.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// A folder that already ends in a slash, such as "/", does not get a second one.
std::string joined(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + '/' + name;
}

// One file met in a folder walk.
void sort_folder_file(const std::string& folder, const std::string& name, FoundPaths& out) {
    // The extension is tested first, so a file whose name begins with a dot is still added when it
    // has an input extension. Names that mark an earlier output are reported instead of added,
    // which keeps a second run over the same folder from stamping its own results.
    const std::string ext = lower_ext(name);
    if (is_input_ext(ext)) {
        if (is_stamped_name(name))
            out.skipped.push_back(name);
        else
            out.files.push_back(joined(folder, name));
        return;
    }
    // Known clutter is dropped without a word. What is left has an unknown extension, so the probe
    // decides: the file is added and its key is noted in auto_keys, and if it then cannot be read,
    // _on_probed removes it and just counts it. The front() call needs a name that is not empty,
    // which walk makes sure of.
    const std::string lower = ascii_lower(name);
    if (is_non_video_ext(ext) || name.front() == '.' || lower == "thumbs.db" || lower == "desktop.ini") return;
    const std::string path = joined(folder, name);
    out.files.push_back(path);
    out.auto_keys.insert(path_key(path));
}

// Top-down: the folder's own files, sorted by byte (= character code) order, then each
// sub-folder with all of its own before the next. An explicit stack, so a deep tree
// cannot exhaust the thread's stack.
void walk(const std::string& top, FoundPaths& out) {
    namespace fs = std::filesystem;
    // Sub-folders are put on the stack in reverse, so the first one listed is taken off next,
    // together with its own sub-folders. Files are sorted; the sub-folders keep the order the
    // listing gave.
    std::vector<std::string> pending{top};
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator entries(folder, ec);
        if (ec) continue;  // a folder that cannot be listed is passed over
        std::vector<std::string> files, folders;
        for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
            if (ec) break;
            const fs::directory_entry& entry = *entries;
            std::error_code kind_ec;
            // is_directory follows links while is_symlink looks at the entry itself, so a link to
            // a folder answers yes to both and is passed over. That keeps a link pointing back up
            // the tree from making the walk endless.
            const bool link = entry.is_symlink(kind_ec);
            const bool dir = entry.is_directory(kind_ec);
            const std::string name = entry.path().filename().string();
            if (name.empty()) continue;
            if (dir) {
                if (!link) folders.push_back(joined(folder, name));  // links to folders are not followed
            } else {
                files.push_back(name);
            }
        }
        // Checked again after the loop, because a failed increment can also end the loop by
        // itself. A folder whose listing breaks off midway adds neither files nor sub-folders.
        if (ec) continue;
        std::sort(files.begin(), files.end());
        for (const std::string& name : files) sort_folder_file(folder, name, out);
        // The first sub-folder is walked next.
        pending.insert(pending.end(), folders.rbegin(), folders.rend());
    }
}

constexpr std::string_view MIDDLE_DOT = " \u00B7 ";

}  // namespace

// The identity of a file in the list. _add_found uses it to find duplicates and to look into
// auto_keys, so both sides must build their keys here or the lookups would miss.
std::string path_key(const std::string& path) { return absolute_path(path); }

// Decides in add_paths whether a thread is needed: one folder among the paths is enough.
bool needs_walk(const std::vector<std::string>& paths) {
    return std::any_of(paths.begin(), paths.end(),
                       [](const std::string& p) { return !p.empty() && file_status(p).kind == FileKind::folder; });
}

FoundPaths sort_paths(const std::vector<std::string>& paths) {
    FoundPaths out;
    // Files named directly are taken as they are, without the extension and _stamped tests that a
    // folder walk applies. A path that is neither a folder nor a regular file is left out
    // silently. The order of the paths is kept.
    for (const std::string& p : paths) {
        if (p.empty()) continue;
        const FileKind kind = file_status(p).kind;
        if (kind == FileKind::folder)
            walk(p, out);
        else if (kind == FileKind::regular)
            out.files.push_back(p);
    }
    return out;
}

QString display_path(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

QString display_name(const std::string& path) { return display_path(std::string(file_name_of(path))); }

// Five names give the count 5, the first three names and " ...". The names are appended after the
// arg calls, so a "%1" inside a file name is not taken for a placeholder.
QString skipped_message(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    QStringList shown;
    for (std::size_t i = 0; i < names.size() && i < 3; ++i) shown << display_path(names[i]);
    return QStringLiteral("Skipped %1 already-stamped video%2 (names ending in _stamped): ")
               .arg(names.size())
               .arg(names.size() == 1 ? "" : "s") +
           shown.join(QStringLiteral(", ")) + (names.size() > 3 ? QStringLiteral(" ...") : QString());
}

// Shows the last three of the named files, so the newest refusal stays visible: with five, mid
// starts at 2. The capital letter matters when just the folder count is present, since that part
// begins in lower case. With neither part the text would be a lone full stop; _on_probed adds to
// one of them before it calls.
QString not_video_message(const QStringList& named, int auto_count) {
    QStringList parts;
    if (!named.isEmpty())
        parts << QStringLiteral("Not added - not a video: ") +
                     named.mid(std::max<qsizetype>(0, named.size() - 3)).join("; ");
    if (auto_count != 0)
        parts << QStringLiteral("skipped %1 other file%2 in the folder that are not videos")
                     .arg(auto_count)
                     .arg(auto_count == 1 ? "" : "s");
    QString text = parts.join(QStringLiteral(". "));
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text + QLatin1Char('.');
}

QString add_files_filter() {
    QStringList patterns;
    for (std::string_view ext : INPUT_EXTS) patterns << QLatin1Char('*') + utf8(ext);
    // "*" rather than "*.*": on Linux names without a dot (RECORD01) are files too.
    return QStringLiteral("Videos and photos (") + patterns.join(QLatin1Char(' ')) + QStringLiteral(");;All files (*)");
}

// The colour depends on how the status text begins, so changing a status text can change its
// colour. "Done - CHECK" has to be tested before "Done", which would match it too. "Can't" catches
// the "Can't read: " that _on_probed writes.
QColor status_color(const std::string& status) {
    const auto starts = [&status](std::string_view head) { return status.rfind(head, 0) == 0; };
    if (starts("Done - CHECK")) return QColor(0x8a, 0x5a, 0x00);
    if (starts("Done")) return QColor(0x1d, 0x6b, 0x45);
    if (starts("Failed") || starts("Can't") || starts("Cancelled")) return QColor(0xa1, 0x2a, 0x2a);
    return QColor(0x1f, 0x29, 0x37);
}

// Builds the short text of the row and the longer detail, which appears in the tooltip. Before the
// probe has delivered info there is just the name and the status.
RowTexts row_texts(const FileItem& it) {
    RowTexts out;
    const QString name = display_name(it.path);
    const QString status = QString::fromStdString(it.status);
    if (!it.info) {
        out.text = name + QLatin1Char('\n') + status;
    } else {
        const MediaInfo& info = *it.info;
        const std::optional<StartInfo> s = it.start();
        const bool photo = info.fmt_name == "photo";
        const bool custom = it.mode == "custom";
        const bool foreign = s && is_foreign_zone(s->zone());

        QStringList lines{name};
        // No start means a custom time that cannot be resolved. The hint to check is left out for
        // a Custom time, which the user has entered. "Ready" is the normal state and gets no line,
        // so a plain entry is one line high.
        if (!s)
            lines << QStringLiteral("Invalid custom start time");
        else if (!custom && (s->needs_check() || foreign))
            lines << QStringLiteral("Check the start time");
        if (it.status != "Ready") lines << status;
        out.text = lines.join(QLatin1Char('\n'));

        const QString meta = QString::number(info.width) + QLatin1Char('x') + QString::number(info.height) +
                             utf8(MIDDLE_DOT) + (photo ? QStringLiteral("photo") : fmt_dur(info.duration));
        QString when = QStringLiteral("invalid custom time");
        if (s) {
            when = QString::fromStdString(format_wall(s->start.wall, nz("%m/%d/%Y %#I:%M:%S %p")));
            if (foreign)
                when += QLatin1Char(' ') + QString::fromStdString(zone_text(s->zone())) +
                        QStringLiteral(" - OTHER TIME ZONE");
        }
        QString src;
        if (custom) {
            src = QStringLiteral("custom");
        } else {
            if (s) {
                // A source without a short label shows its key, so the brackets still say where
                // the time came from. The hours of the camera-clock correction follow just outside
                // Custom mode, for example "camera clock +2 h".
                const std::string_view label = label_of(SOURCE_SHORT, s->key);
                src = label.empty() ? QString::fromStdString(s->key) : utf8(label);
                if (s->needs_check()) src += QStringLiteral(" - CHECK");
            }
            if (it.shift_hours != 0)
                src += QStringLiteral(", camera clock ") + (it.shift_hours > 0 ? QStringLiteral("+") : QString()) +
                       QString::number(it.shift_hours) + QStringLiteral(" h");
        }
        out.detail = meta + utf8(MIDDLE_DOT) + (photo ? QStringLiteral("taken") : QStringLiteral("starts")) +
                     QLatin1Char(' ') + when + QStringLiteral(" (") + src + QLatin1Char(')');
        if (!info.dropped.empty())
            out.detail += QStringLiteral("\nNote: ") + QString::number(info.dropped.size()) +
                          QStringLiteral(" extra track(s) won't be copied - normal for phone videos (see report)");
    }
    QStringList tip;
    // The detail is empty until the file has been read, and an empty output path is skipped too,
    // so the tooltip has no blank lines for them.
    for (const QString& part : {display_path(it.path), out.detail, display_path(it.output)})
        if (!part.isEmpty()) tip << part;
    out.tooltip = tip.join(QLatin1Char('\n'));
    return out;
}

QSize row_size_hint(const QFontMetrics& fm, const QString& text, int viewport_width) {
    const int avail = std::max(120, viewport_width - 34);
    int lines = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const int advance = fm.horizontalAdvance(line);
        lines += std::max(1, (advance + avail - 1) / avail);
    }
    return {avail, lines * fm.lineSpacing() + 26};
}

QString plain_tooltip(const QString& text) {
    // Qt guesses whether a tooltip is markup, so a file name with tags in it could be drawn as
    // formatted text. Such a text is escaped and wrapped, and the pre style keeps its line breaks.
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace detail

namespace {

// The style sheet gives list items one text colour, which would hide the status
// colours: the row's own colour is drawn over the style's background and frame.
class StatusRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QString text = opt.text;
        // With the text taken out, the style draws the background, selection and frame alone. The
        // text is put back before the text area is asked for, because the style may work out that
        // area from the option's contents.
        opt.text.clear();
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

        opt.text = text;
        const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
        // This is the brush _render_item sets from status_color. A row without one falls back to
        // the palette's text colour.
        const QVariant fg = index.data(Qt::ForegroundRole);
        QColor color = fg.canConvert<QBrush>() ? fg.value<QBrush>().color() : opt.palette.color(QPalette::Text);
        // The view uses one painter for many rows, so font and pen are restored for the next. Word
        // wrap goes with the heights row_size_hint reserves.
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(color);
        painter->drawText(area, int(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap), text);
        painter->restore();
    }
};

}  // namespace

QStyledItemDelegate* detail::make_status_row_delegate(QObject* parent) { return new StatusRowDelegate(parent); }

namespace {

std::vector<std::string> byte_paths(const QStringList& paths) {
    std::vector<std::string> out;
    out.reserve(std::size_t(paths.size()));
    for (const QString& p : paths) out.push_back(QFile::encodeName(p).toStdString());
    return out;
}

// The local path of a file URL as the bytes it names: a dropped name that is not
// UTF-8 arrives percent-encoded and must not be decoded as text.
std::string local_path_bytes(const QUrl& url) {
    // The fully encoded path is plain ASCII, so toLatin1 loses nothing. "%E9" becomes the single
    // byte E9, whether or not that is valid UTF-8.
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

}  // namespace

// One call of add_paths: what it found, once its folders have been walked.
struct MainWindow::PendingAdd {
    // Shared with the walking thread, so the result has a place to go even if this record is gone
    // first. The flag ready is set on the window's thread alone.
    std::shared_ptr<detail::FoundPaths> found = std::make_shared<detail::FoundPaths>();
    bool ready = false;
};

void MainWindow::add_paths(const QStringList& paths) { add_paths(byte_paths(paths)); }

void MainWindow::add_paths(const std::vector<std::string>& paths) {
    auto add = std::make_shared<PendingAdd>();
    // Queued before its paths are sorted, so the place in the queue is the order of the request.
    // Even an add without folders goes through _finish_adds and waits there if an earlier walk is
    // still running.
    _adds.push_back(add);
    if (!detail::needs_walk(paths)) {
        *add->found = detail::sort_paths(paths);
        add->ready = true;
        _finish_adds();
        return;
    }
    // A folder can hold thousands of files: it is walked on a thread of its own, and
    // the rows appear when the walk is done. Adds are finished in the order they were
    // asked for, so a later add waits for an earlier walk.
    std::shared_ptr<detail::FoundPaths> found = add->found;
    // The thread works on its own copy of the paths and writes just to found. The window does not
    // read the result until finished has arrived and set ready, so no lock is needed.
    QThread* walker = QThread::create([paths, found] { *found = detail::sort_paths(paths); });
    walker->setObjectName(QStringLiteral("folder walk"));
    walker->setParent(this);
    connect(walker, &QThread::finished, this, [this, add, walker] {
        add->ready = true;
        walker->deleteLater();
        _finish_adds();
    });
    walker->start();
}

bool MainWindow::_adding() const { return !_adds.empty(); }

void MainWindow::_finish_adds() {
    // Stops at the first add that is not ready. If a folder is still being walked when a single
    // file is added, the file waits; when the walk ends, this loop adds the folder's files and
    // then that one.
    while (!_adds.empty() && _adds.front()->ready) {
        const std::shared_ptr<PendingAdd> add = _adds.front();
        _adds.pop_front();
        _add_found(*add->found);
    }
}

void MainWindow::_add_found(const detail::FoundPaths& found) {
    if (!found.skipped.empty()) status->setText(detail::skipped_message(found.skipped));

    std::unordered_set<std::string> known;
    for (const FileItemPtr& it : items) known.insert(detail::path_key(it->path));
    QList<FileItemPtr> added;
    for (const std::string& p : found.files) {
        std::string key = detail::path_key(p);
        if (!known.insert(key).second) continue;  // listed already, or earlier in this call
        auto it = std::make_shared<FileItem>(p);
        // A correction applied to all entries also covers those added later, as the status message
        // promises.
        it->shift_hours = _shift_all;
        it->is_auto = found.auto_keys.count(key) != 0;
        items.append(it);
        added.append(it);
        // The entry is appended first and its empty row second, so both have the same index.
        // _render_item needs both, as it looks up the index in items and returns if the list has
        // no such row.
        list->addItem(new QListWidgetItem);
        _render_item(it);
    }
    if (added.isEmpty()) return;

    // A selection the user already has is left alone; the first row is chosen just when nothing is
    // current.
    if (list->currentRow() < 0) list->setCurrentRow(0);

    _start_probe(added);
    _refresh_ui();
}

// One worker reads the whole batch of entries. It stays in _probers until its thread has finished
// and is deleted later from the event loop, not inside its own signal.
void MainWindow::_start_probe(const QList<FileItemPtr>& entries) {
    auto* worker = new ProbeWorker(entries, this);
    connect(worker, &ProbeWorker::probed, this, &MainWindow::_on_probed);
    connect(worker, &QThread::finished, this, [this, worker] {
        _probers.removeAll(worker);
        worker->deleteLater();
    });
    _probers.append(worker);
    worker->start();
}

void MainWindow::_on_probed(FileItemPtr it, MediaInfoPtr info, StartInfoPtr start, const QString& err) {
    const qsizetype idx = items.indexOf(it);
    if (idx < 0) return;  // removed or cleared while it was probed

    // A file that turned out not to be a video, or one that a folder walk brought in on trial,
    // leaves the list when its read fails. Other entries stay, with "Can't read: " and the reason.
    // Trial files are just counted, while files the user named are listed with the reason.
    if (!err.isEmpty() && (it->not_video || it->is_auto)) {
        // Entries first: taking the row makes the list report a new current row,
        // whose handler reads `items`.
        items.removeAt(idx);
        delete list->takeItem(int(idx));
        if (it->is_auto) {
            ++_not_videos_auto;
        } else {
            QString reason = err;
            while (reason.endsWith(QLatin1Char('.'))) reason.chop(1);
            _not_videos << detail::display_name(it->path) + QStringLiteral(" (") + reason + QLatin1Char(')');
        }
        status->setText(detail::not_video_message(_not_videos, _not_videos_auto));
        // Drawn again once row and entry are both gone, because the change of row reported while
        // the row is being taken may carry a number that no longer fits items.
        _on_select(list->currentRow());
        _refresh_ui();
        return;
    }

    // Both parts are overwritten or cleared, so a failed second read does not leave the info or
    // start of the first one behind.
    if (info)
        it->info = *info;
    else
        it->info.reset();
    if (start)
        it->detected = *start;
    else
        it->detected.reset();
    it->error = err.toStdString();
    // The exact words matter: row_texts hides "Ready", and status_color paints a text beginning
    // with "Can't" red.
    it->status = err.isEmpty() ? std::string("Ready") : "Can't read: " + it->error;
    _render_item(it);
    if (_current() == it) _on_select(list->currentRow());
    _refresh_ui();
}

// A row of the list and an index of items mean the same entry. The range check covers an empty
// selection (-1) and the moments when one of the two has already changed; callers must expect
// null.
FileItemPtr MainWindow::_current() const {
    const int r = list->currentRow();
    if (r >= 0 && r < items.size()) return items.at(r);
    return nullptr;
}

MediaInfoPtr MainWindow::_current_info() const {
    const FileItemPtr it = _current();
    if (!it || !it->info) return nullptr;
    // A copy: the entry's record may be replaced (a new probe, a new zone) while the
    // caller still holds this one, possibly on another thread.
    return std::make_shared<const MediaInfo>(*it->info);
}

QList<FileItemPtr> MainWindow::_ready_items() const {
    QList<FileItemPtr> ready;
    for (const FileItemPtr& it : items)
        if (it->info && it->error.empty()) ready.append(it);
    return ready;
}

void MainWindow::_add_files() {
    const QString start_dir = settings->value(QStringLiteral("last_dir"), QDir::homePath()).toString();
    const QString title = QStringLiteral("Add videos or photos");
    const QString filter = detail::add_files_filter();
    // A dialog function set on the window takes the place of Qt's own. Cancelling gives an empty
    // list, which leaves last_dir as it was.
    const QStringList files = _files_dialog ? _files_dialog(this, title, start_dir, filter)
                                            : QFileDialog::getOpenFileNames(this, title, start_dir, filter);
    if (files.isEmpty()) return;
    settings->setValue(QStringLiteral("last_dir"), QFileInfo(files.first()).absolutePath());
    add_paths(files);
}

void MainWindow::_add_folder() {
    const QString start_dir = settings->value(QStringLiteral("last_dir"), QDir::homePath()).toString();
    const QString title = QStringLiteral("Add every video in a folder");
    const QString folder = _folder_dialog ? _folder_dialog(this, title, start_dir)
                                          : QFileDialog::getExistingDirectory(this, title, start_dir);
    if (folder.isEmpty()) return;
    settings->setValue(QStringLiteral("last_dir"), folder);
    add_paths(QStringList{folder});
}

void MainWindow::_remove_selected() {
    const int r = list->currentRow();
    // Refused during a batch.
    if (r < 0 || r >= items.size() || _busy()) return;
    items.removeAt(r);  // entries first, then the row (see _on_probed)
    delete list->takeItem(r);
    _on_select(list->currentRow());
    _refresh_ui();
}

void MainWindow::_clear() {
    if (_busy()) return;
    // Probes may still be running for the removed entries. Their reports no longer find the entry
    // in items, and _on_probed drops them.
    items.clear();
    list->clear();
    _on_select(-1);
    _refresh_ui();
}

void MainWindow::_render_item(const FileItemPtr& it) {
    // Does nothing for an entry that has left the list, so callers need not check first. The
    // height is worked out from the viewport's present width.
    const qsizetype idx = items.indexOf(it);
    if (idx < 0 || idx >= list->count()) return;
    QListWidgetItem* li = list->item(int(idx));
    const detail::RowTexts texts = detail::row_texts(*it);
    li->setText(texts.text);
    li->setToolTip(detail::plain_tooltip(texts.tooltip));
    li->setSizeHint(detail::row_size_hint(list->fontMetrics(), texts.text, list->viewport()->width()));
    li->setForeground(detail::status_color(it->status));
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    std::vector<std::string> paths;
    // Links to web addresses and other remote URLs are left out. A drop made during a batch is
    // ignored, although dragEnterEvent accepts the drag.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths.push_back(local_path_bytes(url));
    if (paths.empty() || _busy()) return;
    add_paths(paths);
}

}  // namespace dw

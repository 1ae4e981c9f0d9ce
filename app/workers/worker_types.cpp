#include "app/workers/worker_types.h"

#include <QString>

#include "engine/base/errors.h"
#include "engine/platform/file_access.h"
#include "engine/start/start_time.h"

namespace dw {

namespace {

// The wall reading of `instant`-bearing `t` in `zone`, fraction kept.
WallTime wall_in(const AwareTime& t, const Zone& zone) { return t.in_zone(zone).wall; }

}  // namespace

// The path is kept as the bytes the system gave: a file name that is not valid UTF-8
// must still name its file. The normalisation is lexical ("." and ".." parts and
// doubled separators go, links stay as the user named them).
FileItem::FileItem(const std::string& p) : path(absolute_path(p)) {}

Zone FileItem::zone() const { return detected ? detected->zone() : local_zone(); }

std::string FileItem::custom_kind() const {
    if (mode != "custom" || !custom_naive) return {};
    return resolve_local(*custom_naive, zone()).kind;
}

std::optional<StartInfo> FileItem::video_start() const {
    if (!detected) return std::nullopt;
    return shift_start(*detected, shift_hours);
}

std::optional<StartInfo> FileItem::start() const {
    if (mode == "custom" && custom_naive) {
        try {
            return custom_start(*custom_naive, fold, zone());
        } catch (const NonexistentTime&) {
            return std::nullopt;
        }
    }
    if (mode == "custom" && custom) return custom_start(*custom);
    return video_start();
}

std::optional<WallTime> FileItem::editor_value() const {
    const std::optional<StartInfo> video = video_start();
    if (mode != "custom") {
        if (!video) return std::nullopt;
        return wall_in(video->start, zone());
    }
    if (custom_naive) return *custom_naive;
    if (custom) return wall_in(*custom, zone());
    if (video) return wall_in(video->start, zone());
    return std::nullopt;
}

void register_signal_types() {
    static const bool registered = [] {
        qRegisterMetaType<FileItemPtr>("dw::FileItemPtr");
        qRegisterMetaType<MediaInfoPtr>("dw::MediaInfoPtr");
        qRegisterMetaType<StartInfoPtr>("dw::StartInfoPtr");
        return true;
    }();
    (void)registered;
}

}  // namespace dw

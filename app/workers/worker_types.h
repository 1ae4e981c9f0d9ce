// The records the window's worker threads hand to the GUI thread, and their
// registration for queued signals.
//
// A worker is created on the GUI thread with the main window as its parent and stays
// owned there; its run() executes on the new thread and reports only by its
// signals, which reach their receivers on the GUI thread through its event queue.
// The shell needs only each worker's stop requests (cancel events and stop flags)
// and its running state.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QMetaType>

#include "engine/base/records.h"
#include "engine/time/start_info.h"

namespace dw {

// One entry of the file list: one video or photo the user added, what is known of it,
// the user's start-time choices for it and what its row shows. Entries are compared by
// identity only (no operator==): the window finds an entry by its pointer, so a result
// that arrives for a removed entry finds nothing.
//
// Only the GUI thread changes an entry, with one exception: the probe worker reads
// `path` and `fps_override` and sets `not_video` before it reports the entry through a
// queued signal. The derived values are computed afresh at every call (nothing cached),
// so an edit, a re-detected start or a noticed change of the computer's zone shows at
// once.
struct FileItem {
    // `path` made absolute against the current folder and normalised (no "." or ".."
    // parts, no doubled separators); links are not resolved.
    explicit FileItem(const std::string& path);

    std::string path;
    std::optional<MediaInfo> info;         // set together with `detected` by a good probe
    std::optional<StartInfo> detected;     // the detected start, before any correction
    std::string error;                     // the probe's error text
    std::string mode = "video";            // "video" or "custom"
    std::optional<AwareTime> custom;       // a custom start with its own zone
    std::optional<WallTime> custom_naive;  // the typed time (whole seconds), read in zone()
    int fold = 0;                          // 0 or 1: which occurrence of a doubled time
    std::string status = "Reading...";
    std::string output;                  // the stamped copy, as the batch reported it
    bool is_auto = false;                // picked up from a folder by a non-video extension
    bool not_video = false;              // the probe found no moving picture
    std::optional<double> fps_override;  // the frame rate given for a raw stream
    int shift_hours = 0;                 // whole-hour camera-clock correction

    // The zone this entry's wall-clock times are read and shown in: the detected
    // start's zone, else this computer's zone.
    Zone zone() const;
    // "", "ok", "ambiguous" or "nonexistent": how the typed time falls in zone().
    std::string custom_kind() const;
    // The start every consumer uses; none for a typed time the clocks skip, or an
    // entry never probed.
    std::optional<StartInfo> start() const;
    // The detected start moved by the camera-clock correction.
    std::optional<StartInfo> video_start() const;
    // The wall-clock value for the date/time editor.
    std::optional<WallTime> editor_value() const;
};

using FileItemPtr = std::shared_ptr<FileItem>;
using MediaInfoPtr = std::shared_ptr<const MediaInfo>;
using StartInfoPtr = std::shared_ptr<const StartInfo>;

// Registers the argument types of every cross-thread signal for queued delivery.
// Idempotent; the workers' constructors call it.
void register_signal_types();

}  // namespace dw

Q_DECLARE_METATYPE(dw::FileItemPtr)
Q_DECLARE_METATYPE(dw::MediaInfoPtr)
Q_DECLARE_METATYPE(dw::StartInfoPtr)

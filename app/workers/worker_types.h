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
#include <string>

#include <QMetaType>

#include "engine/base/records.h"
#include "engine/time/start_info.h"

namespace dw {

// One entry of the file list. Owned by the window; only the GUI thread changes it.
struct FileItem {
    std::string path;
    std::shared_ptr<const MediaInfo> info;  // the probe result; null until read or when reading failed
    std::string error;                      // why the file could not be read ("" when it could)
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

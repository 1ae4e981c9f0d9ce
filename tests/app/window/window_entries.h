// Puts list entries into a window, through its file list for real files, so the
// preview and batch tests run as a user meets them. The one place that makes entries
// for these tests.
#pragma once

#include <string>

#include "app/window/main_window.h"

namespace dwtest {

// Adds `path` through the window's own file list, waits until its background probe
// answered and (with `select`) makes it the current row. Returns the entry; null when
// the list did not take the file or its probe did not answer within a minute.
dw::FileItemPtr add_probed_entry(dw::MainWindow& window, const std::string& path, bool select = true);

// An entry with the given records and no file behind it, appended as a probed entry
// and its row (selected with `select`).
dw::FileItemPtr add_entry(dw::MainWindow& window, const dw::MediaInfo& info, const dw::StartInfo& start,
                          bool select = true);

// A tiny clip made with FFmpeg's test source into `dir`: `seconds` long, 25 frames a
// second, `size` pixels, with a creation time (none when `created` is empty). "" when
// FFmpeg failed.
std::string make_clip(const std::string& dir, const std::string& name, double seconds,
                      const std::string& size = "160x120", const std::string& created = "2024-03-14T09:05:07Z");

}  // namespace dwtest

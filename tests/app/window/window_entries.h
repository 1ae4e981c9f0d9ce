// Puts list entries into a window the way the file list does once it has probed a
// file, so the preview and batch tests can run on real files. The one place that
// makes entries for these tests.
#pragma once

#include <string>

#include "app/window/main_window.h"

namespace dwtest {

// Probes `path` with the engine, detects its start, appends a "Ready" entry and its
// row, sets the slider's range to the file's length and (with `select`) makes it the
// current row and refreshes the stamp line. Returns the entry.
dw::FileItemPtr add_probed_entry(dw::MainWindow& window, const std::string& path, bool select = true);

// An entry with the given records and no file behind it, appended the same way.
dw::FileItemPtr add_entry(dw::MainWindow& window, const dw::MediaInfo& info, const dw::StartInfo& start,
                          bool select = true);

// A tiny clip made with FFmpeg's test source into `dir`: `seconds` long, 25 frames a
// second, `size` pixels, with a creation time (none when `created` is empty). "" when
// FFmpeg failed.
std::string make_clip(const std::string& dir, const std::string& name, double seconds,
                      const std::string& size = "160x120", const std::string& created = "2024-03-14T09:05:07Z");

}  // namespace dwtest

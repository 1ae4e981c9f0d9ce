// One encode run with live progress: FFmpeg writes "key=value" progress blocks on its
// standard output and its messages into "ffmpeg_err.txt" of the job's work folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/cancel.h"

namespace dw {

// Called with the fraction done (0 to 1), the seconds left (-1 when unknown) and a status text.
using ProgressFn = std::function<void(double fraction, double seconds_left, const std::string& status)>;

// Runs the encode command in `workdir` and returns (exit code, FFmpeg's messages).
// A non-zero exit is returned; a set cancel event kills FFmpeg within 0.2 s and
// throws Cancelled. The messages kept are the file's last 4 MiB, which holds every
// line a caller reads.
std::pair<int, std::string> _run_ffmpeg(const std::vector<std::string>& cmd, double duration,
                                        const std::string& workdir, const ProgressFn& progress,
                                        const CancelEvent* cancel, const std::string& enc);

}  // namespace dw

// The complete FFmpeg command line of one encode.
#pragma once

#include <string>
#include <vector>

#include "engine/base/records.h"
#include "engine/time/start_info.h"

namespace dw {

// "Date/time stamp burned in by Date Weave 1.2.0. Clock start 2026-06-14 09:15:58 +0200 (<source>)."
std::string stamp_comment(const StartInfo& start);

// Input, the main video stream, the stamp's filter chain (its text files written into
// `workdir`), the encoder, colour tags, frame timing, audio, metadata and MP4 options,
// progress on standard output, and the part file as the output.
std::vector<std::string> build_encode_cmd(const MediaInfo& info, const StartInfo& start, const StampSettings& st,
                                          const std::string& enc, const std::string& part_path,
                                          const std::string& workdir);

}  // namespace dw

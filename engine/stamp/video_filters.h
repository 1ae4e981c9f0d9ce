// The video filter chain of a stamped copy or a preview: deinterlacing, colour
// conversion to 8-bit 4:2:0 BT.709 SDR, one drawtext per clock-offset segment, and
// the preview's scale or the encoder's pixel format at the end.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/records.h"
#include "engine/time/start_info.h"

namespace dw {

// The colour filters in chain order and the sentence the report prints about them;
// both empty for a source that already is 8-bit 4:2:0 SDR. An HDR source is tone-mapped
// when the found FFmpeg has zscale and tonemap (asked only for HDR sources).
std::pair<std::vector<std::string>, std::string> color_prefix(const MediaInfo& info);

// Empty, or one yadif filter that keeps one output frame per input frame, so the copy
// has the source's frame count and frame times. The settings' deinterlace is "auto"
// (only streams that say they are interlaced; also any unknown value), "on" or "off".
std::vector<std::string> deinterlace_filters(const MediaInfo& info, const StampSettings& st);

// The text of FFmpeg's "-vf" option for `info` stamped from `start` with `st`, and the
// drawtext text files it names ("stamp0.txt", "stamp1.txt", ... one per clock-offset
// segment), written into `textdir`, which must be FFmpeg's working folder.
//   t_origin       the frame time at which the recording's elapsed time is 0;
//   preview_width  not 0: a preview chain, ending in a scale to at most this width;
//   out_pix        the pixel format the encoder is fed ("" for none); encodes only.
// Every text that reaches the graph is escaped for its level, so no setting, font path
// or file name can add a filter or an option. The drawtext text_align option is given
// only when the found FFmpeg knows it.
// Throws ValueError "Nothing to stamp: choose a date, a time or both." when the settings
// choose no line, and font_file's FileNotFound, both before any file is written; an
// OSError when a text file cannot be written.
std::string build_vf(const MediaInfo& info, const StartInfo& start, const StampSettings& st, double t_origin,
                     const std::string& textdir, std::int64_t preview_width = 0, const std::string& out_pix = "");

}  // namespace dw

// What a stamped copy is called, and what happens to the source's sound.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/base/records.h"

namespace dw {

// Audio codecs an MP4 copy carries unchanged.
inline constexpr std::string_view AUDIO_COPY_OK[] = {"aac", "ac3", "alac", "eac3", "mp3"};

// The file name of `path` without its last extension (".clip" has none).
std::string file_stem(std::string_view path);

// True when the stem ends in "_stamped" or "_stamped (N)", in any letter case.
bool is_stamped_name(std::string_view path);

// The first free "<stem>_stamped.mp4", "<stem>_stamped (2).mp4", ... in out_dir (the
// source's folder when empty). A name is taken when anything exists there or at the
// name + ".part", or when it is the source itself.
std::string output_path_for(const std::string& src, const std::string& out_dir = {});

// "-map 0:<index>" per audio stream, copied when the MP4 keeps its codec, else AAC.
std::vector<std::string> audio_args(const MediaInfo& info);

}  // namespace dw

// Internals of tools, reachable by its tests; not part of the engine's interface.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ffmpeg/tools.h"

namespace dw {

// The candidate places in search order (ffprobe is not checked to exist here).
std::vector<ToolPair> _tool_candidates();

// The search over `candidates` without the cache: the first pair whose two files exist
// and whose ffmpeg passes the version gate, or the FileNotFound of find_tools.
ToolPair _choose_tools(const std::vector<ToolPair>& candidates);

// "" when ffmpeg runs normally with -version, else why not (at most 200 characters).
std::string _start_failure(const std::string& ffmpeg);

}  // namespace dw

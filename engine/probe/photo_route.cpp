#include "engine/probe/photo_route.h"

#include "engine/base/errors.h"
#include "engine/probe/probe.h"
#include "engine/probe/probe_detail.h"

namespace dw {

namespace {
constexpr const char* NOT_BUILT = "Not a photo Date Weave can read (photo support is not built yet).";
}  // namespace

MediaInfo probe_photo(const std::string& path) {
    // The file is examined the way the photo engine will: a missing file is the
    // system's error, an empty one has its own sentence. Nothing is opened.
    const FileFacts facts = _source_facts(path);
    if (facts.size == 0) throw NotAVideo("The file is empty (0 bytes).");
    throw NotAVideo(NOT_BUILT);
}

StartInfo detect_photo_start(const MediaInfo&) { throw NotAVideo(NOT_BUILT); }

}  // namespace dw

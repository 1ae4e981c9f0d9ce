// An EXIF block ("Exif" 0x00 0x00 and a TIFF structure) on arbitrary bytes, through
// exiv2's parser and the capture-time, offset and orientation readers; also the
// orientation rewrite of a decoded picture's EXIF.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/photo/exif.h"
#include "engine/photo/photo_probe_detail.h"

// A broken promise stops the run and names itself.
#define CHECK(cond)                                               \
    do {                                                          \
        if (!(cond)) {                                            \
            std::fprintf(stderr, "check failed: %s\n", #cond);   \
            __builtin_trap();                                     \
        }                                                         \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string block = std::string("Exif\0\0", 6) + std::string(reinterpret_cast<const char*>(data), size);
    const dw::ExifTags tags = dw::exif_tags_from_block(block);
    const dw::ExifTime t = dw::_exif_time(tags);
    CHECK(!t.when || (t.when->year() >= 1990 && t.when->year() <= 2100));
    if (t.when) (void)dw::_parse_offset(t.offset);
    try {
        (void)dw::_orientation(tags);
    } catch (const dw::PhotoReadError&) {}
    const std::string upright = dw::exif_with_orientation_one(block);
    if (upright != block && !upright.empty()) {  // empty: a damaged block dropped
        const dw::ExifTags again = dw::exif_tags_from_block(upright);
        const auto it = again.ifd0.find(dw::T_ORIENT);
        CHECK(it != again.ifd0.end() && it->second.integer == 1);
    }
    // The same bytes as a time or an offset text.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto when = dw::_parse_exif_dt_text(text);
    CHECK(!when || (when->year() >= 1990 && when->year() <= 2100));
    const auto off = dw::_parse_offset(text);
    CHECK(!off || (*off <= 50400 && *off >= -50400));
    return 0;
}

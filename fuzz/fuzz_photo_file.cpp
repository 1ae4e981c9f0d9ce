// A whole photo file (JPEG, PNG, TIFF, WebP, BMP or anything else) on arbitrary bytes:
// exiv2 finds its EXIF by content, and the capture-time readers take what it found.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/photo/exif.h"
#include "engine/photo/photo_probe_detail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const dw::ExifTags tags = dw::exif_tags_from_image(std::string_view(reinterpret_cast<const char*>(data), size));
    const dw::ExifTime t = dw::_exif_time(tags);
    if (t.when && (t.when->year() < 1990 || t.when->year() > 2100)) __builtin_trap();
    try {
        (void)dw::_orientation(tags);
    } catch (const dw::PhotoReadError&) {}
    return 0;
}

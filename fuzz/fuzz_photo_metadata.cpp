// The photo loader's own metadata readers on arbitrary bytes: the JPEG marker walk
// (APP1 EXIF, APP2 ICC chunks), the PNG and WebP chunk walk for stored EXIF, and the
// upright rewrite of whatever EXIF block they found.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/photo/photo_load_detail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string exif, icc;
    dw::_jpeg_metadata(bytes, exif, icc);
    if (exif.size() > bytes.size() || icc.size() > bytes.size()) __builtin_trap();
    const std::string stored = dw::_stored_exif(bytes);
    for (const std::string& block : {exif, stored}) {
        const std::string upright = dw::_upright_exif(block, size % 2 == 0);
        if (!upright.empty() && dw::_exif_orientation(upright) != 1) __builtin_trap();
    }
    return 0;
}

// The HEIF box reader on arbitrary bytes: the input is the file, its first 4 MiB the
// window, and the Exif item is fetched from the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/photo/heif_detail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const std::string_view window = file.substr(0, dw::HEIF_WINDOW);
    std::size_t fetched = 0;
    const std::string block =
        dw::_heif_exif_from(window, [&](std::uint64_t offset, std::size_t limit) -> std::optional<std::string> {
            if (limit > dw::HEIF_EXIF_ITEM_LIMIT) __builtin_trap();
            if (offset >= file.size()) return std::string();
            fetched += limit;
            return std::string(file.substr(offset, limit));
        });
    // An answer is empty or a prefixed TIFF start.
    if (!block.empty() && (block.size() < 8 || block.compare(0, 6, std::string_view("Exif\0\0", 6)) != 0 ||
                           (block.compare(6, 2, "II") != 0 && block.compare(6, 2, "MM") != 0)))
        __builtin_trap();
    if (fetched > dw::HEIF_EXIF_ITEM_LIMIT) __builtin_trap();  // the item is read once
    try {
        for (const dw::HeifBox& box : dw::_heif_boxes(window, 0, window.size()))
            if (box.start > box.end || box.end > window.size()) __builtin_trap();
    } catch (const dw::HeifDamaged&) {  // a 64-bit size past the window
    }
    return 0;
}

// The update manifest reader and gate on arbitrary bytes: the bytes are read as JSON
// and, when that works, verified; the first line also goes through the same-host rule
// against the rest. Every refusal must be one of the gate's own errors.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const nlohmann::json info = dw::parse_manifest_bytes(bytes);
        (void)dw::verify_manifest(info, dw::UPDATE_PUBKEY_HEX, "http://127.0.0.1/dateweave/update.json", "1.2");
        __builtin_trap();  // accepted without the maker's signature
    } catch (const dw::UpdateRejected&) {}
    const std::size_t cut = bytes.find('\n');
    if (cut != std::string_view::npos) {
        try {
            (void)dw::_same_host(bytes.substr(0, cut), bytes.substr(cut + 1));
        } catch (const dw::ValueError&) {}
    }
    return 0;
}

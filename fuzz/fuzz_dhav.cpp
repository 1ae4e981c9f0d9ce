// The Dahua frame-header clock on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/start/readers/dhav.h"
#include "engine/start/readers/dhav_detail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Finding no time is an acceptable answer for any input; only a returned year outside 2000 to
    // 2063 stops the run.
    if (const auto when = dw::_dhav_time_in(bytes); when && (when->year() < 2000 || when->year() > 2063))
        __builtin_trap();
    return 0;
}

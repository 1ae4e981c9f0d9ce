// Transport-stream reassembly and the camcorder date block on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/start/readers/mdpm.h"
#include "engine/start/readers/mdpm_detail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string es = dw::_ts_video_es(bytes);
    if (es.size() > bytes.size()) __builtin_trap();  // payloads are parts of the packets
    (void)dw::_drop_emulation_prevention(es);
    if (const auto when = dw::_avchd_time_in(bytes); when && (when->year() < 1990 || when->year() > 2100))
        __builtin_trap();
    return 0;
}

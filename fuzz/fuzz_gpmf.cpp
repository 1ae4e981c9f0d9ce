// The GPS time of a GPMF packet, and the packet-time text, on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/start/readers/gpmf.h"
#include "engine/start/readers/gpmf_detail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto gps = dw::_gpmf_gps_time(bytes);
    if (gps && (gps->year() < 2000 || gps->year() > 2099)) __builtin_trap();
    const double pts = dw::_parse_packet_time(bytes);
    if (gps) (void)dw::_gps_start_at(*gps, pts, 0.0);
    return 0;
}

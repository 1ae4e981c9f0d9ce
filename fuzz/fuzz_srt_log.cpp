// The start of a per-frame subtitle log on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/start/readers/srt_log.h"
#include "engine/start/readers/srt_log_detail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)dw::_srt_start_in(bytes);
    return 0;
}

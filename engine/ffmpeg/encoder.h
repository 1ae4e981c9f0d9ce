// The H.264 encoder: which one works here (listed by FFmpeg and able to finish a
// short real encode), remembered for the process, and how each one is driven.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/guarded.h"

namespace dw {

inline constexpr std::string_view TEST_TIMEOUT_MARK = "TIMED OUT";

// The encoder that detect_encoder found working; empty when the process starts and
// emptied again when a codec switch changes what may work.
extern Guarded<std::string> ENC_CACHE;

// Time-outs of the test encodes: the first test, and the CPU encoder's second test
// after a first that ran out of time. Only tests change them.
struct EncoderTestTimeouts {
    double first = 30;
    double retry = 120;
};
extern EncoderTestTimeouts ENCODER_TEST_TIMEOUTS;

std::string encoder_label(std::string_view name);
// The pixel format the chain's last filter hands the encoder.
std::string encoder_pix(std::string_view name);
// The output arguments that select and configure the encoder at a quality
// ("high", "standard", "small"; anything else counts as "standard").
// Throws ValueError "unknown encoder '<name>'" for a name it does not know.
std::vector<std::string> video_codec_args(std::string_view name, std::string_view quality);

// The best working encoder, cached for the process. Throws NoEncoder when none works,
// and find_tools' error when there is no usable FFmpeg.
std::string detect_encoder(bool force_refresh = false);
// Whether the CPU encoder finishes a test encode with the FFmpeg in use.
std::pair<bool, std::string> cpu_encoder_works();

}  // namespace dw

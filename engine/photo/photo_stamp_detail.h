// Internals of the photo stamp, reachable by its tests.
#pragma once

#include <cstdint>

#include <QImage>

namespace dw {

// The sizes of one drawing, in pixels.
struct PhotoStampMetrics {
    std::int64_t size = 0;     // font size
    std::int64_t pad = 0;      // outline width and the extra inset of the margins
    std::int64_t shadow = 0;   // shadow offset right and down
    std::int64_t spacing = 0;  // extra gap between lines
};
// size/8 and size/16 rounded half to even, at least 2 and 1; pad 0 without outline.
PhotoStampMetrics _photo_metrics(std::int64_t size, bool outline);

}  // namespace dw

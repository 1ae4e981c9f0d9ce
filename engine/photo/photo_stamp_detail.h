// Internals of the photo stamp, reachable by its tests.
#pragma once

#include <cstdint>
#include <memory>

#include <QImage>

#include "engine/base/records.h"
#include "engine/time/start_info.h"

namespace dw {

// The sizes of one drawing, in pixels.
struct PhotoStampMetrics {
    std::int64_t size = 0;     // font size
    std::int64_t pad = 0;      // the extra inset of the margins (and the box's border)
    std::int64_t stroke = 0;   // outline width
    std::int64_t shadow = 0;   // shadow offset right and down
    std::int64_t spacing = 0;  // extra gap between lines
};
// The outline width is size/8 rounded half to even, at least 2 (0 without outline);
// the shadow offset size/16, at least 1. The inset is the outline width, or with the
// background box on the box's border, size x 0.28 rounded, at least 4, as on videos.
PhotoStampMetrics _photo_metrics(std::int64_t size, bool outline, bool box = false);

// The stamp of one drawing worked out for a W x H picture before any pixel is there:
// draw_stamp is a plan applied at once. Rows [top, bottom) are the only ones apply
// changes, so a picture that arrives row by row can be passed on above them early.
class PhotoStampPlan {
public:
    // Throws as draw_stamp does, before anything is drawn.
    PhotoStampPlan(int width, int height, const StartInfo& start, const StampSettings& st);
    int top() const;
    int bottom() const;
    void apply(QImage& picture) const;

private:
    struct Impl;
    std::shared_ptr<Impl> d_;
};

}  // namespace dw

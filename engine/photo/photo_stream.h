// A JPEG stamped into a JPEG while it is decoded: the encoder takes each row as soon
// as the decoder has it (rows of the stamp once the stamp is drawn), so decoding and
// encoding overlap on two threads. The pixels and bytes are those of loading, drawing
// and saving one after the other.
#pragma once

#include <optional>
#include <string>

#include <QImage>

#include "engine/base/cancel.h"
#include "engine/base/records.h"
#include "engine/time/start_info.h"

namespace dw {

struct StreamedPhoto {
    QImage picture;     // the stamped picture, whole
    std::string bytes;  // its JPEG file, with the EXIF and ICC below; empty when the encoder refused
    std::string exif;   // the source's EXIF with orientation 1 (empty for none)
    std::string icc;    // the source's ICC profile (empty for none)
};

// None when the source does not take this road (not a JPEG, turned by its EXIF
// orientation, CMYK, damaged: the ordinary road then reads it and says why). Throws
// the drawing's refusals, and Cancelled when the cancel event is set once the picture
// is drawn.
std::optional<StreamedPhoto> _stream_jpeg(const std::string& src, const StartInfo& start, const StampSettings& st,
                                          const CancelEvent* cancel);

}  // namespace dw

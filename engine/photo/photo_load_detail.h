// Internals of the photo loader, reachable by its tests.
#pragma once

#include <cstdint>
#include <string>

#include <QImage>

namespace dw {

// The picture as it is shown for an EXIF orientation (2 mirror, 3 half turn, 4 flip,
// 5 transpose, 6 quarter turn clockwise, 7 transverse, 8 quarter turn counter-
// clockwise); a copy for any other value.
QImage _upright(const QImage& picture, std::int64_t orientation);

// The EXIF block of the upright picture: when the picture was turned (orientation 2
// to 8) the orientation tag goes; then, when any tag is left, the orientation is set
// to 1 (added when absent). Empty when no tag is left or the block cannot be read or
// written.
std::string _upright_exif(const std::string& block, bool turned);

// The first APP1 EXIF block and the ICC profile (its APP2 chunks joined in sequence
// order) of a JPEG held in memory, from the markers before the first scan.
void _jpeg_metadata(const std::string& bytes, std::string& exif, std::string& icc);

// The EXIF of a PNG's eXIf chunk or a WebP's EXIF chunk exactly as stored (as an
// EXIF block), so every byte of it, maker notes included, travels to the copy; empty
// when there is none or the chunks are damaged.
std::string _stored_exif(const std::string& bytes);

// IFD0's orientation in an EXIF block; 1 when it has none or cannot be read.
std::int64_t _exif_orientation(const std::string& block);

// The ICC profile when it describes RGB pixels (its header's colour space "RGB "),
// else empty: the loaded picture is always RGB, and a CMYK or grey profile beside RGB
// pixels would make colour-managed viewers show wrong colours.
std::string _icc_for_rgb(std::string icc);

// The height of a preview `max_width` wide: height x max_width / width rounded half to
// even, at least 1.
std::int64_t _preview_height(std::int64_t width, std::int64_t height, std::int64_t max_width);

}  // namespace dw

// Encoding a stamped photo with its metadata: JPEG (quality 95, 4:4:4, optimised
// coding) through libjpeg, PNG and TIFF (LZW) through Qt, each with the ICC profile
// and the EXIF block when present.
#pragma once

#include <string>

#include <QImage>

namespace dw {

inline constexpr int JPEG_QUALITY = 95;

// The largest EXIF block a JPEG's APP1 segment holds.
inline constexpr std::size_t JPEG_EXIF_MAX = 65533;

// The whole file for `ext` (".png", ".tif", anything else JPEG) in memory. Throws
// RuntimeError when the encoder refuses the picture or its metadata (an EXIF block
// too large for a JPEG, one exiv2 cannot place in a TIFF).
std::string encode_photo(const QImage& picture, const std::string& ext, const std::string& exif,
                         const std::string& icc);

// Asked before a row is read: waits until `need` rows may be read and returns how many
// may, or -1 to abandon the encoding.
using JpegRowsReady = int (*)(void* ctx, int need);

// The JPEG of encode_photo for an RGB888 picture whose rows may still be arriving:
// `ready` (when not null) says how far they have. Throws Cancelled when `ready`
// abandons it, RuntimeError when the encoder refuses.
std::string encode_jpeg(const QImage& picture, const std::string& exif, const std::string& icc, JpegRowsReady ready,
                        void* ctx);

// A picture file held in memory decoded completely, its format told by its content,
// to check it (a JPEG is decoded into `reuse` when that has its size, saving a fresh
// allocation). Throws PhotoReadError with the reader's error.
QImage decode_photo_bytes(const std::string& bytes, QImage* reuse = nullptr);

}  // namespace dw

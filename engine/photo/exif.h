// EXIF as the photo engine reads it, through exiv2: the tags of IFD0 and of the Exif
// sub-directory as maps, from an EXIF block or from a photo file, and a photo's
// header facts (format, size, pixel mode, picture count) without decoding its pixels.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine/base/errors.h"

namespace dw {

// Sets exiv2 up once per process (its XMP toolkit must be ready before any thread
// parses XMP, and its warnings belong to no console of ours). Every use of exiv2 in
// the photo engine calls it first.
void init_exiv2();

// EXIF tag numbers the photo engine reads.
inline constexpr std::uint16_t EXIF_IFD = 34665;  // IFD0: pointer to the Exif sub-directory
inline constexpr std::uint16_t T_DATETIME = 306;
inline constexpr std::uint16_t T_ORIENT = 274;
inline constexpr std::uint16_t T_ORIGINAL = 36867;
inline constexpr std::uint16_t T_DIGITIZED = 36868;
inline constexpr std::uint16_t T_OFF = 36880;
inline constexpr std::uint16_t T_OFF_ORIGINAL = 36881;
inline constexpr std::uint16_t T_OFF_DIGITIZED = 36882;

// One tag's value: its bytes for text and byte-string types, its text form for any
// other type, and its first number for the integer types.
struct ExifValue {
    bool is_bytes = false;
    std::string bytes;
    std::string text;
    std::optional<std::int64_t> integer;
    bool operator==(const ExifValue&) const = default;
};
using ExifDir = std::map<std::uint16_t, ExifValue>;

// IFD0 and the Exif sub-directory (empty when it is absent or cannot be read).
struct ExifTags {
    ExifDir ifd0;
    ExifDir exif;
    bool empty() const { return ifd0.empty() && exif.empty(); }
    bool operator==(const ExifTags&) const = default;
};

// The tags of an EXIF block ("Exif" 0x00 0x00 and the TIFF structure); empty tags for
// an empty, short or damaged block. Never throws.
ExifTags exif_tags_from_block(std::string_view block);

// The block with IFD0's orientation set to 1 (a SHORT) when it holds another value;
// unchanged when it has none or cannot be read; empty when a damaged block cannot be
// rewritten to say 1 (the picture it belongs to is upright already).
std::string exif_with_orientation_one(const std::string& block);

// A picture file could not be read as a photo; kind() names why ("UnsupportedFormatError",
// "InvalidDataError" ...), as the probe's refusal shows it.
class PhotoReadError : public ValueError {
public:
    PhotoReadError(std::string kind, const std::string& message) : ValueError(message), kind_(std::move(kind)) {}
    const char* kind() const noexcept override { return kind_.c_str(); }

private:
    std::string kind_;
};

// What the image reader tells of a photo file from its header.
struct PhotoHeader {
    std::string format;  // upper case ("JPEG", "PNG" ...); empty when the reader names none
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::string mode;  // "RGB", "RGBA", "L", "I;16", "P" or "1"
    std::int64_t pictures = 1;
    ExifTags exif;
};

// Opens the photo at `path` (its format told by its content, not its name) far enough
// to read its header and EXIF; the pixels are not decoded. Throws PhotoReadError when
// it cannot be read as a picture, OSError when it cannot be opened. EXIF problems leave
// the tags empty.
PhotoHeader read_photo_header(const std::string& path);

// The EXIF tags exiv2 finds in a whole picture file held in memory (any format it
// knows); empty tags when it finds none or the bytes are damaged. Never throws.
ExifTags exif_tags_from_image(std::string_view bytes);

}  // namespace dw

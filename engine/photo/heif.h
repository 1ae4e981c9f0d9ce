// HEIC and HEIF photos: the EXIF block straight from the file's box structure (a
// reader of our own that decodes nothing), and the displayed size and the upright
// picture from libheif, because the FFmpeg this build runs (5.1) cannot open HEIF.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <QImage>

namespace dw {

// The EXIF block of the HEIC/HEIF file: "Exif" 0x00 0x00 followed by the TIFF
// structure ("II" or "MM" first), or empty bytes when the file has none, cannot be
// read or is damaged. Reads at most the first 4 MiB and the Exif item. Never throws.
std::string heif_exif(const std::string& path);

// The (width, height) of the primary picture on display, with the container's
// rotation already applied. Throws ValueError with libheif's reason, or "no picture
// found in this HEIC file".
std::pair<std::int64_t, std::int64_t> heif_size(const std::string& path);

// The primary picture decoded upright (rotation, mirroring and tile grids applied by
// libheif) and its EXIF block with the orientation set to 1 (the picture is already
// turned; empty when the file has no EXIF).
struct HeifPicture {
    QImage picture;
    std::string exif;
    std::string icc;  // the file's ICC colour profile, empty for none
};
// Throws ValueError "This HEIC photo could not be decoded: " + libheif's reason.
HeifPicture heif_decode(const std::string& path);

}  // namespace dw

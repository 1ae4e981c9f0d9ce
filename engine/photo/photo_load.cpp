/*
 * Turns a photo file into an upright RGB or RGBA picture with the EXIF and ICC bytes that still
 * fit it, then stamps it or renders a PNG preview. _load_upright is the centre: files with a HEIF
 * extension go to libheif, and others are read whole, searched for metadata, and decoded by
 * TurboJPEG with Qt as the fallback. The orientation must be taken from the EXIF before that block
 * is rewritten, because the pixels are turned by it. render_photo draws on the upright pixels, and
 * render_photo_preview shrinks that same result. decode_photo_bytes shares the decoders but does
 * no metadata work and no turning.
 */
#include "engine/photo/photo_load.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QTransform>

#include <turbojpeg.h>
#include <exiv2/exiv2.hpp>

#include "engine/base/errors.h"
#include "engine/base/os_text.h"
#include "engine/base/paths.h"
#include "engine/job/preview.h"
#include "engine/photo/exif.h"
#include "engine/photo/heif.h"
#include "engine/photo/photo_load_detail.h"
#include "engine/photo/photo_probe.h"
#include "engine/photo/photo_save.h"
#include "engine/photo/photo_stamp.h"
#include "engine/platform/file_access.h"

namespace dw {

namespace fs = std::filesystem;

namespace {

// The explicit lengths keep the NUL bytes; built from the literal alone, each string would end at
// its first NUL and match too loosely.
const std::string EXIF_HEAD("Exif\0\0", 6);
const std::string ICC_HEAD("ICC_PROFILE\0", 12);

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// Decided by the extension alone, with ASCII case ignored; the content is not consulted.
bool is_heif(const std::string& path) {
    const std::string ext = lower(std::string(name_parts(path).ext));
    for (const auto e : HEIF_EXTS)
        if (ext == e) return true;
    return false;
}

std::string read_source(const std::string& path) {
    UniqueFd fd = open_for_reading(path);
    std::string bytes;
    if (const int err = read_whole(fd.get(), bytes); err != 0) throw os_error(err, "Cannot read", path);
    return bytes;
}

// At least four bytes are required, so the three indexes are in range. The third byte is the 0xFF
// that opens the marker after the start-of-image pair.
bool is_jpeg(const std::string& b) {
    return b.size() > 3 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8 &&
           static_cast<unsigned char>(b[2]) == 0xFF;
}

// The first APP1 EXIF block and the ICC profile of the APP2 chunks (in their
// sequence order) of a JPEG, from the markers before the first scan.
}  // namespace

// Appends to `icc` and leaves a non-empty `exif` as it is, so the caller passes both strings
// empty.
void _jpeg_metadata(const std::string& b, std::string& exif, std::string& icc) {
    // The map sorts the chunks by sequence number, whatever their order in the file; for a
    // repeated number emplace keeps the first.
    std::map<int, std::string> chunks;
    std::size_t p = 2;
    while (p + 4 <= b.size()) {
        if (static_cast<unsigned char>(b[p]) != 0xFF) break;
        const auto marker = static_cast<unsigned char>(b[p + 1]);
        // A marker may be preceded by extra 0xFF fill bytes, so step one byte and look again.
        if (marker == 0xFF) {
            ++p;
            continue;
        }
        // End of image or start of scan: what follows a scan header is compressed data, not
        // segments with a length.
        if (marker == 0xD9 || marker == 0xDA) break;
        // These markers stand alone; reading a length after them would throw the walk off.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            p += 2;
            continue;
        }
        // The big-endian length counts its own two bytes but not the marker. Bytes 00 10 give 16:
        // a body of 14 bytes, and the next marker at p + 18.
        const std::size_t len = static_cast<unsigned char>(b[p + 2]) << 8 | static_cast<unsigned char>(b[p + 3]);
        // A length below 2 would wrap `len - 2` around. A segment running past the end stops the
        // walk, and what was found so far is kept.
        if (len < 2 || p + 2 + len > b.size()) break;
        const std::string_view body(b.data() + p + 4, len - 2);
        if (marker == 0xE1 && exif.empty() && body.starts_with(EXIF_HEAD)) exif = std::string(body);
        // The data starts at byte 14, after the 12-byte signature, the sequence number and the
        // chunk count; a chunk with no data is ignored.
        if (marker == 0xE2 && body.size() > 14 && body.starts_with(ICC_HEAD)) {
            const int seq = static_cast<unsigned char>(body[12]);
            chunks.emplace(seq, std::string(body.substr(14)));
        }
        p += 2 + len;
    }
    for (const auto& [seq, data] : chunks) icc += data;
}

namespace {

// A JPEG decoded straight to RGB by libjpeg-turbo; a null picture when it cannot
// (a CMYK JPEG, say), so the image reader tries instead.
QImage turbo_decode(const std::string& b, QImage* into = nullptr, int flags = 0) {
    std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
    if (!tj) return {};
    int w = 0, h = 0, sub = 0, space = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(b.data());
    const auto size = static_cast<unsigned long>(b.size());
    if (tjDecompressHeader3(tj.get(), data, size, &w, &h, &sub, &space) != 0) return {};
    if (space == TJCS_CMYK || space == TJCS_YCCK || w <= 0 || h <= 0) return {};
    // Computed in double because the product can overflow an int. 30000 x 30000 needs 2.7e9 bytes
    // against a limit of about 2.15e9, so it gets a null picture here and the caller turns to Qt.
    if (static_cast<double>(w) * h * 3 > PHOTO_ALLOCATION_LIMIT_MB * 1048576.0) return {};
    // The caller's buffer is taken only when size and format match exactly. Moving it instead of
    // copying adds no second reference, so bits() need not duplicate the pixels; it also leaves
    // `*into` null.
    QImage img = into && into->width() == w && into->height() == h && into->format() == QImage::Format_RGB888
                     ? std::move(*into)
                     : QImage(w, h, QImage::Format_RGB888);
    if (img.isNull()) return {};
    // The row stride comes from the image because QImage pads rows to four bytes: a row 5 pixels
    // wide holds 15 bytes but takes 16.
    if (tjDecompress2(tj.get(), data, size, img.bits(), w, static_cast<int>(img.bytesPerLine()), h, TJPF_RGB, flags) !=
        0)
        return {};
    return img;
}

const char* reader_error(QImageReader::ImageReaderError e) {
    switch (e) {
        case QImageReader::UnsupportedFormatError:
            return "UnsupportedFormatError";
        case QImageReader::InvalidDataError:
            return "InvalidDataError";
        case QImageReader::DeviceError:
            return "DeviceError";
        default:
            return "UnknownError";
    }
}

// The first picture of the file by Qt's readers, told by content; never turned.
QImage qt_decode(const std::string& b) {
    // fromRawData does not copy, so `b` must outlive the buffer and the reader; the picture
    // returned has pixels of its own.
    QByteArray bytes = QByteArray::fromRawData(b.data(), static_cast<qsizetype>(b.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // The turn is left to _upright; if the reader did it too, the picture would be turned twice.
    reader.setAutoTransform(false);
    reader.setAllocationLimit(PHOTO_ALLOCATION_LIMIT_MB);
    QImage img;
    if (!reader.read(&img) || img.isNull())
        throw PhotoReadError(reader_error(reader.error()),
                             "This photo could not be read: " + reader.errorString().toStdString());
    return img;
}

// Each byte passes through unsigned char so that values from 0x80 up are not sign-extended. The
// caller makes sure that p + 4 lies within the data.
std::uint32_t be32(const std::string& b, std::size_t p) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[p])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[p + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[p + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[p + 3]));
}
std::uint32_t le32(const std::string& b, std::size_t p) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[p])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[p + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[p + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[p + 3])) << 24;
}

// Accepts a TIFF structure with or without the EXIF head and returns it with exactly one. Data
// without a byte order mark gives an empty string, which makes _load_upright keep the block from
// exiv2.
std::string as_block(std::string_view tiff) {
    if (tiff.starts_with(EXIF_HEAD)) tiff.remove_prefix(6);
    if (!tiff.starts_with("II") && !tiff.starts_with("MM")) return {};
    return EXIF_HEAD + std::string(tiff);
}

}  // namespace

std::string _stored_exif(const std::string& b) {
    if (b.size() > 8 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
        // A PNG chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, hence 12
        // bytes around the data.
        for (std::size_t p = 8; p + 12 <= b.size();) {
            const std::uint32_t len = be32(b, p);
            // The loop condition guarantees p + 12 <= size, so this subtraction cannot wrap, while
            // adding an untested length to p could.
            if (len > b.size() - p - 12) break;
            if (b.compare(p + 4, 4, "eXIf") == 0) return as_block(std::string_view(b).substr(p + 8, len));
            if (b.compare(p + 4, 4, "IEND") == 0) break;
            p += 12 + static_cast<std::size_t>(len);
        }
    } else if (b.size() > 12 && b.compare(0, 4, "RIFF") == 0 && b.compare(8, 4, "WEBP") == 0) {
        for (std::size_t p = 12; p + 8 <= b.size();) {
            const std::uint32_t len = le32(b, p + 4);
            if (len > b.size() - p - 8) break;
            if (b.compare(p, 4, "EXIF") == 0) return as_block(std::string_view(b).substr(p + 8, len));
            // RIFF pads chunks to an even size: a length of 5 moves on by 8 + 5 + 1 = 14 bytes.
            p += 8 + static_cast<std::size_t>(len) + (len & 1);
        }
    }
    return {};
}

namespace {

// Tags of a TIFF's own picture structure that mean nothing beside other pixels.
constexpr std::uint16_t STRUCTURE_TAGS[] = {254, 255, 256, 257, 258, 259, 262,   263, 266,   273,   277,
                                            278, 279, 280, 281, 284, 290, 291,   317, 320,   322,   323,
                                            324, 325, 338, 339, 340, 341, 34675, 700, 33723, 34377, 37724};

// The EXIF block exiv2 finds in a whole picture file (PNG, WebP, TIFF ...) and its
// ICC profile; both empty when it finds none or the bytes are damaged.
void exiv2_metadata(const std::string& b, std::string& exif, std::string& icc) {
    init_exiv2();
    try {
        auto image =
            Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(b.data()), static_cast<long>(b.size()));
        if (!image.get()) return;
        image->readMetadata();
        if (image->iccProfileDefined()) {
            const Exiv2::DataBuf* p = image->iccProfile();
            icc.assign(reinterpret_cast<const char*>(p->pData_), static_cast<std::size_t>(p->size_));
        }
        Exiv2::ExifData data = image->exifData();
        // A TIFF keeps its pixel layout in the same directory as its descriptive tags, so the
        // layout tags are removed. Orientation (274) is not in the list and survives for
        // _exif_orientation. erase returns the next element, so the iterator is not advanced
        // again.
        if (image->mimeType() == "image/tiff") {
            for (auto it = data.begin(); it != data.end();) {
                const bool structure = it->groupName() == "Image" &&
                                       std::find(std::begin(STRUCTURE_TAGS), std::end(STRUCTURE_TAGS), it->tag()) !=
                                           std::end(STRUCTURE_TAGS);
                it = structure ? data.erase(it) : std::next(it);
            }
        }
        if (data.empty()) return;
        Exiv2::ByteOrder order = image->byteOrder();
        if (order == Exiv2::invalidByteOrder) order = Exiv2::littleEndian;
        Exiv2::Blob blob;
        // With no original buffer to patch, exiv2 writes a whole new TIFF structure into `blob`.
        Exiv2::ExifParser::encode(blob, nullptr, 0, order, data);
        if (!blob.empty()) exif = EXIF_HEAD + std::string(reinterpret_cast<const char*>(blob.data()), blob.size());
    } catch (const std::exception&) {
        exif.clear();
    }
}

}  // namespace

// The number is passed on unchecked, so callers must cope with values outside 1 to 8; _upright
// leaves the picture as it is for those.
std::int64_t _exif_orientation(const std::string& block) {
    const ExifTags tags = exif_tags_from_block(block);
    const auto it = tags.ifd0.find(T_ORIENT);
    return it != tags.ifd0.end() && it->second.integer ? *it->second.integer : 1;
}

namespace {

QImage to_mode(QImage img) {
    // Palette pictures go to RGBA whatever their colour table holds, since its entries may be
    // transparent.
    const bool alpha = img.format() == QImage::Format_Indexed8 || img.hasAlphaChannel();
    const QImage::Format want = alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    if (img.format() != want) img = img.convertToFormat(want);
    if (img.isNull()) throw PhotoReadError("MemoryError", "This photo is too large to hold in memory.");
    return img;
}

}  // namespace

QImage _upright(const QImage& p, std::int64_t orientation) {
    switch (orientation) {
        case 2:
            return p.mirrored(true, false);
        case 3:
            return p.mirrored(true, true);
        case 4:
            return p.mirrored(false, true);
        case 5:
            // With rows AB / CD, the clockwise turn gives CA / DB and the left-right mirror AC /
            // BD, the transpose.
            return p.transformed(QTransform().rotate(90)).mirrored(true, false);
        case 6:
            return p.transformed(QTransform().rotate(90));
        case 7:
            // The same turn, CA / DB, flipped top to bottom gives DB / CA, the transverse.
            return p.transformed(QTransform().rotate(90)).mirrored(false, true);
        case 8:
            return p.transformed(QTransform().rotate(270));
        default:
            return p;  // shared until written: the copy costs nothing until then
    }
}

std::string _upright_exif(const std::string& block, bool turned) {
    // 14 bytes are the 6-byte head and the 8-byte TIFF header; the upper bound is there because
    // the size is narrowed to 32 bits below.
    if (block.size() < 14 || !block.starts_with(EXIF_HEAD) || block.size() - 6 > UINT32_MAX) return {};
    init_exiv2();
    try {
        Exiv2::ExifData data;
        const auto* tiff = reinterpret_cast<const Exiv2::byte*>(block.data() + 6);
        const auto size = static_cast<std::uint32_t>(block.size() - 6);
        const Exiv2::ByteOrder order = Exiv2::ExifParser::decode(data, tiff, size);
        const Exiv2::ExifKey key("Exif.Image.Orientation");
        const auto it = data.findKey(key);
        // Counts the tags besides orientation. A block holding only orientation 6 has nothing left
        // once the picture is turned, so it becomes empty; one holding only orientation 1, with no
        // turn made, is returned as it came.
        const std::size_t others = data.count() - (it == data.end() ? 0 : 1);
        if (turned ? others == 0 : data.empty()) return {};
        // Already a single SHORT of value 1, so the original bytes go back without being encoded
        // again.
        if (it != data.end() && it->typeId() == Exiv2::unsignedShort && it->count() == 1 && it->toLong(0) == 1)
            return block;
        if (it != data.end())
            *it = static_cast<std::uint16_t>(1);
        else
            data[key.key()] = static_cast<std::uint16_t>(1);
        // Written in place when the tag was there, so every other byte stays.
        std::vector<Exiv2::byte> buf(tiff, tiff + size);
        Exiv2::Blob blob;
        const Exiv2::WriteMethod how = Exiv2::ExifParser::encode(blob, buf.data(), size, order, data);
        // A non-intrusive write has patched `buf` and that is the result; otherwise exiv2 has
        // built a new structure in `blob`.
        std::string out = how == Exiv2::wmNonIntrusive
                              ? EXIF_HEAD + std::string(reinterpret_cast<const char*>(buf.data()), buf.size())
                              : EXIF_HEAD + std::string(reinterpret_cast<const char*>(blob.data()), blob.size());
        // The result is read back, and a block that still asks for a turn is dropped, since
        // viewers would turn upright pixels again.
        return _exif_orientation(out) == 1 ? out : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

// An ICC header is 128 bytes long; testing the size first also keeps compare from throwing on a
// start position past the end.
std::string _icc_for_rgb(std::string icc) {
    // The profile's colour space lies in bytes 16 to 19 of its header.
    if (icc.size() < 128 || icc.compare(16, 4, "RGB ") != 0) return {};
    return icc;
}

// `width` must not be zero. Height 5 and width 2 at a maximum of 1 give 2.5, rounded to 2; 10000 x
// 1 at a maximum of 100 gives 0.01, raised to 1.
std::int64_t _preview_height(std::int64_t width, std::int64_t height, std::int64_t max_width) {
    const double h =
        std::nearbyint(static_cast<double>(height) * static_cast<double>(max_width) / static_cast<double>(width));
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(h));
}

LoadedPhoto _load_upright(const std::string& path) {
    LoadedPhoto out;
    if (is_heif(path)) {
        // libheif hands the picture upright with its EXIF orientation already 1.
        HeifPicture h = heif_decode(path);
        out.picture = to_mode(std::move(h.picture));
        out.exif = _upright_exif(h.exif, false);
        out.icc = _icc_for_rgb(std::move(h.icc));
        return out;
    }
    QImage stored;
    std::string exif;
    {
        const std::string bytes = read_source(path);
        if (is_jpeg(bytes)) {
            _jpeg_metadata(bytes, exif, out.icc);
            stored = turbo_decode(bytes);
        } else {
            exiv2_metadata(bytes, exif, out.icc);
            // The block as stored wins over the one exiv2 encoded anew; for formats _stored_exif
            // does not handle, exiv2's stays.
            if (std::string kept = _stored_exif(bytes); !kept.empty()) exif = std::move(kept);
        }
        if (stored.isNull()) stored = qt_decode(bytes);
    }  // the file's bytes go before the picture is turned
    const std::int64_t orientation = exif.empty() ? 1 : _exif_orientation(exif);
    // This range must match the cases in _upright. For values such as 0 or 9 the pixels stay as
    // they are, and the EXIF is treated as that of an unturned picture.
    const bool turned = orientation >= 2 && orientation <= 8;
    out.picture = to_mode(_upright(stored, orientation));
    // Drops the unturned picture early to lower peak memory. If out.picture still shares its
    // pixels, reference counting keeps them alive.
    stored = QImage();
    out.exif = _upright_exif(exif, turned);
    out.icc = _icc_for_rgb(std::move(out.icc));
    return out;
}

// The stamp is drawn after the turn, so it follows the picture as displayed; the EXIF and ICC
// strings are handed on untouched.
LoadedPhoto render_photo(const MediaInfo& info, const StartInfo& start, const StampSettings& st) {
    LoadedPhoto photo = _load_upright(info.path);
    draw_stamp(photo.picture, start, st);
    return photo;
}

std::string render_photo_preview(const MediaInfo& info, const StartInfo& start, const StampSettings& st,
                                 const std::string& png_path, std::int64_t max_width) {
    QImage picture = render_photo(info, start, st).picture;
    // A limit of zero or less turns scaling off, and a narrower picture is never enlarged. The
    // stamp is already drawn at full size, so it shrinks with the photo.
    if (max_width > 0 && picture.width() > max_width) {
        const auto h = _preview_height(picture.width(), picture.height(), max_width);
        picture = picture.scaled(static_cast<int>(max_width), static_cast<int>(h), Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation);
    }
    const std::string png = absolute_path(png_path);
    create_parent_folders(png);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Encoding goes to memory first, so a failed encode throws before write_file is reached.
    QImageWriter writer(&buffer, "png");
    if (!writer.write(picture))
        throw RuntimeError("The preview could not be written: " + writer.errorString().toStdString());
    write_file(png, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return png_path;
}

}  // namespace dw

namespace dw {

// When `reuse` is taken it is left null, even if decoding then fails, so a caller looping over
// pictures must store the result back to use the buffer again. Qt's path ignores it.
QImage decode_photo_bytes(const std::string& bytes, QImage* reuse) {
    // Only checked, never shown: the fast inverse DCT decodes every bit of the stream
    // all the same.
    if (is_jpeg(bytes))
        if (QImage img = turbo_decode(bytes, reuse, TJFLAG_FASTDCT); !img.isNull()) return img;
    return qt_decode(bytes);
}

}  // namespace dw

#include "engine/photo/exif.h"

#include <mutex>
#include <vector>

#include <QFile>
#include <QImageReader>
#include <QPixelFormat>

#include <exiv2/exiv2.hpp>

#include "engine/platform/file_access.h"

namespace dw {

void init_exiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

namespace {

bool integer_type(Exiv2::TypeId t) {
    switch (t) {
        case Exiv2::unsignedByte:
        case Exiv2::unsignedShort:
        case Exiv2::unsignedLong:
        case Exiv2::signedByte:
        case Exiv2::signedShort:
        case Exiv2::signedLong:
            return true;
        default:
            return false;
    }
}

bool bytes_type(Exiv2::TypeId t) { return t == Exiv2::asciiString || t == Exiv2::undefined || t == Exiv2::string; }

ExifValue value_of(const Exiv2::Exifdatum& d) {
    ExifValue v;
    const Exiv2::TypeId type = d.typeId();
    if (bytes_type(type)) {
        v.is_bytes = true;
        const long size = d.size();
        if (size > 0) {
            std::vector<Exiv2::byte> buf(static_cast<std::size_t>(size));
            d.copy(buf.data(), Exiv2::littleEndian);  // text and bytes have no byte order
            v.bytes.assign(reinterpret_cast<const char*>(buf.data()), buf.size());
        }
    } else {
        v.text = d.toString();
        if (integer_type(type) && d.count() > 0) v.integer = static_cast<std::int64_t>(d.toLong(0));
    }
    return v;
}

ExifTags tags_of(const Exiv2::ExifData& data) {
    ExifTags out;
    for (const Exiv2::Exifdatum& d : data) {
        const std::string group = d.groupName();
        if (group == "Image")
            out.ifd0[d.tag()] = value_of(d);
        else if (group == "Photo")
            out.exif[d.tag()] = value_of(d);
    }
    return out;
}

std::string_view tiff_of(std::string_view block) {
    if (block.size() < 6 || block.substr(0, 6) != std::string_view("Exif\0\0", 6)) return {};
    return block.substr(6);
}

// PIL's names of a picture's pixel mode, from the format Qt would decode it into.
std::string mode_of(QImage::Format f) {
    switch (f) {
        case QImage::Format_Mono:
        case QImage::Format_MonoLSB:
            return "1";
        case QImage::Format_Indexed8:
            return "P";
        case QImage::Format_Grayscale8:
            return "L";
        case QImage::Format_Grayscale16:
            return "I;16";
        case QImage::Format_Invalid:
            return "RGB";
        default:
            return QImage::toPixelFormat(f).alphaUsage() == QPixelFormat::UsesAlpha ? "RGBA" : "RGB";
    }
}

const char* reader_error_name(QImageReader::ImageReaderError e) {
    switch (e) {
        case QImageReader::FileNotFoundError:
            return "FileNotFoundError";
        case QImageReader::DeviceError:
            return "DeviceError";
        case QImageReader::UnsupportedFormatError:
            return "UnsupportedFormatError";
        case QImageReader::InvalidDataError:
            return "InvalidDataError";
        default:
            return "UnknownError";
    }
}

ExifTags tags_of_image(Exiv2::Image* image) {
    if (!image) return {};
    image->readMetadata();
    return tags_of(image->exifData());
}

}  // namespace

ExifTags exif_tags_from_block(std::string_view block) {
    const std::string_view tiff = tiff_of(block);
    if (tiff.size() < 8) return {};
    init_exiv2();
    try {
        Exiv2::ExifData data;
        Exiv2::ExifParser::decode(data, reinterpret_cast<const Exiv2::byte*>(tiff.data()),
                                  static_cast<std::uint32_t>(std::min<std::size_t>(tiff.size(), UINT32_MAX)));
        return tags_of(data);
    } catch (const std::exception&) {  // Exiv2::AnyError and allocation failures
        return {};
    }
}

namespace {

std::string with_prefix(const Exiv2::byte* data, std::size_t size) {
    return std::string("Exif\0\0", 6) + std::string(reinterpret_cast<const char*>(data), size);
}

bool orientation_is_one(const std::string& block) {
    const ExifTags tags = exif_tags_from_block(block);
    const auto it = tags.ifd0.find(T_ORIENT);
    return it != tags.ifd0.end() && it->second.integer == 1;
}

}  // namespace

std::string exif_with_orientation_one(const std::string& block) {
    const std::string_view tiff = tiff_of(block);
    if (tiff.size() < 8 || tiff.size() > UINT32_MAX) return block;
    init_exiv2();
    try {
        Exiv2::ExifData data;
        const Exiv2::ByteOrder order = Exiv2::ExifParser::decode(
            data, reinterpret_cast<const Exiv2::byte*>(tiff.data()), static_cast<std::uint32_t>(tiff.size()));
        const auto it = data.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (it == data.end()) return block;
        if (it->typeId() == Exiv2::unsignedShort && it->count() == 1 && it->toLong(0) == 1) return block;
        *it = static_cast<std::uint16_t>(1);  // a SHORT, whatever type the damaged tag had
        // Written in place when it fits, so every other byte of the block stays.
        std::vector<Exiv2::byte> buf(tiff.begin(), tiff.end());
        Exiv2::Blob blob;
        const Exiv2::WriteMethod how =
            Exiv2::ExifParser::encode(blob, buf.data(), static_cast<std::uint32_t>(buf.size()), order, data);
        std::string out =
            how == Exiv2::wmNonIntrusive ? with_prefix(buf.data(), buf.size()) : with_prefix(blob.data(), blob.size());
        if (orientation_is_one(out)) return out;
        // A damaged structure whose parts overlap can defeat the in-place write: then a
        // fresh structure from the tags read, and failing that no EXIF at all, since an
        // orientation other than 1 would turn an upright picture again.
        blob.clear();
        Exiv2::ExifParser::encode(blob, nullptr, 0, order, data);
        out = with_prefix(blob.data(), blob.size());
        return orientation_is_one(out) ? out : std::string();
    } catch (const std::exception&) {
        return block;
    }
}

ExifTags exif_tags_from_image(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > LONG_MAX) return {};
    init_exiv2();
    try {
        const auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()),
                                                     static_cast<long>(bytes.size()));
        return tags_of_image(image.get());
    } catch (const std::exception&) {
        return {};
    }
}

PhotoHeader read_photo_header(const std::string& path) {
    PhotoHeader out;
    {
        UniqueFd fd = open_for_reading(path);
        QFile file;
        if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            throw PhotoReadError("DeviceError", "cannot open " + path);
        QImageReader reader(&file);
        reader.setDecideFormatFromContent(true);
        reader.setAutoTransform(false);
        if (!reader.canRead())
            throw PhotoReadError(reader_error_name(reader.error()), reader.errorString().toStdString());
        out.format = reader.format().toUpper().toStdString();
        // Counted first: Qt's TIFF reader counts from the device's start, and reading
        // the size moves it.
        const int count = reader.imageCount();
        out.pictures = count > 0 ? count : 1;
        const QSize size = reader.size();
        if (!size.isValid() || size.isEmpty())
            throw PhotoReadError("InvalidDataError", "the picture's size cannot be read");
        out.width = size.width();
        out.height = size.height();
        out.mode = mode_of(reader.imageFormat());
    }
    // EXIF problems never make a photo unreadable. exiv2 reads the file by its content,
    // not its name. The path is absolute, so exiv2 never takes it for a URL or for "-"
    // (standard input), and network reading is switched off besides.
    init_exiv2();
    try {
        const auto image = Exiv2::ImageFactory::open(path, false);
        out.exif = tags_of_image(image.get());
    } catch (const std::exception&) {
        out.exif = {};
    }
    return out;
}

}  // namespace dw

/*
 * Turns a finished picture into the bytes of a JPEG, PNG or TIFF file, with its EXIF block and
 * colour profile placed where the format wants them. encode_photo picks the encoder by extension.
 * JPEG goes row by row through libjpeg and can wait for rows still being produced, while PNG and
 * TIFF are encoded whole by Qt and get their metadata added afterwards. The EXIF block arrives
 * with its six-byte "Exif" prefix, which JPEG keeps and the other two cut off. Encoder failures
 * leave as exceptions, raised outside the code that libjpeg may jump out of.
 */
#include "engine/photo/photo_save.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <QBuffer>
#include <QImageWriter>

#include <jpeglib.h>
#include <zlib.h>
#include <exiv2/exiv2.hpp>

#include "engine/base/errors.h"
#include "engine/photo/exif.h"

namespace dw {

namespace {

const std::string EXIF_HEAD("Exif\0\0", 6);

// ---- JPEG through libjpeg --------------------------------------------------------

struct JpegError {
    // Must stay the first member: jpeg_fail casts the error manager pointer libjpeg hands back to
    // a JpegError pointer.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg does not expect error_exit to return, and its default handler ends the process. The
// message is formatted before the jump, into a JpegError owned by the caller, so it outlives
// jpeg_encode's frame.
extern "C" void jpeg_fail(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// libjpeg's memory destination allocates with malloc, so its buffer needs free, not delete.
struct MemFree {
    void operator()(unsigned char* p) const { std::free(p); }
};

// libjpeg's work kept free of C++ objects with destructors, since its errors jump out.
// Returns 0, or 1 with the library's message in err.message.
// `ready`, when given, is asked before each row for the count of rows that may be
// read (it waits until the row is there); -1 abandons the encoding (returns 2).
int jpeg_encode(const unsigned char* rgb, int w, int h, int stride, const std::string& exif, const std::string& icc,
                unsigned char** out, unsigned long* out_size, JpegError& err, JpegRowsReady ready, void* ctx) {
    jpeg_compress_struct cinfo;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    // The jump target is set before jpeg_create_compress, because even that call can report an
    // error. setjmp returns 0 on the way in and 1 when jpeg_fail jumps back.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return 1;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, out_size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so they come after it and before the quality and
    // sampling settings, which they would otherwise overwrite.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, JPEG_QUALITY, TRUE);
    // Huffman tables fitted to the picture need a second pass, so libjpeg holds the coefficients
    // of the whole picture in memory until jpeg_finish_compress.
    cinfo.optimize_coding = TRUE;
    // The defaults halve the chroma resolution both ways. Factors of 1 for every component give
    // 4:4:4, which keeps the colour edges of thin glyphs sharp.
    for (int c = 0; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    // Extra markers are accepted only between jpeg_start_compress and the first row, so both
    // metadata blocks go here.
    if (!exif.empty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                          static_cast<unsigned>(exif.size()));
    if (!icc.empty())
        jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(icc.data()), static_cast<unsigned>(icc.size()));
    int available = h;
    // With a callback no row counts as readable yet, so the loop asks before row 0. If it then
    // answers 16, rows 0 to 15 are written and the next question is for 17.
    if (ready) available = 0;
    while (cinfo.next_scanline < cinfo.image_height) {
        if (static_cast<int>(cinfo.next_scanline) >= available) {
            available = ready(ctx, static_cast<int>(cinfo.next_scanline) + 1);
            if (available < 0) {
                jpeg_destroy_compress(&cinfo);
                return 2;
            }
            continue;
        }
        // Rows are found by stride, not by width times 3, since QImage pads each row to four
        // bytes: 1001 pixels take 3003 bytes in a 3004-byte row. The const_cast serves libjpeg's
        // signature; the row is only read.
        JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<std::ptrdiff_t>(cinfo.next_scanline) * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // The output pointer and size are final only after this call.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 0;
}

}  // namespace

std::string encode_jpeg(const QImage& picture, const std::string& exif, const std::string& icc, JpegRowsReady ready,
                        void* ctx) {
    // A segment's 16-bit length counts its own two bytes, which leaves 65535 - 2 = 65533 for the
    // block, prefix included.
    if (exif.size() > JPEG_EXIF_MAX)
        throw RuntimeError("The EXIF data is too large for a JPEG (" + std::to_string(exif.size()) + " bytes).");
    // A profile is split over at most 255 numbered segments, each losing 14 bytes to its header:
    // 65533 - 14 = 65519 bytes of profile apiece.
    if (icc.size() > 255u * 65519u) throw RuntimeError("The colour profile is too large for a JPEG.");
    // An alpha channel is dropped, not blended with a background. An RGB picture is
    // read where it is, never through a copy of the handle: its rows may still be
    // arriving, written through the caller's handle, which a second handle would
    // make copy the picture away from under us.
    QImage converted;
    const QImage* source = &picture;
    // The conversion reads every row at once, so a picture whose rows are still arriving must come
    // in as RGB888.
    if (picture.format() != QImage::Format_RGB888) {
        converted = picture.convertToFormat(QImage::Format_RGB888);
        source = &converted;
    }
    const QImage& rgb = *source;
    // Catches a failed conversion as well as a null picture handed in, which converts to another
    // null one.
    if (rgb.isNull()) throw RuntimeError("Out of memory while saving the photo.");
    unsigned char* raw = nullptr;
    unsigned long size = 0;
    JpegError err{};
    // constBits, unlike bits, never detaches the image, so the encoder sees the very rows the
    // caller is writing.
    const int failed = jpeg_encode(rgb.constBits(), rgb.width(), rgb.height(), static_cast<int>(rgb.bytesPerLine()),
                                   exif, icc, &raw, &size, err, ready, ctx);
    std::unique_ptr<unsigned char, MemFree> owned(raw);
    if (failed == 2) throw Cancelled();
    if (failed) throw RuntimeError(std::string("The JPEG encoder failed: ") + err.message);
    return std::string(reinterpret_cast<const char*>(raw), size);
}

namespace {

// ---- PNG through Qt, with iCCP and eXIf chunks of our own -------------------------

void put_be32(std::string& s, std::uint32_t v) {
    // Most significant byte first, as PNG stores numbers: 258 becomes 00 00 01 02.
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The length counts the data alone, while the checksum covers type and data. Ten bytes of data
// make a chunk of 4 + 4 + 10 + 4 = 22 bytes.
std::string png_chunk(const char* type, const std::string& data) {
    std::string c;
    put_be32(c, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    c += body;
    put_be32(c, static_cast<std::uint32_t>(
                    ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    return c;
}

std::string deflated(const std::string& in) {
    // size goes in as the worst-case capacity and comes back as the length actually used, hence
    // the resize below.
    uLongf size = ::compressBound(static_cast<uLong>(in.size()));
    std::string out(size, '\0');
    if (::compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.data()),
                    static_cast<uLong>(in.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw RuntimeError("The colour profile could not be compressed.");
    out.resize(size);
    return out;
}

// A negative compression leaves Qt's default in place; for TIFF, 1 selects LZW.
QByteArray qt_encode(const QImage& picture, const char* format, int compression) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (compression >= 0) writer.setCompression(compression);
    if (!writer.write(picture))
        throw RuntimeError("The " + std::string(format) + " encoder failed: " + writer.errorString().toStdString());
    return bytes;
}

std::string encode_png(const QImage& picture, const std::string& exif, const std::string& icc) {
    const QByteArray qt = qt_encode(picture, "png", -1);
    const std::string file(qt.constData(), static_cast<std::size_t>(qt.size()));
    // Signature 8, then the IHDR chunk: length 4, type 4, data 13, checksum 4, so 33 bytes. The
    // new chunks go right behind it because iCCP must come before the palette and the pixel data.
    constexpr std::size_t AFTER_IHDR = 8 + 4 + 4 + 13 + 4;
    if (file.size() < AFTER_IHDR || file.compare(12, 4, "IHDR") != 0)
        throw RuntimeError("The PNG encoder wrote no picture header.");
    std::string extra;
    // The 13 bytes are the profile name, its terminating zero and the compression method 0
    // (deflate).
    if (!icc.empty()) extra += png_chunk("iCCP", std::string("ICC Profile\0\0", 13) + deflated(icc));
    // eXIf holds the bare TIFF structure, so the prefix is cut; a block with nothing after the
    // prefix adds no chunk.
    if (exif.size() > 6) extra += png_chunk("eXIf", exif.substr(6));
    return file.substr(0, AFTER_IHDR) + extra + file.substr(AFTER_IHDR);
}

// ---- TIFF through Qt (LZW), metadata through exiv2 --------------------------------

std::string encode_tiff(const QImage& picture, const std::string& exif, const std::string& icc) {
    const QByteArray qt = qt_encode(picture, "tiff", 1);
    std::string file(qt.constData(), static_cast<std::size_t>(qt.size()));
    if (exif.size() <= 6 && icc.empty()) return file;
    init_exiv2();
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(file.data()),
                                               static_cast<long>(file.size()));
        if (!image.get()) throw RuntimeError("The TIFF metadata could not be written.");
        // Loads the tags Qt wrote, such as size and strip positions. setExifData replaces the
        // whole set, so without them the file would lose its description of the pixels.
        image->readMetadata();
        Exiv2::ExifData data = image->exifData();
        if (exif.size() > 6) {
            Exiv2::ExifData source;
            Exiv2::ExifParser::decode(source, reinterpret_cast<const Exiv2::byte*>(exif.data() + 6),
                                      static_cast<std::uint32_t>(exif.size() - 6));
            for (const Exiv2::Exifdatum& d : source) {
                if (d.groupName() == "Thumbnail") continue;  // a TIFF keeps no JPEG preview
                // For tags of the main directory the values already in the new file win: the
                // source's ImageWidth, for example, may describe another picture.
                if (data.findKey(Exiv2::ExifKey(d.key())) != data.end() && d.groupName() == "Image") continue;
                data.add(d);
            }
        }
        if (!icc.empty()) {
            Exiv2::DataValue value(reinterpret_cast<const Exiv2::byte*>(icc.data()), static_cast<long>(icc.size()),
                                   Exiv2::invalidByteOrder, Exiv2::undefined);
            // Assigning by key replaces an existing profile instead of adding a second one.
            data["Exif.Image.InterColorProfile"] = value;
        }
        image->setExifData(data);
        image->writeMetadata();
        // The rewritten file lives in exiv2's own memory stream, not in `file`, so it is read back
        // from there at its new size.
        Exiv2::BasicIo& io = image->io();
        io.open();
        const long size = io.size();
        std::string out(static_cast<std::size_t>(size), '\0');
        io.seek(0, Exiv2::BasicIo::beg);
        if (io.read(reinterpret_cast<Exiv2::byte*>(out.data()), size) != size)
            throw RuntimeError("The TIFF metadata could not be written.");
        io.close();
        return out;
    } catch (const Exiv2::AnyError& e) {
        throw RuntimeError(std::string("The TIFF metadata could not be written: ") + e.what());
    }
}

}  // namespace

// The extension is matched exactly, with its dot and in lower case; the null callback on the JPEG
// path means all rows are already present.
std::string encode_photo(const QImage& picture, const std::string& ext, const std::string& exif,
                         const std::string& icc) {
    if (ext == ".png") return encode_png(picture, exif, icc);
    if (ext == ".tif") return encode_tiff(picture, exif, icc);
    return encode_jpeg(picture, exif, icc, nullptr, nullptr);
}

}  // namespace dw

/*
 * Decodes a JPEG on the calling thread while a second thread encodes the stamped result from the
 * same pixel buffer. decode_rows reports its row count to rows_decoded, which draws the stamp once
 * the rows under it are there and publishes how far the encoder may read; rows_ready holds the
 * encoder back until then. The count and the abandon flag pass under the Pipe's mutex, but the
 * pixels are read without it, which works because a published row is not written again.
 * _stream_jpeg turns unsuitable sources away before the thread starts and joins it before looking
 * at its result.
 */
#include "engine/photo/photo_stream.h"

#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include <jpeglib.h>
#include <turbojpeg.h>

#include "engine/base/errors.h"
#include "engine/photo/photo_load.h"
#include "engine/photo/photo_load_detail.h"
#include "engine/photo/photo_save.h"
#include "engine/photo/photo_stamp_detail.h"
#include "engine/platform/file_access.h"

namespace dw {

namespace {

// mgr must stay the first member: libjpeg hands back only a pointer to it, which decode_fail casts
// to the whole struct to reach the jump target.
struct DecodeError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

extern "C" void decode_fail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<DecodeError*>(cinfo->err)->jump, 1); }
// Warnings about damaged data go nowhere, as with the one-step decoder.
extern "C" void decode_quiet(j_common_ptr) {}

using RowsDone = void (*)(void* ctx, int rows);

// libjpeg's work kept free of C++ objects with destructors, since its errors jump out.
// Returns 0, or 1 when the picture cannot be decoded to RGB this way.
int decode_rows(const unsigned char* data, unsigned long size, unsigned char* out, int stride, int w, int h,
                RowsDone done, void* ctx) {
    jpeg_decompress_struct cinfo;
    DecodeError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = decode_fail;
    err.mgr.output_message = decode_quiet;
    // setjmp gives 0 when set up and 1 after a jump from decode_fail, so an error in any libjpeg
    // call below ends here.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, size);
    jpeg_read_header(&cinfo, TRUE);
    // The buffer behind out was sized by the caller for w x h, so a header that says otherwise
    // would send rows outside it.
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK ||
        static_cast<int>(cinfo.image_width) != w || static_cast<int>(cinfo.image_height) != h) {
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 3) {
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        // libjpeg may deliver fewer rows than asked for, so the pointers are set anew from
        // output_scanline each round. With 50 rows and full rounds it asks for 16, 16, 16 and 2.
        JSAMPROW rows[16];
        const int n = std::min<int>(16, static_cast<int>(cinfo.output_height - cinfo.output_scanline));
        for (int k = 0; k < n; ++k) rows[k] = out + static_cast<std::ptrdiff_t>(cinfo.output_scanline + k) * stride;
        jpeg_read_scanlines(&cinfo, rows, static_cast<JDIMENSION>(n));
        done(ctx, static_cast<int>(cinfo.output_scanline));
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

// The rows the encoder may read: those decoded above the stamp, and all decoded ones
// once the stamp is drawn.
struct Pipe {
    QImage* picture = nullptr;
    const PhotoStampPlan* plan = nullptr;
    // Used by the decoding thread alone, so it needs no lock.
    bool stamped = false;
    std::mutex mutex;
    std::condition_variable moved;
    // Rows counted from the top; this and abandoned are read and written under the mutex.
    int published = 0;
    bool abandoned = false;

    void publish(int rows, bool abandon = false) {
        {
            std::lock_guard lock(mutex);
            published = rows;
            abandoned = abandoned || abandon;
        }
        moved.notify_all();
    }
};

// With a stamp on rows [900, 960) of 1000, a call with 912 rows publishes 900, and the call with
// 960 draws the stamp and publishes 960. Drawing sooner would let later decoded rows overwrite
// part of it.
extern "C" void rows_decoded(void* ctx, int rows) {
    auto* p = static_cast<Pipe*>(ctx);
    if (!p->stamped && rows >= p->plan->bottom()) {
        p->plan->apply(*p->picture);
        p->stamped = true;
    }
    p->publish(p->stamped ? rows : std::min(rows, p->plan->top()));
}

// Returns all published rows, perhaps more than need, or -1 once abandoned. need must not exceed
// the picture's height, the largest count ever published.
extern "C" int rows_ready(void* ctx, int need) {
    auto* p = static_cast<Pipe*>(ctx);
    std::unique_lock lock(p->mutex);
    p->moved.wait(lock, [&] { return p->abandoned || p->published >= need; });
    return p->abandoned ? -1 : p->published;
}

bool is_jpeg(const std::string& b) {
    return b.size() > 3 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8 &&
           static_cast<unsigned char>(b[2]) == 0xFF;
}

}  // namespace

std::optional<StreamedPhoto> _stream_jpeg(const std::string& src, const StartInfo& start, const StampSettings& st,
                                          const CancelEvent* cancel) {
    std::string bytes;
    {
        UniqueFd fd = open_for_reading(src);
        if (read_whole(fd.get(), bytes) != 0) return std::nullopt;
    }
    if (!is_jpeg(bytes)) return std::nullopt;
    std::string exif, icc;
    _jpeg_metadata(bytes, exif, icc);
    icc = _icc_for_rgb(std::move(icc));
    const std::int64_t orientation = exif.empty() ? 1 : _exif_orientation(exif);
    // EXIF orientations 2 to 8 mirror or turn the picture, so its upright rows would not be the
    // decoded ones. Other values pass as upright.
    if (orientation >= 2 && orientation <= 8) return std::nullopt;
    exif = _upright_exif(exif, false);
    // A JPEG cannot carry a larger EXIF: the copy goes without, as the encoder's
    // refusal would have it.
    if (exif.size() > JPEG_EXIF_MAX) exif.clear();

    int w = 0, h = 0, sub = 0, space = 0;
    {
        std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
        if (!tj || tjDecompressHeader3(tj.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<unsigned long>(bytes.size()), &w, &h, &sub, &space) != 0)
            return std::nullopt;
    }
    // Worked out as double so that the product cannot overflow an int: 6000 x 4000 needs
    // 72,000,000 bytes, about 68.7 MB.
    if (space == TJCS_CMYK || space == TJCS_YCCK || w <= 0 || h <= 0 ||
        static_cast<double>(w) * h * 3 > PHOTO_ALLOCATION_LIMIT_MB * 1048576.0)
        return std::nullopt;

    const PhotoStampPlan plan(w, h, start, st);  // refuses before anything is decoded
    StreamedPhoto out;
    out.exif = exif;
    out.icc = icc;
    out.picture = QImage(w, h, QImage::Format_RGB888);
    if (out.picture.isNull()) return std::nullopt;
    Pipe pipe;
    pipe.picture = &out.picture;
    pipe.plan = &plan;
    unsigned char* pixels = out.picture.bits();  // not shared: no copy is made after this
    const int stride = static_cast<int>(out.picture.bytesPerLine());

    // An exception leaving the thread's function would end the program, so it is kept here and
    // read after the join.
    std::exception_ptr encode_error;
    std::thread encoder([&] {
        try {
            out.bytes = encode_jpeg(out.picture, exif, icc, rows_ready, &pipe);
        } catch (...) {
            encode_error = std::current_exception();
        }
    });
    const int failed = decode_rows(reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<unsigned long>(bytes.size()), pixels, stride, w, h, rows_decoded, &pipe);
    std::string().swap(bytes);  // decoded: the source's bytes are not needed while the encoder finishes
    // Covers a plan whose bottom() lies below the last row, which rows_decoded does not reach.
    if (!failed && !pipe.stamped) {
        plan.apply(out.picture);
        pipe.stamped = true;
    }
    // The encoder may still be waiting, so this comes before the join; with stop set it gets -1
    // even though h rows are published.
    const bool stop = failed || (cancel && cancel->is_set());
    pipe.publish(h, stop);
    encoder.join();
    if (failed) return std::nullopt;
    // Asked again because the event may be set while the encoder finishes.
    if (cancel && cancel->is_set()) throw Cancelled();
    if (encode_error) {
        // The picture is whole and stamped: the ordinary encoder has its own say.
        try {
            std::rethrow_exception(encode_error);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception&) {
            out.bytes.clear();
        }
    }
    return out;
}

}  // namespace dw

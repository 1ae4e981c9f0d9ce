/*
 * Two separate routes lead into a HEIF file here. For EXIF, heif_exif reads the head of the file
 * and _heif_exif_from walks its boxes: the item list gives the Exif item's ID, the location table
 * gives its offset and length, and a callback fetches those bytes from the file. For size and
 * pixels, open_primary has libheif open the file, and heif_decode then joins the decoded picture
 * with the EXIF from the first route. Damage on the EXIF route ends as an empty string, while
 * libheif failures are thrown as ValueError.
 */
#include "engine/photo/heif.h"

#include <cstring>
#include <map>
#include <memory>

#include <libheif/heif.h>

#include "engine/base/errors.h"
#include "engine/photo/exif.h"
#include "engine/photo/heif_detail.h"
#include "engine/platform/file_access.h"

namespace dw {

namespace {

// An unsigned big-endian number of `n` bytes at `pos`, from the bytes that are left
// when the field runs past the window (0 when none are).
std::uint64_t be_partial(std::string_view w, std::uint64_t pos, unsigned n) {
    // Missing bytes are not counted as zeros: with only 01 02 left of a 4-byte field the result is
    // 0x0102 (258), not 0x01020000.
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
        // The position is compared first, so that the subtraction after it cannot wrap below zero.
        if (pos >= w.size() || i >= w.size() - pos) break;
        v = v << 8 | static_cast<unsigned char>(w[pos + i]);
    }
    return v;
}

// A field that must lie wholly inside the window.
std::uint64_t be_whole(std::string_view w, std::uint64_t pos, unsigned n) {
    // Compared by subtraction because pos + n could overflow for a position taken from the file.
    if (pos > w.size() || n > w.size() - pos) throw HeifDamaged{};
    return be_partial(w, pos, n);
}

unsigned byte_at(std::string_view w, std::uint64_t pos) { return static_cast<unsigned>(be_whole(w, pos, 1)); }

// Sums and products of numbers from the file stick at the maximum instead of wrapping. A wrapped
// position could land back inside the window, whereas a saturated one lies past its end, where
// be_partial gives 0.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

struct Range {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// The Exif item ID from the "infe" entries of "iinf" (versions 2 and up only).
std::optional<std::uint64_t> exif_item_id(std::string_view w, const Range& iinf) {
    // The payload opens with a version byte and three flag bytes, then an entry count of 2 bytes
    // in version 0 and 4 bytes otherwise, so the first entry is at start + 6 or start + 8. The
    // count is not read, since the walk is bounded by the end of the box.
    const unsigned version = byte_at(w, iinf.start);
    const std::uint64_t first = iinf.start + 4 + (version == 0 ? 2 : 4);
    std::optional<std::uint64_t> found;
    _heif_walk(w, first, iinf.end, [&](const HeifBox& box) {
        if (box.type != "infe") return true;
        const unsigned v = byte_at(w, box.start);
        if (v < 2) return true;
        const unsigned id_size = v == 2 ? 2 : 4;
        const std::uint64_t id = be_whole(w, box.start + 4, id_size);
        // Past version and flags, the ID and a 2-byte protection index: the type is at start + 8
        // in version 2 and at start + 10 with the 4-byte ID. A type cut off by the window's end
        // makes the entry count as no match, while a cut-off ID throws HeifDamaged.
        const std::uint64_t type_at = box.start + 4 + id_size + 2;
        if (type_at <= w.size() && w.size() - type_at >= 4 && w.substr(type_at, 4) == "Exif") {
            found = id;
            return false;
        }
        return true;
    });
    return found;
}

struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// The first extent of the item `wanted` in "iloc"; none when no such item with an
// extent is listed before the window ends.
std::optional<Extent> exif_extent(std::string_view w, const Range& iloc, std::uint64_t wanted) {
    // These three bytes must be there or HeifDamaged is thrown; the fields after them are read
    // leniently through be_partial.
    const unsigned v = byte_at(w, iloc.start);
    const unsigned a = byte_at(w, iloc.start + 4);
    const unsigned b = byte_at(w, iloc.start + 5);
    // Each half byte is the width in bytes of a later field: 0x44 here means 4-byte offsets and
    // 4-byte lengths. A width of 0 means the field is absent and reads as 0.
    const unsigned offset_size = a >> 4, length_size = a & 15, base_size = b >> 4;
    const unsigned index_size = (v == 1 || v == 2) ? (b & 15) : 0;
    std::uint64_t pos = iloc.start + 6;
    // Each call moves pos on, so the order of the calls is the layout of the table. Fields whose
    // value is ignored must still be read, or every later field would be taken from the wrong
    // place.
    auto field = [&](unsigned n) {
        const std::uint64_t value = be_partial(w, pos, n);
        pos = sat_add(pos, n);
        return value;
    };
    const unsigned wide = v < 2 ? 2 : 4;
    const std::uint64_t count = field(wide);
    for (std::uint64_t item = 0; item < count; ++item) {
        // No item can start at the window's end, whatever the count claims.
        if (pos >= w.size()) return std::nullopt;
        const std::uint64_t id = field(wide);
        if (v == 1 || v == 2) field(2);  // reserved bits and construction method
        field(2);                        // data reference index
        const std::uint64_t base = field(base_size);
        const std::uint64_t extents = field(2);
        // An item without extents ends right here in the table, so pos is already at the next
        // item. It is passed over even when its ID is the wanted one.
        if (extents == 0) continue;
        if (v == 1 || v == 2) field(index_size);
        Extent first;
        first.offset = sat_add(base, field(offset_size));
        first.length = field(length_size);
        // The other extents are passed over in one step: with every field size 0 a
        // hostile count would otherwise spin here for nothing.
        const std::uint64_t per_extent = static_cast<std::uint64_t>(index_size) + offset_size + length_size;
        // With 3 extents of 0 + 4 + 4 bytes each, the first has been read and pos moves on by 2 *
        // 8 = 16 bytes.
        pos = sat_add(pos, sat_mul(extents - 1, per_extent));
        if (id == wanted) return first;
    }
    return std::nullopt;
}

}  // namespace

// Positions are absolute in the window at every level, so a visitor can start a nested walk from
// the box's start and end without converting them.
void _heif_walk(std::string_view w, std::uint64_t start, std::uint64_t end,
                const std::function<bool(const HeifBox&)>& visit) {
    if (end > w.size()) end = w.size();
    std::uint64_t p = start;
    // The first test keeps end - p from wrapping when the start lies past the end, as it can when
    // a caller has added a header length to it. Eight bytes are the smallest box header.
    while (p <= end && end - p >= 8) {
        std::uint64_t size = be_partial(w, p, 4);
        std::uint64_t header = 8;
        // A size of 1 says that the real size follows the type as a 64-bit number, which makes the
        // header 16 bytes; a size of 0 says that the box runs to the end of the range.
        if (size == 1) {
            size = be_whole(w, p + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = end - p;
        }
        // A size of at least the header moves p on by 8 or more each round, so the walk must end.
        // This also means that a box reaching past the window is not visited.
        if (size < header || size > end - p) return;
        if (!visit(HeifBox{std::string(w.substr(p + 4, 4)), p + header, p + size})) return;
        p += size;
    }
}

std::vector<HeifBox> _heif_boxes(std::string_view w, std::uint64_t start, std::uint64_t end) {
    std::vector<HeifBox> out;
    _heif_walk(w, start, end, [&](const HeifBox& box) {
        out.push_back(box);
        return true;
    });
    return out;
}

std::string _heif_exif_from(std::string_view w, const HeifReadAt& read_at) {
    // HeifDamaged does not derive from std::exception, so heif_exif's handler would not catch it
    // and it has to be stopped here. Whatever else read_at throws passes through to the caller.
    try {
        std::optional<Range> meta;
        _heif_walk(w, 0, w.size(), [&](const HeifBox& box) {
            if (box.type != "meta") return true;
            meta = Range{box.start, box.end};
            return false;
        });
        if (!meta) return {};
        std::map<std::string, Range> children;  // the last box of a type counts
        // The children of "meta" begin after its 4 bytes of version and flags; starting at the
        // payload itself would read those as a box size.
        _heif_walk(w, meta->start + 4, meta->end, [&](const HeifBox& box) {
            children[box.type] = Range{box.start, box.end};
            return true;
        });
        const auto iinf = children.find("iinf");
        if (iinf == children.end()) return {};
        const std::optional<std::uint64_t> id = exif_item_id(w, iinf->second);
        const auto iloc = children.find("iloc");
        if (!id || iloc == children.end()) return {};
        const std::optional<Extent> extent = exif_extent(w, iloc->second, *id);
        if (!extent) return {};

        // The length comes from the file, so it is capped before it decides how much is read. A
        // longer item is cut at the limit rather than refused.
        const std::size_t want =
            extent->length < HEIF_EXIF_ITEM_LIMIT ? static_cast<std::size_t>(extent->length) : HEIF_EXIF_ITEM_LIMIT;
        if (want == 0) return {};
        const std::optional<std::string> item = read_at(extent->offset, want);
        // Eight bytes are the 4-byte offset field and at least 4 bytes after it.
        if (!item || item->size() < 8) return {};
        // The item opens with the distance from the end of this 4-byte field to the TIFF header.
        // With "Exif" and two zero bytes in between it is 6, so 10 bytes are skipped; with 0 only
        // the field itself is.
        const std::uint64_t skip = sat_add(4, be_partial(*item, 0, 4));
        if (skip >= item->size()) return {};
        const std::string_view tiff = std::string_view(*item).substr(skip);
        if (!tiff.starts_with("II") && !tiff.starts_with("MM")) return {};
        // The length 6 is given because the literal holds zero bytes; without it the string would
        // stop after "Exif".
        return std::string("Exif\0\0", 6) + std::string(tiff);
    } catch (const HeifDamaged&) {
        return {};
    }
}

std::string heif_exif(const std::string& path) {
    try {
        const std::optional<std::string> window = read_head(path, HEIF_WINDOW, true);
        if (!window) return {};
        // The extent's offset counts from the start of the file, so the item is read from the file
        // again and may lie beyond the window.
        return _heif_exif_from(*window,
                               [&](std::uint64_t offset, std::size_t limit) { return read_at(path, offset, limit); });
    } catch (const std::exception&) {
        return {};
    }
}

namespace {

struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleFree>;
using Image = std::unique_ptr<heif_image, ImageFree>;

// Falls back to the error code when libheif gives no text, so a thrown message does not end in
// nothing.
std::string reason(const heif_error& err) {
    return err.message && *err.message ? std::string(err.message)
                                       : std::string("libheif error ") + std::to_string(err.code);
}

// The primary picture of the file. The context reads the box structure and only the
// coded data it is asked to decode.
std::pair<Context, Handle> open_primary(const std::string& path, const std::string& prefix) {
    // The context comes first in the returned pair and the handle second, so the handle is
    // released before the context. Callers must hold both for as long as they use the handle.
    Context ctx(heif_context_alloc());
    if (!ctx) throw ValueError(prefix + "out of memory");
    if (const heif_error err = heif_context_read_from_file(ctx.get(), path.c_str(), nullptr); err.code != heif_error_Ok)
        throw ValueError(prefix + reason(err));
    if (heif_context_get_number_of_top_level_images(ctx.get()) < 1)
        throw ValueError(prefix + "no picture found in this HEIC file");
    heif_image_handle* raw = nullptr;
    if (const heif_error err = heif_context_get_primary_image_handle(ctx.get(), &raw);
        err.code != heif_error_Ok || !raw)
        throw ValueError(prefix +
                         (err.code != heif_error_Ok ? reason(err) : std::string("no picture found in this HEIC file")));
    Handle handle(raw);
    return {std::move(ctx), std::move(handle)};
}

}  // namespace

std::pair<std::int64_t, std::int64_t> heif_size(const std::string& path) {
    const auto [ctx, handle] = open_primary(path, "");
    // libheif reports the size with the container's rotation applied.
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0) throw ValueError("no picture found in this HEIC file");
    return {width, height};
}

HeifPicture heif_decode(const std::string& path) {
    const std::string prefix = "This HEIC photo could not be decoded: ";
    const auto [ctx, handle] = open_primary(path, prefix);
    // This one flag picks both the libheif layout and the QImage format below, which must agree: 4
    // bytes per pixel with alpha, 3 without.
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    heif_image* raw = nullptr;
    const heif_error err =
        heif_decode_image(handle.get(), &raw, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
    // Owned before the error is checked, so that an image handed out along with an error is
    // released when the throw leaves.
    Image image(raw);
    if (err.code != heif_error_Ok || !image) throw ValueError(prefix + reason(err));
    int stride = 0;
    const std::uint8_t* data = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!data || width <= 0 || height <= 0) throw ValueError(prefix + "no picture data");
    // The view only borrows libheif's memory. The stride is passed on because rows may be padded
    // beyond width times bytes per pixel.
    QImage view(data, width, height, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    HeifPicture out;
    out.picture = view.copy();  // the plane belongs to libheif's image, released here
    if (out.picture.isNull()) throw ValueError(prefix + "out of memory");
    // libheif has turned the picture by the container's rotation and mirroring; an
    // EXIF orientation kept as it is would turn it a second time.
    out.exif = exif_with_orientation_one(heif_exif(path));
    // Both of these types carry ICC bytes. With another type, or when the profile cannot be
    // fetched, icc stays empty and the picture is still returned.
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle.get());
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        std::string icc(heif_image_handle_get_raw_color_profile_size(handle.get()), '\0');
        if (!icc.empty() && heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code == heif_error_Ok)
            out.icc = std::move(icc);
    }
    return out;
}

}  // namespace dw

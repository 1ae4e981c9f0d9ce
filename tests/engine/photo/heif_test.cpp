// The HEIF box reader against byte-built files (every layout and every damage case
// that matters), against real HEIC files made by heif-enc and tagged by exiftool, and
// the libheif size and decode.
#include "engine/photo/heif.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "engine/base/errors.h"
#include "engine/photo/exif.h"
#include "engine/photo/heif_detail.h"
#include "tests/engine/photo/heif_builder.h"
#include "tests/engine/photo/photo_fixtures.h"
#include "tests/engine/test_util.h"

namespace {

using namespace dwtest::heif;

const std::string MM_BLOCK = std::string("Exif\0\0", 6) + tiff_mm();

// The reader over an in-memory file, counting what it fetches beyond the window.
struct MemFile {
    std::string bytes;
    std::uint64_t fetched = 0;
    int fetches = 0;
    std::string exif() {
        const std::string_view window = std::string_view(bytes).substr(0, dw::HEIF_WINDOW);
        return dw::_heif_exif_from(window,
                                   [this](std::uint64_t offset, std::size_t limit) -> std::optional<std::string> {
                                       ++fetches;
                                       if (offset >= bytes.size()) return std::string();
                                       std::string out = bytes.substr(offset, limit);
                                       fetched += out.size();
                                       return out;
                                   });
    }
};

std::string exif_of(const std::string& bytes) { return MemFile{bytes}.exif(); }

struct Case {
    const char* name;
    std::string file;
    std::string expected;
};

TEST(HeifExif, FindsTheExifItemInEveryLayout) {
    const std::string payload = exif_payload(tiff_mm());
    const std::vector<Case> cases = {
        {"iinf v0, infe v2, iloc v0", simple_file(payload, 0, 2, 0), MM_BLOCK},
        {"iinf v1 (4-byte count)", simple_file(payload, 1, 2, 0), MM_BLOCK},
        {"infe v3 (4-byte item ID)", simple_file(payload, 0, 3, 0), MM_BLOCK},
        {"iloc v1 (construction method, index)", simple_file(payload, 0, 2, 1), MM_BLOCK},
        {"iloc v2 (32-bit IDs and count)", simple_file(payload, 0, 2, 2), MM_BLOCK},
        {"little-endian TIFF", simple_file(exif_payload(tiff_ii()), 0, 2, 0), std::string("Exif\0\0", 6) + tiff_ii()},
        {"N = 0: TIFF right after the offset", simple_file(be(0, 4) + tiff_mm()), MM_BLOCK},
        {"infe v0 and v1 are passed over", simple_file(payload, 0, 1, 0), ""},
        {"N past the item's end", simple_file(be(4000, 4) + tiff_mm()), ""},
        {"no II/MM after the offset", simple_file(be(6, 4) + std::string("Exif\0\0XX*\0\0\0\0\x08", 14)), ""},
        {"item shorter than 8 bytes", simple_file(be(0, 4) + "MM"), ""},
        {"no meta at all", box("ftyp", "heic") + box("mdat", payload), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(exif_of(c.file), c.expected) << c.name;
}

TEST(HeifExif, ReadsOnlyTheFirstExtentAndNoEmptyOne) {
    const std::string payload = exif_payload(tiff_mm());
    const std::string two = file_with(payload + "TAIL", [](std::uint64_t at, std::uint64_t len) {
        return iinf(0, {infe(2, 7, "Exif")}) + iloc(0, {{7, 0, {{at, len - 4}, {at + len - 4, 4}}}});
    });
    EXPECT_EQ(exif_of(two), MM_BLOCK);
    const std::string zero = file_with(payload, [](std::uint64_t at, std::uint64_t) {
        return iinf(0, {infe(2, 7, "Exif")}) + iloc(0, {{7, 0, {{at, 0}}}});
    });
    EXPECT_EQ(exif_of(zero), "");
    // An item listed without extents is passed over for a later one with the same ID.
    const std::string later = file_with(payload, [](std::uint64_t at, std::uint64_t len) {
        return iinf(0, {infe(2, 7, "Exif")}) + iloc(0, {{7, 0, {}}, {7, 0, {{at, len}}}});
    });
    EXPECT_EQ(exif_of(later), MM_BLOCK);
    // Base offset plus extent offset is a file position, whatever the construction
    // method says (data kept in "idat" is therefore not found there).
    const std::string idat = file_with(payload, [](std::uint64_t at, std::uint64_t len) {
        return iinf(0, {infe(2, 7, "Exif")}) + iloc(0, {{7, at - 8, {{8, len}}}}, 4);
    });
    EXPECT_EQ(exif_of(idat), MM_BLOCK);
}

TEST(HeifExif, BoxSizesZeroAndOneAndTheLastChildOfAType) {
    const std::string payload = exif_payload(tiff_mm());
    std::string base = simple_file(payload);
    // meta with size 0 runs to the end of the window and is still found.
    const std::string ftyp = box("ftyp", "heic" + be(0, 4) + "mif1heic");
    std::string sized0 = base;
    sized0.replace(ftyp.size(), 4, be(0, 4));
    EXPECT_EQ(exif_of(sized0), MM_BLOCK);
    // A top-level box of size 0 before meta swallows it.
    EXPECT_EQ(exif_of(box("ftyp", "heic") + be(0, 4) + "free" + base.substr(ftyp.size())), "");
    // A 64-bit size (size field 1) is walked like any other box.
    const std::string big_free = be(1, 4) + "free" + be(24, 8) + std::string(8, 'x');
    const std::string shifted = file_with(payload, [&](std::uint64_t at, std::uint64_t len) {
        return iinf(0, {infe(2, 7, "Exif")}) + iloc(0, {{7, 0, {{at + big_free.size(), len}}}});
    });
    EXPECT_EQ(exif_of(big_free + shifted), MM_BLOCK);
    // A 64-bit size whose eight bytes are not in the window is damage: no EXIF.
    EXPECT_EQ(exif_of(box("ftyp", "heic") + be(1, 4) + "meta" + be(0, 4)), "");
    // Two iloc children: the last one counts, and it does not list the item.
    const std::string twice = file_with(payload, [](std::uint64_t at, std::uint64_t len) {
        return iinf(0, {infe(2, 7, "Exif")}) + iloc(0, {{7, 0, {{at, len}}}}) + iloc(0, {{1, 0, {{at, len}}}});
    });
    EXPECT_EQ(exif_of(twice), "");
}

TEST(HeifExif, HostileStructuresGiveNoExifQuicklyAndReadLittle) {
    const std::string payload = exif_payload(tiff_mm());
    // A media box larger than the window before meta ends the walk.
    EXPECT_EQ(exif_of(box("ftyp", "heic") + be(0xFFFFFFF0, 4) + "mdat" + simple_file(payload)), "");
    // A box whose size is below its header length ends the walk.
    EXPECT_EQ(exif_of(be(4, 4) + "free" + simple_file(payload)), "");
    // iloc v2 claiming 4294967295 items, none of them the Exif item.
    const std::string many = file_with(payload, [](std::uint64_t at, std::uint64_t len) {
        return iinf(0, {infe(2, 7, "Exif")}) + iloc(2, {{1, 0, {{at, len}}}}, 0, 0xFFFFFFFFull);
    });
    // Every field size 0 and 65535 extents per item: nothing to read, nothing to spin on.
    const std::string spin = file_with(payload, [](std::uint64_t, std::uint64_t) {
        std::string body = std::string(1, '\0') + std::string(1, '\0') + be(0xFFFFFFFF, 4);
        for (int i = 0; i < 2000; ++i) body += be(1, 4) + be(0, 2) + be(0, 2) + be(0xFFFF, 2);
        return iinf(0, {infe(2, 7, "Exif")}) + full("iloc", 2, body);
    });
    // An extent that claims 2^32-1 bytes far past the end of the file.
    const std::string huge = file_with(payload, [](std::uint64_t at, std::uint64_t) {
        return iinf(0, {infe(2, 7, "Exif")}) + iloc(0, {{7, 0, {{at, 0xFFFFFFFF}}}});
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(exif_of(many), "");
    EXPECT_EQ(exif_of(spin), "");
    MemFile h{huge};
    EXPECT_EQ(h.exif(), MM_BLOCK);  // the item's own bytes, up to the end of the file
    EXPECT_EQ(h.fetches, 1);
    EXPECT_LE(h.fetched, dw::HEIF_EXIF_ITEM_LIMIT);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));  // no spin
    // An iinf or infe cut short, a version byte outside the window: every prefix of a
    // good file gives none, or the item as far as the file holds it; never a crash.
    const std::string good = simple_file(payload, 1, 3, 1);
    for (std::size_t n = 0; n < good.size(); ++n) {
        const std::string got = exif_of(good.substr(0, n));
        EXPECT_TRUE(got.empty() || (got.size() >= 8 && MM_BLOCK.starts_with(got))) << n;
    }
}

TEST(HeifExif, FileReaderReadsTheWindowAndTheItemOnly) {
    dwtest::TempDir tmp;
    // A 64 MiB sparse file: meta beyond the window is never reached, and the read
    // stays near the window's size.
    const std::string path = tmp / "big.heic";
    {
        std::ofstream f(path, std::ios::binary);
        f << box("ftyp", "heic");
        f.seekp(64 << 20);
        f << simple_file(exif_payload(tiff_mm()));
    }
    const std::int64_t before = dwtest::bytes_read_by_this_process();
    EXPECT_EQ(dw::heif_exif(path), "");
    const std::int64_t used = dwtest::bytes_read_by_this_process() - before;
    if (before >= 0) {
        EXPECT_LE(used, static_cast<std::int64_t>(dw::HEIF_WINDOW + 65536));
    }
    EXPECT_EQ(dw::heif_exif(tmp / "missing.heic"), "");
    EXPECT_EQ(dw::heif_exif(tmp.path()), "");  // a folder
}

TEST(HeifRealFiles, ExifSizeAndDecodeAgreeWithExiftool) {
    PHOTO_TOOLS_OR_SKIP("convert", "heif-enc", "exiftool");
    dwtest::TempDir tmp;
    const std::string path = tmp / "tagged.heic";
    ASSERT_TRUE(dwtest::make_photo(path, 64, 48));
    ASSERT_TRUE(dwtest::exiftool_write(path,
                                       "'-DateTimeOriginal=2026:10:16 14:30:05' '-OffsetTimeOriginal=-04:00' "
                                       "'-Orientation#=6'"));
    const dwtest::Json oracle = dwtest::exiftool_read(path);
    const dw::ExifTags tags = dw::exif_tags_from_block(dw::heif_exif(path));
    ASSERT_TRUE(tags.exif.count(dw::T_ORIGINAL));
    EXPECT_EQ(tags.exif.at(dw::T_ORIGINAL).bytes.substr(0, 19), oracle.value("DateTimeOriginal", ""));
    EXPECT_EQ(tags.exif.at(dw::T_OFF_ORIGINAL).bytes.substr(0, 6), oracle.value("OffsetTimeOriginal", ""));
    EXPECT_EQ(tags.ifd0.at(dw::T_ORIENT).integer, oracle.value("Orientation", 0));

    const auto [w, h] = dw::heif_size(path);
    EXPECT_EQ(w, oracle.value("ImageWidth", 0));
    EXPECT_EQ(h, oracle.value("ImageHeight", 0));
    const dw::HeifPicture pic = dw::heif_decode(path);
    EXPECT_EQ(pic.picture.width(), w);
    EXPECT_EQ(pic.picture.height(), h);
    // The picture is upright already: its EXIF says so, and keeps the capture time.
    const dw::ExifTags after = dw::exif_tags_from_block(pic.exif);
    EXPECT_EQ(after.ifd0.at(dw::T_ORIENT).integer, 1);
    EXPECT_EQ(after.exif.at(dw::T_ORIGINAL).bytes, tags.exif.at(dw::T_ORIGINAL).bytes);
}

TEST(HeifRealFiles, DamagedFilesRaiseWithReasons) {
    dwtest::TempDir tmp;
    const std::string junk = tmp / "junk.heic";
    std::ofstream(junk, std::ios::binary) << simple_file(exif_payload(tiff_mm()));
    EXPECT_THROW(dw::heif_size(junk), dw::ValueError);
    try {
        dw::heif_decode(junk);
        ADD_FAILURE() << "decoded a file with no picture";
    } catch (const dw::ValueError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("This HEIC photo could not be decoded: ")) << e.what();
    }
}

}  // namespace

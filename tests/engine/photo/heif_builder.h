// Builds small HEIF box structures byte by byte for the box reader's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dwtest::heif {

inline std::string be(std::uint64_t v, int n) {
    std::string out(static_cast<std::size_t>(n), '\0');
    for (int i = n - 1; i >= 0; --i, v >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xFF);
    return out;
}
inline std::string box(const std::string& type, const std::string& payload) {
    return be(8 + payload.size(), 4) + type + payload;
}
inline std::string full(const std::string& type, int version, const std::string& payload) {
    return box(type, std::string(1, static_cast<char>(version)) + std::string(3, '\0') + payload);
}
inline std::string infe(int v, std::uint32_t id, const std::string& type) {
    if (v < 2) return full("infe", v, be(id, 2) + be(0, 2) + "name" + std::string(1, '\0'));
    return full("infe", v, be(id, v == 2 ? 2 : 4) + be(0, 2) + type + std::string(1, '\0'));
}
inline std::string iinf(int v, const std::vector<std::string>& entries) {
    std::string body = be(entries.size(), v == 0 ? 2 : 4);
    for (const auto& e : entries) body += e;
    return full("iinf", v, body);
}

struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};
struct Item {
    std::uint32_t id = 0;
    std::uint64_t base = 0;
    std::vector<Extent> extents;
};
// "iloc" with 4-byte offsets and lengths, base offset size `base_size`, index size 2
// for versions 1 and 2.
inline std::string iloc(int v, const std::vector<Item>& items, int base_size = 0, std::uint64_t count = ~0ull) {
    const int index_size = (v == 1 || v == 2) ? 2 : 0;
    std::string body;
    body += static_cast<char>(4 << 4 | 4);
    body += static_cast<char>(base_size << 4 | index_size);
    const int wide = v < 2 ? 2 : 4;
    body += be(count == ~0ull ? items.size() : count, wide);
    for (const Item& it : items) {
        body += be(it.id, wide);
        if (v == 1 || v == 2) body += be(0, 2);
        body += be(0, 2);
        body += be(it.base, base_size);
        body += be(it.extents.size(), 2);
        for (const Extent& e : it.extents) {
            body += be(0, index_size);
            body += be(e.offset, 4) + be(e.length, 4);
        }
    }
    return full("iloc", v, body);
}

// A big-endian TIFF with an empty IFD0: enough for the reader, which returns it as is.
inline std::string tiff_mm() { return std::string("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14); }
inline std::string tiff_ii() { return std::string("II*\0\x08\0\0\0\0\0\0\0\0\0", 14); }
inline std::string exif_payload(const std::string& tiff) { return be(6, 4) + std::string("Exif\0\0", 6) + tiff; }

// ftyp, then meta (iinf, iloc), then mdat holding `payload`; the Exif item (ID 7)
// points at the payload. `make_meta` builds meta's children for a payload offset.
template <class MakeChildren>
std::string file_with(const std::string& payload, MakeChildren make_children) {
    const std::string ftyp = box("ftyp", "heic" + be(0, 4) + "mif1heic");
    const std::string meta0 = full("meta", 0, make_children(0, payload.size()));
    const std::uint64_t at = ftyp.size() + meta0.size() + 8;
    return ftyp + full("meta", 0, make_children(at, payload.size())) + box("mdat", payload);
}

inline std::string simple_file(const std::string& payload, int iinf_v = 0, int infe_v = 2, int iloc_v = 0) {
    return file_with(payload, [&](std::uint64_t at, std::uint64_t len) {
        return full("hdlr", 0, be(0, 4) + "pict" + std::string(13, '\0')) +
               iinf(iinf_v, {infe(infe_v, 1, "hvc1"), infe(infe_v, 7, "Exif")}) +
               iloc(iloc_v, {{1, 0, {{0, 0}}}, {7, 0, {{at, len}}}});
    });
}

}  // namespace dwtest::heif

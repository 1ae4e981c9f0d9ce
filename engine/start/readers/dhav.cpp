/*
 * Looks through the head of a file for the first DHAV header of an accepted type and unpacks the
 * 32-bit date word at its byte 16. The packing function builds the same bit layout, so the two
 * must change together.
 */
#include "engine/start/readers/dhav.h"
#include "engine/start/readers/dhav_detail.h"

#include "engine/platform/file_access.h"

namespace dw {

namespace {

constexpr std::string_view MAGIC = "DHAV";

bool accepted_type(unsigned char t) { return t == 0xFD || t == 0xFC || t == 0xF0; }

}  // namespace

// The fields are not masked, and six bits hold the years 2000 to 2063. 2026-10-16 14:30:05 packs
// to 0x6AA0E785.
std::uint32_t dhav_date_word(int year, int month, int day, int hour, int minute, int second) {
    return static_cast<std::uint32_t>(year - 2000) << 26 | static_cast<std::uint32_t>(month) << 22 |
           static_cast<std::uint32_t>(day) << 17 | static_cast<std::uint32_t>(hour) << 12 |
           static_cast<std::uint32_t>(minute) << 6 | static_cast<std::uint32_t>(second);
}

std::optional<WallTime> _dhav_time_in(std::string_view head) {
    if (head.size() > DHAV_READ_LIMIT) head = head.substr(0, DHAV_READ_LIMIT);
    std::size_t i = head.find(MAGIC);
    // Later hits lie further on, so the first header that does not fit ends the search.
    while (i != std::string_view::npos && i + DHAV_HEADER_SIZE <= head.size()) {
        if (accepted_type(static_cast<unsigned char>(head[i + 4]))) {
            // Assembled low byte first, whatever the host's byte order; the unsigned cast prevents
            // sign extension.
            std::uint32_t v = 0;
            for (std::size_t k = 0; k < 4; ++k)
                v |= static_cast<std::uint32_t>(static_cast<unsigned char>(head[i + 16 + k])) << (8 * k);
            return WallTime::from_fields(2000 + static_cast<int>(v >> 26), static_cast<int>((v >> 22) & 15),
                                         static_cast<int>((v >> 17) & 31), static_cast<int>((v >> 12) & 31),
                                         static_cast<int>((v >> 6) & 63), static_cast<int>(v & 63));
        }
        i = head.find(MAGIC, i + 4);
    }
    return std::nullopt;
}

std::optional<WallTime> dhav_header_time(const std::string& path) {
    const auto head = read_head(path, DHAV_READ_LIMIT);
    if (!head) return std::nullopt;
    return _dhav_time_in(*head);
}

}  // namespace dw

// Internals of the HEIF box reader, reachable by its tests and fuzz target.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dw {

// The part of the file the box search looks at: its first 4 MiB.
inline constexpr std::size_t HEIF_WINDOW = 4194304;
// The most bytes of an Exif item that are read. A camera's EXIF with its preview fits
// many times over; a hostile extent length cannot make us read a whole large file.
inline constexpr std::size_t HEIF_EXIF_ITEM_LIMIT = 4194304;

// One box of a walk: its four type bytes, where its payload starts and where it ends.
struct HeifBox {
    std::string type;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// A box header the window cannot hold (a 64-bit size past its end).
struct HeifDamaged {};

// Walks the boxes of [start, end) of `window` and hands each to `visit` until it
// returns false. A box whose size is smaller than its header or runs past `end` ends
// the walk quietly; a 64-bit size past the window throws HeifDamaged.
void _heif_walk(std::string_view window, std::uint64_t start, std::uint64_t end,
                const std::function<bool(const HeifBox&)>& visit);
// Every box of the range, in order.
std::vector<HeifBox> _heif_boxes(std::string_view window, std::uint64_t start, std::uint64_t end);

// Reads at most `limit` bytes at `offset` of the file; none when it cannot.
using HeifReadAt = std::function<std::optional<std::string>(std::uint64_t offset, std::size_t limit)>;

// heif_exif's work on the window already read; `read_at` fetches the Exif item.
std::string _heif_exif_from(std::string_view window, const HeifReadAt& read_at);

}  // namespace dw

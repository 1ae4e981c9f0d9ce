// Windows time-zone key names and the IANA zones they stand for: the Unicode CLDR
// windowsZones mapping for territory 001 (139 entries). Only the registry step of the
// zone detection reads it; this build has no registry, but the table is kept as data.
#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace dw {

inline constexpr std::size_t WIN_TO_IANA_SIZE = 139;

// In the order of the CLDR file: by standard offset, west to east.
extern const std::array<std::pair<std::string_view, std::string_view>, WIN_TO_IANA_SIZE> WIN_TO_IANA;

// The IANA key for a Windows key name, looked up by exact key; empty when the key is
// not in the table. Several values are older names that the database keeps as links
// ("Europe/Kiev", "America/Godthab"); loading the zone resolves them.
std::string_view win_to_iana(std::string_view windows_key);

}  // namespace dw

// The camcorder date block of AVCHD (and some XAVC) recordings: an "MDPM" block in a
// user-data SEI message of the H.264 stream, holding the camera clock's date and
// time. Found in MPEG transport streams (188-byte packets, or 192-byte BDAV/M2TS
// packets) by reassembling the video stream, and in any other file by a search of its
// raw bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/time/localtime.h"

namespace dw {

// Only the first 6 MiB of a file are read: the date sits in the first pictures.
inline constexpr std::size_t MDPM_READ_LIMIT = 6291456;

// The video elementary stream assembled from the transport packets at the start of
// `buf` (the payloads of the first PID whose PES stream id is 0xE0 to 0xEF, without
// their PES headers); empty when `buf` is not a transport stream of either layout.
// Never throws (beyond running out of memory).
std::string _ts_video_es(std::string_view buf);

// `buf` with every 00 00 03 turned into 00 00, in one left-to-right pass.
std::string _drop_emulation_prevention(std::string_view buf);

// The camcorder's recording date and time, whole seconds, from the first 6 MiB of the
// file; none when the file cannot be read, holds no block with both date entries, or
// the date is not real or outside the years 1990 to 2100.
std::optional<WallTime> avchd_time(const std::string& path);

// The same on bytes already read (only the first MDPM_READ_LIMIT are looked at).
std::optional<WallTime> _avchd_time_in(std::string_view head);

}  // namespace dw

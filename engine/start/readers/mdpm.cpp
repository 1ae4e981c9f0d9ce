/*
 * Reads the camera clock's date block from the beginning of a recording and turns its
 * decimal-coded bytes into a wall-clock time. _avchd_time_in makes up to two attempts: first on
 * the video stream that _ts_video_es joins from transport packets, where a block cut by a packet
 * border is whole again, then on the raw bytes. Both inputs pass through
 * _drop_emulation_prevention before block_entries searches them, because inserted bytes would
 * break up the signature or shift the entries.
 */
#include "engine/start/readers/mdpm.h"
#include "engine/start/readers/mdpm_detail.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>

#include "engine/base/constants.h"
#include "engine/platform/file_access.h"

namespace dw {

namespace {

constexpr std::size_t TS_PACKET = 188;
constexpr unsigned char SYNC = 0x47;

// char may be signed; without the cast a byte such as 0xE0 could turn into a huge unsigned number.
unsigned byte_at(std::string_view b, std::size_t i) { return static_cast<unsigned char>(b[i]); }

// The packet size and the offset of the first sync byte, or {0, 0} for no transport
// stream: five sync bytes in a row and more bytes than five packets.
std::pair<std::size_t, std::size_t> ts_layout(std::string_view buf) {
    for (const auto& [size, offset] : {std::pair<std::size_t, std::size_t>{188, 0}, {192, 4}}) {
        if (buf.size() <= offset + 5 * size) continue;
        bool ok = true;
        for (std::size_t k = 0; k < 5 && ok; ++k) ok = byte_at(buf, offset + k * size) == SYNC;
        if (ok) return {size, offset};
    }
    return {0, 0};
}

// UUID followed by "MDPM".
std::array<char, 20> block_signature() {
    std::array<char, 20> sig{};
    for (std::size_t i = 0; i < MDPM_UUID.size(); ++i) sig[i] = static_cast<char>(MDPM_UUID[i]);
    sig[16] = 'M';
    sig[17] = 'D';
    sig[18] = 'P';
    sig[19] = 'M';
    return sig;
}

// 0x23 gives 2 * 10 + 3 = 23. Half-bytes above 9 are not refused here: 0x1A gives 20.
int bcd(unsigned b) { return static_cast<int>((b >> 4) * 10 + (b & 0x0F)); }

struct DateEntries {
    std::array<unsigned, 4> date{};  // tag 0x18: zone, century, year, month
    std::array<unsigned, 4> time{};  // tag 0x19: day, hour, minute, second
};

// The entries of the first block in `buf`, when it has both date tags.
std::optional<DateEntries> block_entries(std::string_view buf) {
    static const std::array<char, 20> sig = block_signature();
    const auto hit = std::search(buf.begin(), buf.end(), std::boyer_moore_horspool_searcher(sig.begin(), sig.end()));
    if (hit == buf.end()) return std::nullopt;
    const std::size_t pos = static_cast<std::size_t>(hit - buf.begin());
    const std::size_t n = pos + 20 < buf.size() ? byte_at(buf, pos + 20) : 0;
    const std::size_t first = pos + 21;
    // Three entries take 15 bytes. A count that runs past the buffer is cut to what is there, and
    // the loop below takes only whole five-byte entries.
    const std::size_t end = std::min(buf.size(), first + 5 * n);
    DateEntries e;
    bool have_date = false, have_time = false;
    for (std::size_t at = first; at + 5 <= end; at += 5) {
        const unsigned tag = byte_at(buf, at);
        if (tag != 0x18 && tag != 0x19) continue;
        // A repeated tag overwrites the earlier values, so its last entry counts.
        auto& slot = tag == 0x18 ? e.date : e.time;
        for (std::size_t k = 0; k < 4; ++k) slot[k] = byte_at(buf, at + 1 + k);
        (tag == 0x18 ? have_date : have_time) = true;
    }
    if (!have_date || !have_time) return std::nullopt;
    return e;
}

}  // namespace

std::string _ts_video_es(std::string_view buf) {
    const auto [size, offset] = ts_layout(buf);
    if (size == 0) return {};
    std::string out;
    std::optional<unsigned> video_pid;
    // `p` stands on the expected sync byte, past the four extra bytes of a 192-byte packet, so
    // both layouts are read as the same 188 bytes.
    for (std::size_t p = offset; p + TS_PACKET <= buf.size(); p += size) {
        const std::string_view pkt = buf.substr(p, TS_PACKET);
        if (byte_at(pkt, 0) != SYNC) continue;
        const bool unit_start = (byte_at(pkt, 1) & 0x40) != 0;
        const unsigned pid = (byte_at(pkt, 1) & 0x1F) * 256 + byte_at(pkt, 2);
        const unsigned control = (byte_at(pkt, 3) >> 4) & 3;
        // Controls 2 and 3 bring an adaptation field, whose length byte at index 4 does not count
        // itself: a length of 7 puts the payload at 12.
        const std::size_t header = control == 2 || control == 3 ? 5 + byte_at(pkt, 4) : 4;
        if (control == 0 || control == 2 || header >= TS_PACKET) continue;
        std::string_view pl = pkt.substr(header);
        if (unit_start && pl.size() > 9 && byte_at(pl, 0) == 0 && byte_at(pl, 1) == 0 && byte_at(pl, 2) == 1) {
            const unsigned stream_id = byte_at(pl, 3);
            // The first PID that opens a unit with a video stream id is kept to the end; other
            // video streams are left out.
            if (!video_pid && stream_id >= 0xE0 && stream_id <= 0xEF) video_pid = pid;
            if (video_pid == pid) {
                // Byte 8 holds the length of the optional header fields: 10 there means 19 bytes
                // to skip.
                const std::size_t skip = 9 + byte_at(pl, 8);
                pl = skip < pl.size() ? pl.substr(skip) : std::string_view();
            }
        }
        if (video_pid == pid) out.append(pl);
    }
    return out;
}

std::string _drop_emulation_prevention(std::string_view buf) {
    std::string out;
    out.reserve(buf.size());
    std::size_t i = 0;
    while (i < buf.size()) {
        // The scan goes on after the 03, so 00 00 03 00 00 03 becomes four zeros.
        if (i + 3 <= buf.size() && buf[i] == 0 && buf[i + 1] == 0 && buf[i + 2] == 3) {
            out.append(2, '\0');
            i += 3;
        } else {
            out.push_back(buf[i++]);
        }
    }
    return out;
}

std::optional<WallTime> _avchd_time_in(std::string_view head) {
    if (head.size() > MDPM_READ_LIMIT) head = head.substr(0, MDPM_READ_LIMIT);
    std::optional<DateEntries> found;
    {
        // Joining comes first: dropping bytes earlier would upset the fixed packet spacing, and a
        // 00 00 03 may span two packets.
        const std::string es = _drop_emulation_prevention(_ts_video_es(head));
        found = block_entries(es);
    }
    if (!found) found = block_entries(_drop_emulation_prevention(head));
    if (!found) return std::nullopt;
    // Century 0x20 and year 0x23 give 2023; date[0], the zone byte, is not used.
    const int year = bcd(found->date[1]) * 100 + bcd(found->date[2]);
    const int month = bcd(found->date[3]);
    const auto when = WallTime::from_fields(year, month, bcd(found->time[0]), bcd(found->time[1]), bcd(found->time[2]),
                                            bcd(found->time[3]));
    if (!when || year < 1990 || year > 2100) return std::nullopt;
    return when;
}

std::optional<WallTime> avchd_time(const std::string& path) {
    const auto head = read_head(path, MDPM_READ_LIMIT);
    if (!head) return std::nullopt;
    return _avchd_time_in(*head);
}

}  // namespace dw

// The Dahua recorder clock in DHAV frame headers.
#include <gtest/gtest.h>

#include <string>

#include "engine/stamp_engine.h"
#include "engine/start/readers/dhav_detail.h"
#include "tests/engine/start/start_fixtures.h"
#include "tests/engine/test_util.h"

namespace {

using dwfix::bytes;
using dwfix::le32;

// Builds DHAV headers in memory and on disk and checks which one supplies the recorder time. The
// shared date word goes through header() into a byte string, which time_of() hands to the parser,
// turning a missing result into "none" so that one string comparison covers both outcomes. Later
// tests go through files, to check the read limit and to compare with what FFmpeg reports.
const std::uint32_t WORD = dw::dhav_date_word(2026, 10, 16, 14, 30, 5);

// A bare 24-byte header of `type` holding `word`.
std::string header(int type, std::uint32_t word) {
    // The word sits at offset 16: 4 bytes of magic, the type and 3 zeros, then two 32-bit values.
    // Four more bytes make 24. The cases that spell out a header by hand use the same offsets, 1
    // type byte plus 11 fillers after the magic.
    return "DHAV" + bytes({type, 0, 0, 0}) + le32(0) + le32(24) + le32(word) + bytes({0, 0, 0, 0});
}

std::string time_of(const std::string& head) {
    const auto t = dw::_dhav_time_in(head);
    return t ? t->iso() : "none";
}

TEST(Dhav, DateWordLayout) {
    // The year is stored as an offset from 2000 in the top 6 bits, so 2026 is 26 and 2063 is the
    // largest year that fits.
    EXPECT_EQ(WORD, (26u << 26) | (10u << 22) | (16u << 17) | (14u << 12) | (30u << 6) | 5u);
    // The word is 0x6AA0E785, stored with its lowest byte first.
    EXPECT_EQ(le32(WORD), bytes({0x85, 0xE7, 0xA0, 0x6A}));
}

TEST(Dhav, FirstAcceptedHeaderDecides) {
    const std::string good = header(0xFD, WORD);
    struct Case {
        const char* what;
        std::string head;
        const char* when;
    };
    // An accepted type with a bad date ends the search even if a good header follows, whereas type
    // 0xF1 is skipped. In DHAVDHAV the first magic is followed by 'D' as its type, so the search
    // must go on at the second magic. The 20-byte row contains the full word but is still refused,
    // since 24 bytes are required.
    const Case cases[] = {
        {"key picture header", good + "payload", "2026-10-16T14:30:05"},
        {"exactly 24 bytes", good, "2026-10-16T14:30:05"},
        {"other picture header", header(0xFC, WORD), "2026-10-16T14:30:05"},
        {"audio header", header(0xF0, WORD), "2026-10-16T14:30:05"},
        {"0xF1 passed over", header(0xF1, 0) + header(0xFC, WORD), "2026-10-16T14:30:05"},
        {"magic inside a payload counts",
         "garbage DHAV" + std::string(1, '\xfd') + std::string(11, 'x') + le32(WORD) + "1234" +
             header(0xFD, dw::dhav_date_word(2030, 1, 1, 0, 0, 0)),
         "2026-10-16T14:30:05"},
        {"overlapping magic", "DHAVDHAV" + std::string(1, '\xfd') + std::string(11, 'x') + le32(WORD) + "1234",
         "2026-10-16T14:30:05"},
        {"month 0 stops the search", header(0xFD, dw::dhav_date_word(2026, 0, 16, 14, 30, 5)) + good, "none"},
        {"word 0", header(0xFD, 0), "none"},
        {"31 November", header(0xFD, dw::dhav_date_word(2026, 11, 31, 0, 0, 0)), "none"},
        {"hour 24", header(0xFD, dw::dhav_date_word(2026, 1, 1, 24, 0, 0)), "none"},
        {"second 60", header(0xFD, dw::dhav_date_word(2026, 1, 1, 0, 0, 60)), "none"},
        {"2063 accepted", header(0xFD, dw::dhav_date_word(2063, 12, 31, 23, 59, 59)), "2063-12-31T23:59:59"},
        {"20 bytes before the end", std::string(100, 'x') + good.substr(0, 20), "none"},
        {"23 bytes", good.substr(0, 23), "none"},
        {"no magic", std::string(4096, '\0'), "none"},
        {"empty", "", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(time_of(c.head), c.when);
    }
}

TEST(Dhav, OnlyTheFirstMiBIsRead) {
    dwtest::TempDir dir;
    // The header then ends exactly on the limit. One extra byte in front pushes its last byte
    // outside, leaving 23 readable bytes.
    const std::string lead(dw::DHAV_READ_LIMIT - 24, '\0');
    dwfix::write_file(dir / "inside.dav", lead + header(0xFD, WORD));
    dwfix::write_file(dir / "outside.dav", lead + "x" + header(0xFD, WORD));
    EXPECT_EQ(dw::dhav_header_time(dir / "inside.dav")->iso(), "2026-10-16T14:30:05");
    EXPECT_FALSE(dw::dhav_header_time(dir / "outside.dav").has_value());
    // A file that does not exist gives no time, just like one without a header.
    EXPECT_FALSE(dw::dhav_header_time(dir / "missing.dav").has_value());
}

TEST(Dhav, RecorderFileWrittenFrameByFrame) {
    const std::string path = dwfix::dhav_recording("rec.dav");
    ASSERT_TRUE(dw::dhav_header_time(path).has_value());
    EXPECT_EQ(dw::dhav_header_time(path)->iso(), "2026-10-16T14:30:05");
    // FFmpeg reads the same file as a Dahua recording whose start is that clock.
    const dw::MediaInfo info = dw::probe(path);
    EXPECT_EQ(info.fmt_name, "dhav");
    EXPECT_EQ(info.vcodec, "h264");
    // The recorder clock carries no zone, so the expected start is its wall time taken as UTC, in
    // seconds since the epoch.
    EXPECT_DOUBLE_EQ(
        info.f_start,
        dw::AwareTime({*dw::WallTime::from_fields(2026, 10, 16, 14, 30, 5), dw::Zone::utc(), 0}).timestamp());
}

}  // namespace

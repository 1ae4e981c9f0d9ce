// The camcorder date block: transport-stream reassembly, the block itself, and real
// streams muxed by ffmpeg with both packet sizes.
#include <gtest/gtest.h>

#include <string>

#include "engine/stamp_engine.h"
#include "engine/start/readers/mdpm_detail.h"
#include "tests/engine/start/start_fixtures.h"
#include "tests/engine/test_util.h"

namespace {

using dwfix::bytes;

const std::string DATE = dwfix::mdpm_block({0x8A, 0x20, 0x26, 0x10}, {0x16, 0x14, 0x30, 0x05});

// Transport packets of one PID: `payload` cut into packets, the first starting a PES
// of `stream_id`. A 192-byte layout puts 4 prefix bytes before each packet.
struct TsWriter {
    std::size_t size = 188;
    std::string out;

    // Control 1 or 3 with a short body gets adaptation-field stuffing, as muxers do,
    // so the payload is exactly `body`.
    void packet(unsigned pid, bool start, std::string body, int control = 1, std::string adaptation = {}) {
        if ((control == 1 || control == 3) && body.size() < 184) {
            const std::size_t room = 184 - body.size();
            if (control == 1 && room >= 1) control = 3;
            if (adaptation.size() + 1 < room) adaptation.append(room - 1 - adaptation.size(), '\xff');
        }
        std::string p =
            bytes({0x47, (start ? 0x40 : 0) | static_cast<int>(pid >> 8), static_cast<int>(pid & 0xFF), control << 4});
        if (control == 2 || control == 3) p += std::string(1, static_cast<char>(adaptation.size())) + adaptation;
        p += body;
        p.resize(188, '\xff');
        out += (size == 192 ? std::string("\x01\x02\x03\x04") : std::string()) + p;
    }
    // A PES of `stream_id` whose payload spreads over packets of `chunk` bytes.
    void pes(unsigned pid, int stream_id, const std::string& payload, std::size_t chunk = 150) {
        const std::string header = bytes({0, 0, 1, stream_id, 0, 0, 0x80, 0x80, 5, 0x21, 0, 1, 0, 1});
        std::string data = header + payload;
        bool first = true;
        while (!data.empty() || first) {
            packet(pid, first, data.substr(0, chunk));
            data.erase(0, std::min(chunk, data.size()));
            first = false;
        }
    }
    void filler(int n) {
        for (int i = 0; i < n; ++i) packet(0x1FFF, false, "");
    }
};

std::string es_stream(const std::string& es, std::size_t size = 188, std::size_t chunk = 150) {
    TsWriter w{size};
    w.filler(1);
    w.pes(0x100, 0xC0, std::string(40, 'a'));  // audio first: not the video PID
    w.pes(0x1011, 0xE0, es, chunk);
    w.filler(6);
    return w.out;
}

std::string time_of(const std::string& head) {
    const auto t = dw::_avchd_time_in(head);
    return t ? t->iso() : "none";
}

TEST(Mdpm, ReassembledStreamCarriesTheBlock) {
    const std::string sei =
        std::string("\0\0\0\1\x09\xf0", 6) + dwfix::sei_nal(DATE) + std::string("\0\0\1\x65\x88", 5);
    for (std::size_t size : {188u, 192u}) {
        SCOPED_TRACE(size);
        const std::string ts = es_stream(sei, size);
        EXPECT_EQ(dw::_ts_video_es(ts), sei);
        EXPECT_EQ(time_of(ts), "2026-10-16T14:30:05");
        // Split over packets: the raw bytes hold a packet header inside the block.
        const std::string split = es_stream(sei, size, 20);
        EXPECT_EQ(split.find(dwfix::mdpm_signature()), std::string::npos);
        EXPECT_EQ(time_of(split), "2026-10-16T14:30:05");
    }
}

TEST(Mdpm, PacketsThatCannotBeReadAreSkipped) {
    TsWriter w;
    w.filler(1);
    w.packet(0x1011, true, bytes({0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 0}) + "AB");
    w.packet(0x1011, false, "XX", 0);                                            // reserved control
    w.packet(0x1011, false, "YY", 2, "zz");                                      // adaptation field only
    w.packet(0x1011, false, "", 3, std::string(184, 'q'));                       // adaptation field beyond the packet
    w.packet(0x1011, false, "CD", 3, "a");                                       // adaptation field then payload
    w.packet(0x0222, true, bytes({0, 0, 1, 0xE1, 0, 0, 0x80, 0x80, 0}) + "EF");  // a second video PID is ignored
    std::string ts = w.out;
    // Sync lost in the packet holding "CD": only that packet is lost.
    std::string broken = ts.substr(0, 188 * 5) + std::string(188, '\0') + ts.substr(188 * 6);
    const std::string tail = std::string(188 * 5, '\x47');
    const std::string es = dw::_ts_video_es(ts + tail);
    EXPECT_EQ(es.substr(0, 2), "AB");
    EXPECT_EQ(es.substr(2, 2), "CD");
    EXPECT_EQ(es.find("XX"), std::string::npos);
    EXPECT_EQ(es.find("YY"), std::string::npos);
    EXPECT_EQ(es.find("EF"), std::string::npos);
    // A PES header longer than its packet leaves nothing of that packet.
    TsWriter h;
    h.packet(0x1011, true, bytes({0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 0xF0}) + "GH");
    h.filler(5);
    EXPECT_EQ(dw::_ts_video_es(h.out), "");
    EXPECT_EQ(dw::_ts_video_es(broken + tail), "AB");
}

TEST(Mdpm, LayoutNeedsFiveSyncBytesAndMoreThanFivePackets) {
    TsWriter w{192};
    w.pes(0x1011, 0xE0, "payload", 150);
    w.filler(4);
    ASSERT_EQ(w.out.size(), 5 * 192u);
    EXPECT_EQ(dw::_ts_video_es(w.out), "");
    EXPECT_EQ(dw::_ts_video_es(w.out + "xxxx"), "");  // 964 bytes: not more than 4 + 5 x 192
    EXPECT_EQ(dw::_ts_video_es(w.out + "xxxxx"), "payload");
    EXPECT_EQ(dw::_ts_video_es(std::string(1000, '\0')), "");
    EXPECT_EQ(dw::_ts_video_es(""), "");
}

TEST(Mdpm, BlockEntriesAndDates) {
    const std::string sig = dwfix::mdpm_signature();
    struct Case {
        const char* what;
        std::string raw;
        const char* when;
    };
    const Case cases[] = {
        {"raw bytes of any container", "ftypmp42" + DATE + "rest", "2026-10-16T14:30:05"},
        {"zone byte has no effect", dwfix::mdpm_block({0x00, 0x20, 0x26, 0x10}, {0x16, 0x14, 0x30, 0x05}),
         "2026-10-16T14:30:05"},
        {"emulation prevention removed",
         sig + bytes({2, 0x18, 0x8A, 0x20, 0x26, 0x10, 0x19, 0x16, 0x00, 0x00, 0x03, 0x01}), "2026-10-16T00:00:01"},
        {"month 0x0A is October", dwfix::mdpm_block({0, 0x20, 0x26, 0x0A}, {0x16, 0x14, 0x30, 0x05}),
         "2026-10-16T14:30:05"},
        {"month 0x13", dwfix::mdpm_block({0, 0x20, 0x26, 0x13}, {0x16, 0x14, 0x30, 0x05}), "none"},
        {"1989", dwfix::mdpm_block({0, 0x19, 0x89, 0x10}, {0x16, 0x14, 0x30, 0x05}), "none"},
        {"2000", dwfix::mdpm_block({0, 0x20, 0x00, 0x01}, {0x01, 0x00, 0x00, 0x00}), "2000-01-01T00:00:00"},
        {"hour 0x24", dwfix::mdpm_block({0, 0x20, 0x26, 0x10}, {0x16, 0x24, 0x30, 0x05}), "none"},
        {"other tags ignored, later entry wins",
         sig + bytes({4,    0x13, 1,    2,    3,    4,    0x18, 0,    0x20, 0x25, 0x01,
                      0x19, 0x16, 0x14, 0x30, 0x05, 0x18, 0,    0x20, 0x26, 0x10}),
         "2026-10-16T14:30:05"},
        {"only the date tag", sig + bytes({1, 0x18, 0, 0x20, 0x26, 0x10}), "none"},
        {"count beyond the bytes", sig + bytes({9, 0x18, 0, 0x20, 0x26, 0x10, 0x19, 0x16, 0x14, 0x30, 0x05}),
         "2026-10-16T14:30:05"},
        {"count cuts the entries", sig + bytes({1, 0x18, 0, 0x20, 0x26, 0x10, 0x19, 0x16, 0x14, 0x30, 0x05}), "none"},
        {"half an entry at the end", sig + bytes({2, 0x18, 0, 0x20, 0x26, 0x10, 0x19, 0x16, 0x14, 0x30}), "none"},
        {"N = 0", sig + bytes({0, 0x18, 0, 0x20, 0x26, 0x10, 0x19, 0x16, 0x14, 0x30, 0x05}), "none"},
        {"signature as the last bytes", "xx" + sig, "none"},
        {"signature cut", sig.substr(0, 19), "none"},
        {"second block not looked for", sig + bytes({1, 0x18, 0, 0x20, 0x26, 0x10}) + DATE, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(time_of(c.raw), c.when);
    }
}

TEST(Mdpm, IncompleteBlockInTheStreamFallsBackToTheRawBytes) {
    const std::string partial = dwfix::mdpm_signature() + bytes({1, 0x18, 0, 0x20, 0x26, 0x10});
    // The stream's block lacks the time; the raw bytes hold the same block: none.
    EXPECT_EQ(time_of(es_stream(dwfix::sei_nal(partial))), "none");
    // Raw bytes outside the packets (after the stream) with a complete block are found.
    EXPECT_EQ(time_of(es_stream(dwfix::sei_nal(partial)) + DATE), "none");  // the first raw block decides
    EXPECT_EQ(time_of(es_stream("no block") + DATE), "2026-10-16T14:30:05");
}

TEST(Mdpm, FfmpegStreamsOfBothPacketSizes) {
    for (bool m2ts : {false, true}) {
        SCOPED_TRACE(m2ts ? "192-byte packets" : "188-byte packets");
        const std::string path = dwfix::mdpm_stream(m2ts);
        ASSERT_FALSE(path.empty());
        const std::string file = dwfix::read_file(path);
        ASSERT_EQ(file.size() % (m2ts ? 192 : 188), 0u);
        ASSERT_EQ(file[m2ts ? 4 : 0], 0x47);
        EXPECT_NE(dw::_ts_video_es(file).find(dwfix::mdpm_signature()), std::string::npos);
        ASSERT_TRUE(dw::avchd_time(path).has_value());
        EXPECT_EQ(dw::avchd_time(path)->iso(), "2026-10-16T14:30:05");
    }
    EXPECT_FALSE(dw::avchd_time("/nonexistent/clip.mts").has_value());
}

TEST(Mdpm, AgreesWithExiftool) {
    // exiftool reads the block when it is the first user data of the stream.
    for (bool m2ts : {false, true}) {
        SCOPED_TRACE(m2ts);
        const std::string path =
            dwfix::sei_stream(m2ts ? "first_sei.m2ts" : "first_sei.mts", dwfix::sei_nal(DATE), m2ts);
        ASSERT_FALSE(path.empty());
        const std::string theirs = dwtest::shell_output("exiftool -s3 -d '%Y-%m-%dT%H:%M:%S' -H264:DateTimeOriginal " +
                                                        dwtest::shell_quote(path));
        if (theirs.empty()) GTEST_SKIP() << "exiftool not installed";
        const auto ours = dw::avchd_time(path);
        ASSERT_TRUE(ours.has_value());
        EXPECT_EQ(ours->iso() + "\n", theirs);
    }
}

}  // namespace

// The probe's decisions on canned ffprobe output: parsers of the narrow runs, and the
// steps that turn the main pass's JSON into a MediaInfo, with the narrow runs replaced
// by recorded answers. No child process is started here.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/probe/probe_detail.h"
#include "engine/stamp_engine.h"

namespace {

using dw::Json;
using Strings = std::vector<std::string>;

// ---- parsers of the narrow runs ---------------------------------------------------------

TEST(ProbeParse, FirstPackets) {
    // One line of output stands for one packet. Trailing commas are cut off and blank lines are
    // skipped, but a line holding only a comma still becomes "N/A". Such a packet exists without a
    // time and has to be counted, since later steps go by the number of packets as well as by
    // their times.
    const struct {
        const char* out;
        Strings want;
    } cases[] = {
        {"0.000000\nN/A\n\n0.040000\n", {"0.000000", "N/A", "0.040000"}},
        {",\n", {"N/A"}},
        {"0.1,\n0.2,,\n", {"0.1", "0.2"}},
        {"", {}},
        {"  \n\t\n", {}},
    };
    // The list is compared as a whole, so a dropped, added or reordered packet fails as much as a
    // wrong text does.
    for (const auto& c : cases) EXPECT_EQ(dw::_parse_first_packets(c.out), c.want) << c.out;
}

// The first white-space separated word counts, less a trailing comma, and it has to be a whole
// number. "5 6" gives 5, while "12.5" gives 0 and not 12. Anything unreadable gives 0, which the
// raw stream step refuses as having no frames.
TEST(ProbeParse, PacketCount) {
    const struct {
        const char* out;
        std::int64_t want;
    } cases[] = {
        {"1234", 1234}, {"1234,", 1234}, {" 77 \n", 77}, {"", 0}, {"N/A", 0}, {"12.5", 0}, {"N/A,", 0}, {"5 6", 5},
    };
    for (const auto& c : cases) EXPECT_EQ(dw::_parse_packet_count(c.out), c.want) << c.out;
}

TEST(ProbeParse, ScanDuration) {
    // The fields of a line are presentation time, decoding time and packet length. The last of the
    // 250 packets starts at 249 * 0.04 = 9.96 and lasts 0.04, so the stream ends at 10.0. With a
    // start of 1.5 the same text gives 8.5.
    std::string even;  // 250 packets of 0.04 s from 0.0
    for (int i = 0; i < 250; ++i) {
        const std::string t = dw::fixed_text(i * 0.04, 6);
        even += t + "," + t + ",0.040000\n";
    }
    // The times pass through decimal text and are added and subtracted as doubles, so the result
    // is compared with a tolerance.
    EXPECT_NEAR(dw::_parse_scan_duration(even, 0.0, 0.0), 10.0, 1e-9);
    EXPECT_NEAR(dw::_parse_scan_duration(even, 1.5, 0.0), 8.5, 1e-9);

    // The result is the latest packet end minus f_start, held at zero or above. A packet's end is
    // its time plus the longer of its own length and frame_dur. In the third row the ends are 2.1,
    // 0.6 and 4.0, so 4.0 wins although its packet does not have the latest start. In the row
    // starting at 3.0 the end is 1.5, and the -1.5 becomes 0.
    const struct {
        const char* out;
        double f_start, frame_dur, want;
    } cases[] = {
        {"9.960000,9.960000,N/A\n", 0.0, 0.04, 10.0},                // no packet length: one frame
        {"N/A,1.000000,0.500000\n", 0.0, 0.0, 1.5},                  // no pts: the dts
        {"2.0,2.0,0.1\n0.5,0.5,0.1\n1.0,1.0,3.0\n", 0.0, 0.0, 4.0},  // latest end, not last line
        {"0.0,0.0,0.04,\n", 0.0, 0.1, 0.1},                          // a longer frame wins; trailing comma
        {"0.5,0.5\n", 0.0, 0.0, 0.5},                                // two fields only
        {"N/A,N/A,0.04\n,,\n\n", 0.0, 0.0, 0.0},                     // no usable line
        {"", 2.0, 0.0, 0.0},                                         // never negative
        {"1.0,1.0,0.5\n", 3.0, 0.0, 0.0},
        {"inf,inf,0.04\n1.0,1.0,0.5\n", 0.0, 0.0, 1.5},  // a non-finite time tells nothing
    };
    for (const auto& c : cases)
        EXPECT_NEAR(dw::_parse_scan_duration(c.out, c.f_start, c.frame_dur), c.want, 1e-9) << c.out;
}

// Interlaced with top_field_first absent reads as bottom first, like an explicit 0. A frame
// without interlaced_frame gives "" and not "progressive", because "" means no answer and lets the
// caller keep what the stream stated. Malformed JSON and wrong types give "" too and must not
// throw.
TEST(ProbeParse, FrameFieldOrder) {
    const struct {
        const char* out;
        const char* want;
    } cases[] = {
        {R"({"frames":[{"interlaced_frame":1,"top_field_first":1}]})", "tt"},
        {R"({"frames":[{"interlaced_frame":1,"top_field_first":0}]})", "bb"},
        {R"({"frames":[{"interlaced_frame":1}]})", "bb"},
        {R"({"frames":[{"interlaced_frame":0,"top_field_first":1,"side_data_list":[]}]})", "progressive"},
        {R"({"frames":[{}]})", ""},
        {R"({"frames":[]})", ""},
        {R"({"frames":null})", ""},
        {R"({})", ""},
        {"", ""},
        {"not json {", ""},
        {R"([1,2])", ""},
        {R"({"frames":[5]})", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(dw::_parse_frame_field_order(c.out), c.want) << c.out;
}

// The decoder delay is the first time minus the second, and both come from the first line of an
// output. A time that can't be read is nullopt and not 0, so that "unknown" stays apart from a
// real time of zero. If either side is unknown, the delay is 0.
TEST(ProbeParse, DecodeDelay) {
    EXPECT_EQ(dw::_parse_first_time("0.080000\n0.120000\n"), 0.08);
    EXPECT_EQ(dw::_parse_first_time("0.5,\n"), 0.5);
    EXPECT_EQ(dw::_parse_first_time("N/A\n"), std::nullopt);
    EXPECT_EQ(dw::_parse_first_time(""), std::nullopt);

    EXPECT_EQ(dw::_delay_between(0.08, 0.0), 0.08);
    EXPECT_EQ(dw::_delay_between(0.0, 0.04), 0.0);  // never negative
    EXPECT_EQ(dw::_delay_between(std::nullopt, 0.0), 0.0);
    EXPECT_EQ(dw::_delay_between(0.08, std::nullopt), 0.0);
    // The difference is 0.0334004, and the rounding takes the last digit away. It also removes the
    // noise of the subtraction, which is why an exact comparison holds here.
    EXPECT_EQ(dw::_delay_between(1.0334004, 1.0), 0.0334);  // rounded to microseconds
}

// H.264 counts two ticks to a frame, so its rate is time_scale / (2 * num_units_in_tick): 60000 /
// (2 * 1001) gives 30000/1001. HEVC counts one tick to a frame, so 30000 over 1001 gives the same
// rate without halving.
TEST(ProbeParse, TraceHeadersRate) {
    // Builds the three lines the parser looks for in an H.264 trace. Each has the field name, then
    // the bits as stored, then "=" and the decoded value. The bits column for units and scale is a
    // fixed filler, so only the number after "=" can give the right answer.
    const auto h264 = [](const char* flag, const char* units, const char* scale) {
        return std::string("[trace_headers @ 0x1] 89          timing_info_present_flag        ") + flag + " = " + flag +
               "\n[trace_headers @ 0x1] 90          num_units_in_tick            0101 = " + units +
               "\n[trace_headers @ 0x1] 122         time_scale                   1110 = " + scale + "\n";
    };
    // The VPS says it has no timing and the VUI says it has, so the flags must be told apart by
    // their prefix. The bits here are real ones: 1111101001 in binary is 1001, and a parser
    // reading that column as decimal would go wrong.
    const std::string hevc =
        "[trace_headers @ 0x2] 165         vps_timing_info_present_flag         0 = 0\n"
        "[trace_headers @ 0x2] 257         vui_timing_info_present_flag         1 = 1\n"
        "[trace_headers @ 0x2] 258         vui_num_units_in_tick        00001111101001 = 1001\n"
        "[trace_headers @ 0x2] 290         vui_time_scale               01110101001100000 = 30000\n";
    // Timing given only in the VPS is not used: this trace would come to 25/1, yet the expected
    // answer is empty.
    const std::string vps_only =
        "[trace_headers @ 0x2] 165         vps_timing_info_present_flag         1 = 1\n"
        "[trace_headers @ 0x2] 166         vps_num_units_in_tick        01 = 1\n"
        "[trace_headers @ 0x2] 198         vps_time_scale               011001 = 25\n";
    // An empty answer means no usable rate. It covers a cleared flag, a zero tick count that would
    // divide by zero, a rate beyond the limit (60000 / 2 = 30000), and a trace read under the
    // wrong format name, as when HEVC's prefixed fields are searched as H.264. With two headers in
    // a row the first one decides.
    const struct {
        std::string trace;
        const char* raw;
        const char* want;
    } cases[] = {
        {h264("1", "1001", "60000"), "h264", "30000/1001"},
        {h264("1", "1", "50"), "h264", "25/1"},
        {h264("1", "1", "60000"), "h264", ""},  // 30000 fps is no camera's rate
        {h264("0", "1001", "60000"), "h264", ""},
        {h264("1", "0", "60000"), "h264", ""},
        {h264("1", "1001", "60000") + h264("1", "1", "50"), "h264", "30000/1001"},  // first match
        {hevc, "hevc", "30000/1001"},
        {vps_only, "hevc", ""},
        {hevc, "h264", ""},
        {"", "h264", ""},
        {h264("1", "1", "50"), "mjpeg", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(dw::_parse_trace_fps(c.trace, c.raw), c.want) << c.raw << "\n" << c.trace;
}

TEST(ProbeParse, BitstreamRateWithoutRun) {
    // These answers come from the stream object alone; no tool is looked for.
    EXPECT_EQ(dw::_raw_bitstream_fps("/nonexistent", "mpegvideo", Json{{"r_frame_rate", "25/1"}}), "25/1");
    // The rate is reduced to lowest terms, so 60000/2002 becomes 30000/1001, the same text the
    // other sources give.
    EXPECT_EQ(dw::_raw_bitstream_fps("/nonexistent", "mpegvideo", Json{{"r_frame_rate", "60000/2002"}}), "30000/1001");
    // "0/0" is how ffprobe writes an unknown rate. It is treated like a missing key.
    EXPECT_EQ(dw::_raw_bitstream_fps("/nonexistent", "mpegvideo", Json{{"r_frame_rate", "0/0"}}), "");
    EXPECT_EQ(dw::_raw_bitstream_fps("/nonexistent", "mpegvideo", Json::object()), "");
    // For mjpeg the stream object's rate is not believed even when it looks usable. The caller
    // then goes on to the user's rate or the assumed one.
    EXPECT_EQ(dw::_raw_bitstream_fps("/nonexistent", "mjpeg", Json{{"r_frame_rate", "25/1"}}), "");
}

// ---- the steps on canned main-pass output -------------------------------------------------

// Canned answers of the narrow runs, with a log of what was asked.
struct Canned {
    // The defaults describe a healthy video: several packets, all with times. Hence the still
    // picture check passes and no missing-time note appears unless a test changes them. The count
    // stays 0, so a test with a raw stream has to set it, or the file is refused.
    Strings packets3{"0.000000", "0.040000", "0.080000"};
    Strings packets60{"0.000000", "0.040000"};
    std::int64_t count = 0;
    double scan = 0.0;
    std::string frame_order;
    double delay = 0.0;
    std::string stream_rate;
    // One line for each question, in the order asked. Tests compare it whole to prove that nothing
    // else was run, or search it by prefix through asked().
    Strings log;

    // The callbacks hold a pointer to this object, so it must outlive the returned ProbeRuns and
    // stay where it is. They read the answers when called, so a change to a field after runs()
    // still takes effect.
    dw::ProbeRuns runs() {
        dw::ProbeRuns r;
        // Only the number of leading arguments is logged here, while the count and field callbacks
        // log the arguments themselves. "packets 0 60 pre=0" is stream 0, 60 packets and no forced
        // format.
        r.first_packets = [this](const std::string&, std::int64_t v, const Strings& pre, int n) {
            log.push_back("packets " + std::to_string(v) + " " + std::to_string(n) +
                          " pre=" + std::to_string(pre.size()));
            // The same callback serves two questions. The still picture check asks for 3 packets
            // and the presentation time check for 60, so the packet count selects the canned list.
            return n == 3 ? packets3 : packets60;
        };
        // The arguments are joined into the log line, which lets a test see that a forced format
        // was passed on: "count 0 -f h264".
        r.count_packets = [this](const std::string&, std::int64_t v, const Strings& pre) {
            std::string p;
            for (const auto& a : pre) p += " " + a;
            log.push_back("count " + std::to_string(v) + p);
            return count;
        };
        // The start is logged with three decimals and the frame length with four, so 25 fps
        // appears as 0.0400. Expected strings in the tests must use the same widths.
        r.scan_duration = [this](const std::string&, std::int64_t v, double f_start, const Strings&, double frame_dur) {
            log.push_back("scan " + std::to_string(v) + " " + dw::fixed_text(f_start, 3) + " " +
                          dw::fixed_text(frame_dur, 4));
            return scan;
        };
        r.first_frame_field_order = [this](const std::string&, std::int64_t v, const Strings& pre) {
            std::string p;
            for (const auto& a : pre) p += " " + a;
            log.push_back("field " + std::to_string(v) + p);
            return frame_order;
        };
        r.decode_delay = [this](const std::string&, std::int64_t v) {
            log.push_back("delay " + std::to_string(v));
            return delay;
        };
        r.raw_bitstream_fps = [this](const std::string&, std::string_view raw, const Json&) {
            log.push_back("bitstream " + std::string(raw));
            return stream_rate;
        };
        return r;
    }
    // Matches from the beginning of a log line, so "scan" asks whether there was any scan at all,
    // and "scan 0 2.000 0.0400" asks for one with these very values.
    bool asked(const std::string& prefix) const {
        for (const auto& l : log)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

// Path, modification time and size, in that order. Half a second has an exact binary form, so the
// time can be compared with EXPECT_EQ.
const dw::FileFacts FILE_FACTS{"/clips/a.mp4", 1700000000.5, 12345};

// A stream that needs no special handling: 300 frames at 30000/1001 last 10.01 s, which agrees
// with the stated duration. Most numbers are strings because that is how ffprobe prints them.
// Tests overwrite or erase single keys to reach one branch at a time.
Json video(int index, int w = 1920, int h = 1080) {
    return Json{{"index", index},
                {"codec_name", "h264"},
                {"codec_type", "video"},
                {"width", w},
                {"height", h},
                {"pix_fmt", "yuv420p"},
                {"field_order", "progressive"},
                {"r_frame_rate", "30000/1001"},
                {"avg_frame_rate", "30000/1001"},
                {"start_time", "0.000000"},
                {"duration", "10.010000"},
                {"nb_frames", "300"}};
}
// The sample rate is text, as ffprobe prints it, and the channel count is a number, so the
// conversion of both kinds is covered.
Json audio(int index, const char* codec = "aac") {
    return Json{
        {"index", index}, {"codec_name", codec}, {"codec_type", "audio"}, {"channels", 2}, {"sample_rate", "48000"}};
}
// The default container is an MP4 with a duration, which keeps the packet scan and the still
// picture check out of tests that are about something else.
Json doc_of(Json streams, Json format = Json{{"format_name", "mov,mp4,m4a,3gp,3g2,mj2"}, {"duration", "10.010000"}}) {
    return Json{{"streams", std::move(streams)}, {"format", std::move(format)}};
}
// The document is turned into text first, so each test goes through the real JSON parsing and not
// only the steps behind it.
dw::MediaInfo run_steps(const Json& doc, Canned& canned, const dw::FpsSetting& fps = {}) {
    return dw::_media_info_from(doc.dump(), FILE_FACTS, fps, canned.runs());
}

// The sentence of a refusal and whether it is a NotAVideo, or "" when none was raised.
std::pair<std::string, bool> refusal(const std::function<void()>& f) {
    // The handler for NotAVideo stands first so that the more specific type is recognised before
    // ValueError is tried. An exception of another type is not caught here and fails the test.
    try {
        f();
    } catch (const dw::NotAVideo& e) {
        return {e.what(), true};
    } catch (const dw::ValueError& e) {
        return {e.what(), false};
    }
    return {"", false};
}

TEST(ProbeSteps, OrdinaryMp4Record) {
    Canned canned;
    Json v = video(0);
    // The blanks around the handler name are there to be trimmed; the hint below expects
    // "VideoHandler" without them.
    v["tags"] = Json{{"handler_name", " VideoHandler "}, {"language", "und"}};
    Json a = audio(1);
    a["tags"] = Json{{"handler_name", "SoundHandler"}};
    const auto info = run_steps(doc_of(Json::array({v, a}), Json{{"format_name", "mov,mp4,m4a,3gp,3g2,mj2"},
                                                                 {"format_long_name", "QuickTime / MOV"},
                                                                 {"duration", "10.010000"},
                                                                 {"start_time", "0.000000"}}),
                                canned);
    EXPECT_EQ(info.path, "/clips/a.mp4");
    EXPECT_EQ(info.size, 12345);
    EXPECT_EQ(info.mtime, 1700000000.5);
    EXPECT_EQ(info.duration, 10.01);
    EXPECT_EQ(info.header_duration, 10.01);
    EXPECT_EQ(info.v_duration, 10.01);
    EXPECT_EQ(info.duration_source, "container");
    EXPECT_EQ(info.fps_str, "30000/1001");
    EXPECT_EQ(info.nb_frames, 300);
    EXPECT_EQ(info.vcodec, "h264");
    EXPECT_EQ(info.fmt_long, "QuickTime / MOV");
    ASSERT_EQ(info.audio.size(), 1u);
    // Stream index, codec, channels and sample rate. The text "48000" has become a number.
    EXPECT_EQ(info.audio[0], (dw::AudioStream{1, "aac", 2, 48000}));
    EXPECT_TRUE(info.dropped.empty());
    EXPECT_TRUE(info.probe_notes.empty());
    // Handler names come in stream order, the video's before the audio's.
    EXPECT_EQ(info.hints.at("handlers"), dw::HintValue(Strings{"VideoHandler", "SoundHandler"}));
    EXPECT_EQ(info.hints.at("fmt_name"), dw::HintValue(std::string("mov,mp4,m4a,3gp,3g2,mj2")));
    EXPECT_FALSE(info.hints.contains("gpmd"));
    EXPECT_EQ(info.field_order, "progressive");
    // Only raw streams need arguments in front of the input; a file with a real container is
    // opened without any.
    EXPECT_TRUE(info.in_args().empty());
    // An ordinary file with a header duration and a stated field order asks only the
    // 60-packet question.
    EXPECT_EQ(canned.log, Strings{"packets 0 60 pre=0"});
}

// The default flag is weighed first, then the picture size, then the order in the file. In the
// first row the smaller 320x240 stream wins by its flag. In the second both have the flag, so
// 640x480 wins. In the third nothing differs, so the first stream stays.
TEST(ProbeSteps, MainStreamChoiceAndNote) {
    const auto with_default = [](Json s, int d) {
        s["disposition"] = Json{{"default", d}};
        return s;
    };
    const struct {
        Json streams;
        std::int64_t want_index;
        const char* note;
    } cases[] = {
        {Json::array({with_default(video(0, 640, 480), 0), with_default(video(1, 320, 240), 1)}), 1,
         "2 video streams: stamping the main one (#1, 320x240); the other(s) are not copied."},
        {Json::array({with_default(video(0, 320, 240), 1), with_default(video(1, 640, 480), 1)}), 1,
         "2 video streams: stamping the main one (#1, 640x480); the other(s) are not copied."},
        {Json::array({video(0, 640, 480), video(1, 640, 480), audio(2)}), 0,
         "2 video streams: stamping the main one (#0, 640x480); the other(s) are not copied."},
        {Json::array({audio(0), video(1, 640, 480)}), 1, nullptr},
    };
    for (const auto& c : cases) {
        Canned canned;
        const auto info = run_steps(doc_of(c.streams), canned);
        EXPECT_EQ(info.v_index, c.want_index) << c.streams.dump();
        // The audio stream in the third row is kept, so exactly one stream, the other video, is
        // listed as dropped. A file with a single video stream gets no note even when that stream
        // is not the first.
        if (c.note) {
            ASSERT_FALSE(info.probe_notes.empty());
            EXPECT_EQ(info.probe_notes.front(), c.note);
            EXPECT_EQ(info.dropped.size(), 1u);
        } else {
            EXPECT_TRUE(info.probe_notes.empty());
        }
    }

    // The note gives the main stream's size as stored, before any rotation.
    Canned canned;
    // Turned by 90 degrees this picture is shown as 1080x1920, so a note built from the display
    // size would differ from the one expected.
    Json rotated = video(0, 1920, 1080);
    rotated["disposition"] = Json{{"default", 1}};
    rotated["side_data_list"] = Json::array({Json{{"rotation", -90}}});
    const auto info = run_steps(doc_of(Json::array({rotated, video(1, 640, 480)})), canned);
    EXPECT_EQ(info.probe_notes.front(),
              "2 video streams: stamping the main one (#0, 1920x1080); the other(s) are not copied.");
    EXPECT_EQ(info.dropped, Strings{"#1 video (h264 640x480)"});
}

// The side data angle is taken modulo 360, so -90 and -450 both give 270. The rotate tag counts
// the other way and is negated first: "90" becomes -90 and then 270. Side data goes before the tag
// unless it is zero or unreadable, and with several angles the last one holds.
TEST(ProbeSteps, RotationAndDisplaySize) {
    const struct {
        Json side;  // null: no side data
        const char* tag;
        std::int64_t want;
    } cases[] = {
        {Json::array({Json{{"rotation", -90}}}), nullptr, 270},
        {nullptr, "90", 270},
        {nullptr, "270", 90},
        {Json::array({Json{{"rotation", 0}}}), "90", 270},
        {Json::array({Json{{"rotation", 180}}}), "90", 180},
        {Json::array({Json{{"rotation", 90}}, Json{{"side_data_type", "other"}}, Json{{"rotation", -180}}}), nullptr,
         180},
        {Json::array({Json{{"rotation", "-90.5"}}}), nullptr, 270},  // halves go to even: -90
        {Json::array({Json{{"rotation", 271.5}}}), nullptr, 272},
        {Json::array({Json{{"rotation", -450}}}), nullptr, 270},
        {Json::array({Json{{"rotation", "N/A"}}}), "-90.7", 90},  // the tag is cut, then negated
        {nullptr, nullptr, 0},
    };
    for (const auto& c : cases) {
        Canned canned;
        Json v = video(0, 1920, 1080);
        // A null leaves the key out altogether, which is a different input from a key with a null
        // value.
        if (!c.side.is_null()) v["side_data_list"] = c.side;
        if (c.tag) v["tags"] = Json{{"rotate", c.tag}};
        const auto info = run_steps(doc_of(Json::array({v})), canned);
        EXPECT_EQ(info.rotation, c.want) << v.dump();
        // Only exactly 90 and 270 swap width and height. The 272 case keeps 1920x1080, and the
        // coded size stays as stored in each case.
        const bool sideways = c.want == 90 || c.want == 270;
        EXPECT_EQ(info.width, sideways ? 1080 : 1920);
        EXPECT_EQ(info.height, sideways ? 1920 : 1080);
        EXPECT_EQ(info.coded_width, 1920);
        EXPECT_EQ(info.coded_height, 1080);
    }
}

// The average rate is used unless it is more than 1.5 times the base rate: 60 against 30 falls
// back to 30, while 45 against 30 is on the limit and stays. With no average the base rate is
// taken.
TEST(ProbeSteps, FrameRateChoice) {
    const struct {
        Json avg, r;
        double fps;
        const char* fps_str;
    } cases[] = {
        {"60/1", "30/1", 30.0, "30/1"},  // more than 1.5 x the base rate
        {"30000/1001", "60/1", 30000.0 / 1001, "30000/1001"},
        {"45/1", "30/1", 45.0, "45/1"},  // exactly 1.5 x
        {"1200/1", "1200/1", 1200.0, "1200/1"},
        {"0/0", "0/0", 0.0, "0/0"},
        {"540/53", "30/1", 540.0 / 53, "540/53"},  // a variable-rate file's average
        {nullptr, "25/1", 25.0, "25/1"},
        {nullptr, nullptr, 0.0, "0/1"},
        {"", "", 0.0, "0/1"},
    };
    for (const auto& c : cases) {
        Canned canned;
        Json v = video(0);
        v.erase("avg_frame_rate");
        v.erase("r_frame_rate");
        if (!c.avg.is_null()) v["avg_frame_rate"] = c.avg;
        if (!c.r.is_null()) v["r_frame_rate"] = c.r;
        const auto info = run_steps(doc_of(Json::array({v})), canned);
        EXPECT_DOUBLE_EQ(info.fps, c.fps) << v.dump();
        // The text is checked apart from the number because two texts stand for a rate of zero: a
        // stated "0/0" is passed through, and a missing or empty rate becomes "0/1".
        EXPECT_EQ(info.fps_str, c.fps_str) << v.dump();
    }
}

TEST(ProbeSteps, TagMerge) {
    // The document is written as text and not built from Json objects, so that the printed order
    // of the keys, on which the outcome depends, is fixed here.
    Canned canned;
    // Keys in one object that differ only in case: the first printed wins, whichever
    // case it has, and the container wins over the stream.
    const std::string text = R"({"format":{"format_name":"mov,mp4,m4a,3gp,3g2,mj2","duration":"1.0",
        "tags":{"Creation_Time":"2024-05-01T10:00:00.000000Z","MAJOR_brand":"qt  ","major_brand":"isom",
                "com.apple.quicktime.make":"Apple","Ärger":"x"}},
      "streams":[{"index":0,"codec_type":"video","codec_name":"h264","width":8,"height":8,
        "field_order":"progressive","avg_frame_rate":"25/1",
        "tags":{"creation_time":"2001-01-01T00:00:00.000000Z","Language":"und","LANGUAGE":"eng",
                "rotate_x":"1"}}]})";
    const auto info = dw::_media_info_from(text, FILE_FACTS, {}, canned.runs());
    // Keys come out in lower case, beyond ASCII too, as the umlaut shows. Values are left alone:
    // "qt  " keeps its two trailing blanks. The stream adds only keys the container lacks, here
    // language and rotate_x.
    const std::map<std::string, std::string> want{
        {"creation_time", "2024-05-01T10:00:00.000000Z"},
        {"major_brand", "qt  "},
        {"com.apple.quicktime.make", "Apple"},
        {"ärger", "x"},
        {"language", "und"},
        {"rotate_x", "1"},
    };
    EXPECT_EQ(info.tags, want);
}

// One stream for each way of being left out, next to one audio stream that is kept. The dropped
// list follows the file order and names each stream by its codec, or by its codec tag where no
// codec name is given.
TEST(ProbeSteps, OtherStreams) {
    Canned canned;
    // An audio stream with the codec name "none" cannot be decoded, so it goes to the dropped list
    // with a reason and must not reach the audio list.
    Json none_audio = audio(1, "none");
    none_audio["codec_tag_string"] = "[0][0][0][0]";
    // Zero channels and no sample rate are filled in as 2 channels and 48000 Hz, as the expected
    // AudioStream below shows.
    Json bare_audio{{"index", 2}, {"codec_type", "audio"}, {"codec_name", "pcm_s16le"}, {"channels", 0}};
    Json cover{{"index", 3},   {"codec_type", "video"}, {"codec_name", "mjpeg"},
               {"width", 320}, {"height", 240},         {"disposition", Json{{"attached_pic", 1}}}};
    Json gps{{"index", 4},
             {"codec_type", "data"},
             {"codec_tag_string", "gpmd"},
             {"tags", Json{{"handler_name", "\x1f GoPro MET  "}}}};
    // A second gpmd stream without a handler name. The hint keeps the index of the first one, 4,
    // and the dropped line has no quoted name.
    Json gps2{{"index", 5}, {"codec_type", "data"}, {"codec_tag_string", "gpmd"}};
    Json tmcd{
        {"index", 6}, {"codec_type", "data"}, {"codec_tag_string", "tmcd"}, {"tags", Json{{"handler_name", "  "}}}};
    Json subs{{"index", 7}, {"codec_type", "subtitle"}, {"codec_name", "mov_text"}};
    Json v = video(0);
    v["tags"] = Json{{"handler_name", "VideoHandler"}};
    const auto info = run_steps(doc_of(Json::array({v, none_audio, bare_audio, cover, gps, gps2, tmcd, subs})), canned);
    EXPECT_EQ(info.audio, (std::vector<dw::AudioStream>{{2, "pcm_s16le", 2, 48000}}));
    // The dropped lines quote the handler name untrimmed, control character included; trimming
    // applies only to the handlers hint.
    EXPECT_EQ(info.dropped, (Strings{
                                "#1 audio (none) - audio format FFmpeg can't decode",
                                "#3 video (mjpeg 320x240) - cover picture",
                                "#4 data (gpmd, '\x1f GoPro MET  ')",
                                "#5 data (gpmd)",
                                "#6 data (tmcd, '  ')",
                                "#7 subtitle (mov_text)",
                            }));
    EXPECT_EQ(info.hints.at("gpmd"), dw::HintValue(std::int64_t{4}));
    // Handler names trimmed of white space (the information separators included); a
    // name that is all blanks adds nothing.
    EXPECT_EQ(info.hints.at("handlers"), dw::HintValue(Strings{"VideoHandler", "GoPro MET"}));
}

TEST(ProbeSteps, Refusals) {
    const Json sub{{"index", 0}, {"codec_type", "subtitle"}, {"codec_name", "subrip"}};
    // A cover picture does not count as video. With an audio stream beside it the file is
    // therefore "audio only".
    Json cover = video(1, 300, 300);
    cover["disposition"] = Json{{"attached_pic", 1}};
    // The first row has a proper video stream, yet the text format refuses it, so the format has
    // to be looked at before the streams. Empty output, and JSON whose parts have the wrong type,
    // count as having no streams and do not raise a type error.
    const struct {
        std::string text;
        const char* want;
    } cases[] = {
        {doc_of(Json::array({video(0)}), Json{{"format_name", "tty"}}).dump(), "This is a text file, not a video."},
        {doc_of(Json::array({audio(0), cover})).dump(), "This file has no video stream (it is audio only)."},
        {doc_of(Json::array({sub})).dump(), "This file has no video stream."},
        {"", "This file has no video stream."},
        {"  \n", "This file has no video stream."},
        {R"({"streams":{"a":1},"format":[]})", "This file has no video stream."},
        {R"([1,2,3])", "This file has no video stream."},
    };
    for (const auto& c : cases) {
        Canned canned;
        const auto [message, not_a_video] =
            refusal([&] { dw::_media_info_from(c.text, FILE_FACTS, {}, canned.runs()); });
        EXPECT_EQ(message, c.want) << c.text;
        EXPECT_TRUE(not_a_video) << c.text;
        // A refusal comes before any narrow run, so no time is spent on a file that is turned
        // away.
        EXPECT_TRUE(canned.log.empty()) << c.text;
    }
    // Output that is no JSON (cut short, or garbage) is the engine's own error with a
    // sentence, never the JSON library's exception.
    for (const char* text : {"{not json", "{\"streams\": [", "\xff\xfe{}", "{} trailing"}) {
        // Blank output was accepted above as "no streams"; here there is text which does not
        // parse. "{} trailing" begins with a complete object and must still fail, so the whole
        // text has to be one JSON value.
        Canned canned;
        try {
            dw::_media_info_from(text, FILE_FACTS, {}, canned.runs());
            // Without this line a call that returned normally would skip the handler and its
            // checks, and the test would pass.
            ADD_FAILURE() << "no error for " << text;
        } catch (const dw::ValueError& e) {
            EXPECT_STREQ(e.what(),
                         "ffprobe's description of this file could not be read (its output is damaged or cut short).");
        }
        EXPECT_TRUE(canned.log.empty());
    }
}

// Image formats are judged by how many of three packets come back, and fewer than two make a still
// picture. Times play no part, as the webp row with two "N/A" packets shows. No packets at all is
// also taken as a still picture. A name with a number pattern is refused under image2 despite its
// three packets.
TEST(ProbeSteps, StillPictures) {
    const struct {
        const char* fmt;
        const char* path;
        Strings packets;
        const char* refusal;  // nullptr: goes on as a video
        const char* raw;
    } cases[] = {
        {"image2", "/p/a.dat", {"0.000000"}, "This is a still picture, not a video.", ""},
        {"jpeg_pipe", "/p/a.dat", {"0.000000"}, "This is a still picture, not a video.", ""},
        {"png_pipe", "/p/a.dat", {}, "This is a still picture, not a video.", ""},  // the read failed
        {"gif", "/p/a.gif", {"0.000000", "0.200000", "0.400000"}, nullptr, ""},
        {"jpeg_pipe", "/p/a.dat", {"0.000000", "0.040000"}, nullptr, "mjpeg"},  // a run of JPEG frames
        {"webp", "/p/a.dat", {"N/A", "N/A"}, nullptr, ""},
        // image2 reads "%d" in a name as a numbered series of other files.
        {"image2", "/p/p%03d.pgm", {"0.0", "0.04", "0.08"}, "This is a still picture, not a video.", ""},
        {"image2", "/p/p.pgm", {"0.0", "0.04", "0.08"}, nullptr, ""},
    };
    for (const auto& c : cases) {
        Canned canned;
        canned.packets3 = c.packets;
        // The row that turns into a raw mjpeg stream goes on to count its packets. With the
        // default of 0 it would be refused for having no frames.
        canned.count = 10;
        dw::FileFacts facts = FILE_FACTS;
        facts.path = c.path;
        Json v = video(0, 64, 48);
        const std::string text = doc_of(Json::array({v}), Json{{"format_name", c.fmt}, {"duration", "0.4"}}).dump();
        // The check of info.raw sits inside the callback and runs only when no refusal is raised,
        // so the raw value of a refused row is not looked at.
        const auto [message, not_a_video] = refusal([&] {
            const auto info = dw::_media_info_from(text, facts, {}, canned.runs());
            EXPECT_EQ(info.raw, c.raw) << c.fmt;
        });
        EXPECT_EQ(message, c.refusal ? c.refusal : "") << c.fmt << " " << c.path;
        if (c.refusal) {
            EXPECT_TRUE(not_a_video);
        }
    }
    // Formats outside the image list are not asked.
    Canned canned;
    // An MP4 goes straight on to the 60-packet question; the run for three packets would show up
    // in the log as "packets 0 3".
    run_steps(doc_of(Json::array({video(0)})), canned);
    EXPECT_FALSE(canned.asked("packets 0 3"));
}

TEST(ProbeSteps, RawStreams) {
    // The start of 1.4 s, stated by stream and container alike, has to be ignored, because a raw
    // stream's times are not real ones. The unknown field order is there to make the first-frame
    // check run.
    Json v = video(0, 160, 120);
    v["start_time"] = "1.400000";
    v["duration"] = "N/A";
    v["field_order"] = "unknown";
    const Json doc = doc_of(Json::array({v}), Json{{"format_name", "h264"}, {"start_time", "1.400000"}});
    // The user's rate goes first, then the one from the stream's headers, then 25. An empty
    // setting, a zero or an empty text counts as not set, and 2000 is out of range and treated the
    // same. A user's 29.97 is turned into 30000/1001.
    const struct {
        const char* stream_rate;
        dw::FpsSetting user;
        const char* fps_str;
        const char* fps_source;
    } cases[] = {
        {"30000/1001", {}, "30000/1001", "stream"},
        {"", {}, "25/1", "assumed"},
        {"", 0, "25/1", "assumed"},
        {"", "", "25/1", "assumed"},
        {"30000/1001", 29.97, "30000/1001", "user"},
        {"", "29.97", "30000/1001", "user"},
        {"25/1", "30000/1001", "30000/1001", "user"},
        {"25/1", 2000, "25/1", "stream"},  // an unusable rate is ignored
        {"", 2000.0, "25/1", "assumed"},
        {"", 15, "15/1", "user"},
    };
    for (const auto& c : cases) {
        Canned canned;
        canned.stream_rate = c.stream_rate;
        canned.count = 300;
        // A progressive answer keeps the interlaced note away, so the list of notes holds at most
        // the one about the assumed rate.
        canned.frame_order = "progressive";
        const auto info = run_steps(doc, canned, c.user);
        EXPECT_EQ(info.fps_str, c.fps_str) << c.stream_rate;
        EXPECT_EQ(info.fps_source, c.fps_source) << c.stream_rate;
        EXPECT_DOUBLE_EQ(info.fps, dw::_rate(c.fps_str));
        EXPECT_EQ(info.raw, "h264");
        EXPECT_EQ(info.nb_frames, 300);
        EXPECT_EQ(info.f_start, 0.0);
        EXPECT_EQ(info.v_start, 0.0);
        EXPECT_EQ(info.header_duration, 0.0);
        EXPECT_EQ(info.v_duration, 0.0);
        EXPECT_FALSE(info.pts_missing);
        // The duration is the packet count over the chosen rate, so the user's setting changes it:
        // 300 packets last 12 s at 25 fps and 20 s at 15 fps.
        EXPECT_DOUBLE_EQ(info.duration, 300 / dw::_rate(c.fps_str));
        EXPECT_EQ(info.duration_source,
                  std::string("300 frames at ") + c.fps_str + " fps (raw stream - no timestamps in the file)");
        // The rate goes only into the arguments for reading the pictures. The probe's own
        // arguments force the format and leave the rate out.
        EXPECT_EQ(info.in_args(), (Strings{"-f", "h264", "-r", c.fps_str}));
        EXPECT_EQ(info.probe_args(), (Strings{"-f", "h264"}));
        const Strings want_notes =
            std::string(c.fps_source) == "assumed"
                ? Strings{"Raw video stream with no frame rate recorded in it: 25 fps assumed. Set the camera's real "
                          "frame rate, otherwise the clock runs too fast or too slow."}
                : Strings{};
        EXPECT_EQ(info.probe_notes, want_notes);
        // The headers are read even when the user set a rate; the count and the frame
        // check are told the forced format; no presentation-time check or scan runs.
        EXPECT_EQ(canned.log, (Strings{"bitstream h264", "count 0 -f h264", "field 0 -f h264"}));
    }
    // 300 packets at the assumed 25 fps last 12 seconds.
    Canned canned;
    canned.count = 300;
    EXPECT_EQ(run_steps(doc, canned).duration, 12.0);

    // Zero and a negative count are refused alike, before a duration is worked out from them. The
    // error is a plain ValueError and not NotAVideo: the file was recognised as a video stream,
    // but its frames can't be read.
    for (const std::int64_t count : {0, -1}) {
        Canned empty;
        empty.count = count;
        const auto [message, not_a_video] = refusal([&] { run_steps(doc, empty); });
        EXPECT_EQ(message, "Can't read any frames from this raw video stream.");
        EXPECT_FALSE(not_a_video);
    }
}

// One packet without a time among those asked for is enough to set pts_missing, wherever it
// stands. An empty list says nothing about the times and leaves the flag off. The delay is asked
// for only when the flag is set, so the 0.5 in the last two rows must not turn up in pts_offset.
TEST(ProbeSteps, MissingPresentationTimes) {
    const char* base =
        "This file's frames carry no presentation times (common in AVI with B-frames, and in damaged files): "
        "frame times are taken from the decoding order";
    // The note shows whole milliseconds, with halves going to the even number: 40.5 becomes 40 and
    // 41.5 becomes 42. A delay of zero leaves the second half of the sentence out.
    const struct {
        Strings packets;
        double delay;
        bool missing;
        std::string note;
    } cases[] = {
        {{"N/A", "0.040000", "0.080000"},
         0.0334,
         true,
         std::string(base) + ", and FFmpeg's 33 ms decoder delay is taken off the clock."},
        {{"0.0", "N/A"}, 0.0, true, std::string(base) + "."},
        {{"0.0", "N/A"},
         0.0405,
         true,
         std::string(base) + ", and FFmpeg's 40 ms decoder delay is taken off the clock."},
        {{"0.0", "N/A"},
         0.0415,
         true,
         std::string(base) + ", and FFmpeg's 42 ms decoder delay is taken off the clock."},
        {{}, 0.5, false, ""},
        {{"0.0", "0.04"}, 0.5, false, ""},
    };
    for (const auto& c : cases) {
        Canned canned;
        canned.packets60 = c.packets;
        canned.delay = c.delay;
        Json v = video(0);
        v["codec_name"] = "mpeg4";
        const auto info =
            run_steps(doc_of(Json::array({v}), Json{{"format_name", "avi"}, {"duration", "1.0"}}), canned);
        EXPECT_EQ(info.pts_missing, c.missing);
        // The offset keeps the delay as measured, 0.0405 for instance; the rounding is for the
        // note alone.
        EXPECT_EQ(info.pts_offset, c.missing ? c.delay : 0.0);
        EXPECT_EQ(info.probe_notes, c.note.empty() ? Strings{} : Strings{c.note});
        EXPECT_EQ(canned.asked("delay"), c.missing);
    }
}

// A dhav file is scanned even though its header states 10 s, and the stream's duration is put
// aside as well, so v_duration is 0. Elsewhere a zero container duration is replaced by the
// stream's, 5 s here, and no scan runs. A negative one is not replaced: it stays in
// header_duration and leads to a scan.
TEST(ProbeSteps, PacketScanDurations) {
    const struct {
        Json format;
        Json stream_duration;
        double scan;
        double duration, header, v_duration;
        const char* source;
        const char* scan_call;  // nullptr: no scan
    } cases[] = {
        {Json{{"format_name", "dhav"}, {"duration", "10.000000"}, {"start_time", "2.000000"}}, "10.000000", 9.84, 9.84,
         10.0, 0.0, "packet scan (DVR file headers give whole seconds only)", "scan 0 2.000 0.0400"},
        {Json{{"format_name", "matroska,webm"}}, nullptr, 3.5, 3.5, 0.0, 0.0,
         "packet scan (no duration in the file header)", "scan 0 0.000 0.0400"},
        {Json{{"format_name", "matroska,webm"}, {"duration", "N/A"}}, nullptr, 0.0, 0.0, 0.0, 0.0,
         "packet scan (no duration in the file header)", "scan 0 0.000 0.0400"},
        {Json{{"format_name", "mpegts"}, {"duration", "0.000000"}}, "5.000000", 1.0, 5.0, 5.0, 5.0, "container",
         nullptr},
        {Json{{"format_name", "mpegts"}, {"duration", "-1.0"}}, "5.000000", 1.5, 1.5, -1.0, 5.0,
         "packet scan (no duration in the file header)", "scan 0 0.000 0.0400"},
    };
    for (const auto& c : cases) {
        Canned canned;
        canned.scan = c.scan;
        Json v = video(0);
        // Both rates are 25/1, so the scan must be given a frame length of 1 / 25 = 0.0400.
        v["avg_frame_rate"] = v["r_frame_rate"] = "25/1";
        v.erase("duration");
        v.erase("start_time");
        if (!c.stream_duration.is_null()) v["duration"] = c.stream_duration;
        const auto info = run_steps(doc_of(Json::array({v}), c.format), canned);
        EXPECT_EQ(info.duration, c.duration) << c.format.dump();
        EXPECT_EQ(info.header_duration, c.header) << c.format.dump();
        EXPECT_EQ(info.v_duration, c.v_duration) << c.format.dump();
        EXPECT_EQ(info.duration_source, c.source);
        EXPECT_EQ(canned.asked("scan"), c.scan_call != nullptr);
        if (c.scan_call) {
            EXPECT_TRUE(canned.asked(c.scan_call)) << canned.log.back();
        }
    }
    // Without a frame rate the scan adds nothing for a packet without a length.
    Canned canned;
    Json v = video(0);
    v["avg_frame_rate"] = v["r_frame_rate"] = "0/0";
    v.erase("duration");
    run_steps(doc_of(Json::array({v}), Json{{"format_name", "nut"}}), canned);
    EXPECT_TRUE(canned.asked("scan 0 0.000 0.0000"));
}

// A container that states no start (a Dahua recording whose frames all carry the same
// second) starts at its earliest packet, so the scan measures from there and not from
// 1970: three frames of such a recording last 0.12 s, not 1,792,161,005 s.
TEST(ProbeSteps, StartFromTheFirstPacketsWhenTheContainerGivesNone) {
    // A stated start of 0.0 is an answer and stays, even when the packets begin at 1.4; only a
    // missing start is looked up in the packets. Their minimum is used and not the first one,
    // since packets come in decoding order: 0.12, 0.04, N/A, 0.08 gives 0.04. The stream keeps its
    // own start if it has one, even one before the container's. With no readable time both are 0.
    const struct {
        const char* name;
        Json format;
        Json stream_start;  // null: none
        Strings packets;
        double f_start, v_start;
        const char* scan_call;
    } cases[] = {
        {"dvr without a start",
         Json{{"format_name", "dhav"}},
         nullptr,
         {"1792161005.000000", "1792161005.040000", "1792161005.080000"},
         1792161005.0,
         1792161005.0,
         "scan 0 1792161005.000 0.0400"},
        {"container start wins",
         Json{{"format_name", "dhav"}, {"duration", "1.0"}, {"start_time", "1792161005.000000"}},
         nullptr,
         {"1792161009.000000"},
         1792161005.0,
         1792161005.0,
         "scan 0 1792161005.000 0.0400"},
        {"stated zero stays zero",
         Json{{"format_name", "mpegts"}, {"duration", "1.0"}, {"start_time", "0.000000"}},
         "1.400000",
         {"1.400000"},
         0.0,
         1.4,
         nullptr},
        {"earliest of reordered packets",
         Json{{"format_name", "matroska,webm"}, {"duration", "1.0"}},
         nullptr,
         {"0.120000", "0.040000", "N/A", "0.080000"},
         0.04,
         0.04,
         nullptr},
        {"stream start kept",
         Json{{"format_name", "matroska,webm"}, {"duration", "1.0"}},
         "0.500000",
         {"0.540000"},
         0.54,
         0.5,
         nullptr},
        {"no packet times", Json{{"format_name", "dhav"}}, nullptr, {"N/A", "N/A"}, 0.0, 0.0, "scan 0 0.000 0.0400"},
        {"no packets", Json{{"format_name", "dhav"}}, nullptr, {}, 0.0, 0.0, "scan 0 0.000 0.0400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Canned canned;
        canned.packets60 = c.packets;
        canned.scan = 0.12;
        Json v = video(0);
        v["avg_frame_rate"] = v["r_frame_rate"] = "25/1";
        v["duration"] = "0.000000";
        v.erase("start_time");
        if (!c.stream_start.is_null()) v["start_time"] = c.stream_start;
        const auto info = run_steps(doc_of(Json::array({v}), c.format), canned);
        EXPECT_EQ(info.f_start, c.f_start);
        EXPECT_EQ(info.v_start, c.v_start);
        // A row without a scan call makes no claim about scans; it checks the two start values
        // only.
        if (c.scan_call) {
            EXPECT_TRUE(canned.asked(c.scan_call)) << canned.log.back();
        }
    }
}

// The first frame is asked about only if the stated order is missing, empty or "unknown", and only
// for some codecs: vp9 and prores go without. A stated order wins over the frame, so a
// "progressive" stream stays so although its frame would say "tt". An empty answer from the frame
// leaves "unknown" in place.
TEST(ProbeSteps, FieldOrder) {
    const struct {
        const char* codec;
        Json stated;
        const char* frame;
        const char* want;
        bool asks;
        const char* words;  // nullptr: no interlaced note
    } cases[] = {
        {"dvvideo", nullptr, "bb", "bb", true, "bottom field first"},
        {"mpeg2video", "tt", "bb", "tt", false, "top field first"},
        {"h264", "tb", "", "tb", false, "tb"},
        {"mpeg2video", "bt", "", "bt", false, "bt"},
        {"h264", "progressive", "tt", "progressive", false, nullptr},
        {"h264", "unknown", "", "unknown", true, nullptr},
        {"hevc", "unknown", "progressive", "progressive", true, nullptr},
        {"mpeg4", "", "tt", "tt", true, "top field first"},
        {"vp9", "unknown", "tt", "unknown", false, nullptr},
        {"prores", nullptr, "tt", "", false, nullptr},
    };
    for (const auto& c : cases) {
        Canned canned;
        canned.frame_order = c.frame;
        Json v = video(0, 720, 576);
        v["codec_name"] = c.codec;
        v.erase("field_order");
        if (!c.stated.is_null()) v["field_order"] = c.stated;
        const auto info = run_steps(doc_of(Json::array({v})), canned);
        EXPECT_EQ(info.field_order, c.want) << c.codec;
        // interlaced() is true in exactly the rows that expect a note. An empty or unknown order
        // does not count as interlaced.
        EXPECT_EQ(info.interlaced(), c.words != nullptr) << c.codec;
        EXPECT_EQ(canned.asked("field 0"), c.asks) << c.codec;
        // The orders "tt" and "bb" are put into words, while the mixed ones, "tb" and "bt", appear
        // in the note as they are.
        const Strings want_notes =
            c.words
                ? Strings{std::string("Interlaced video (") + c.words +
                          "): deinterlaced automatically (Deinterlace: Automatic) so moving edges don't show combing."}
                : Strings{};
        EXPECT_EQ(info.probe_notes, want_notes) << c.codec;
    }
}

// One file that triggers three notes at once. Their order is fixed: stream choice, presentation
// times, interlacing. Other tests read the stream note with front() and rely on it coming first.
TEST(ProbeSteps, NotesInOrder) {
    Canned canned;
    canned.packets60 = {"N/A", "0.04"};
    canned.delay = 0.04;
    canned.frame_order = "tt";
    Json main = video(0, 1920, 1080);
    main["field_order"] = "unknown";
    main["disposition"] = Json{{"default", 1}};
    const auto info = run_steps(doc_of(Json::array({main, video(1, 640, 360)})), canned);
    ASSERT_EQ(info.probe_notes.size(), 3u);
    // rfind with position 0 matches only at the beginning, so the rest of each sentence is left to
    // the tests that compare it in full.
    EXPECT_EQ(info.probe_notes[0].rfind("2 video streams: stamping the main one (#0, 1920x1080)", 0), 0u);
    EXPECT_EQ(info.probe_notes[1].rfind("This file's frames carry no presentation times", 0), 0u);
    EXPECT_NE(info.probe_notes[1].find("40 ms decoder delay"), std::string::npos);
    EXPECT_EQ(info.probe_notes[2].rfind("Interlaced video (top field first)", 0), 0u);
}

// Each changed key shows how a stream value is read: the bit depth comes from the pixel format
// name, the HDR kind from the transfer function, an "N/A" frame count becomes 0, and an empty
// codec name becomes "?".
TEST(ProbeSteps, StreamValues) {
    Canned canned;
    Json v = video(0);
    v["pix_fmt"] = "yuv420p10le";
    v["color_transfer"] = "smpte2084";
    v["color_primaries"] = "bt2020";
    v["color_space"] = "bt2020nc";
    v["color_range"] = "tv";
    v["start_time"] = "0.066733";
    v["nb_frames"] = "N/A";
    v["codec_name"] = "";
    const auto info = run_steps(
        doc_of(Json::array({v}), Json{{"format_name", "mpegts"}, {"duration", "2.5"}, {"start_time", "0.033367"}}),
        canned);
    EXPECT_EQ(info.bit_depth, 10);
    EXPECT_EQ(info.hdr(), "PQ");
    EXPECT_EQ(info.color_primaries, "bt2020");
    EXPECT_EQ(info.color_space, "bt2020nc");
    EXPECT_EQ(info.color_range, "tv");
    EXPECT_EQ(info.nb_frames, 0);
    EXPECT_EQ(info.vcodec, "?");
    EXPECT_EQ(info.f_start, 0.033367);
    EXPECT_EQ(info.v_start, 0.066733);
    // The stream starts 0.066733 - 0.033367 = 0.033366 s after the container. The subtraction of
    // doubles is not exact, hence the tolerance.
    EXPECT_NEAR(info.first_frame_offset(), 0.033366, 1e-12);

    // A stream without a start takes the container's.
    Json plain = video(0);
    plain.erase("start_time");
    plain["color_transfer"] = "arib-std-b67";
    const auto second = run_steps(
        doc_of(Json::array({plain}), Json{{"format_name", "mpegts"}, {"duration", "2.5"}, {"start_time", "1.4"}}),
        canned);
    EXPECT_EQ(second.v_start, 1.4);
    // Both starts are the same 1.4 here, so the offset is exactly zero and needs no tolerance.
    EXPECT_EQ(second.first_frame_offset(), 0.0);
    EXPECT_EQ(second.hdr(), "HLG");
    // hdr() depends on the transfer function, so a record with nothing else filled in is enough to
    // show that bt709 gives no HDR name.
    dw::MediaInfo sdr;
    sdr.color_transfer = "bt709";
    EXPECT_EQ(sdr.hdr(), "");
}

// ---- the failed main pass and the file around it ---------------------------------------------

TEST(ProbeFailure, MainPassErrors) {
    // The unfinished-recording sentence needs both the "moov atom not found" text, in any case,
    // and a file that begins like an MP4. It is tested before "Invalid data", as the first row
    // holds both. Without the MP4 head the same text means the file is no video.
    const std::string moov =
        "This MP4/MOV was never finished - the recording was interrupted (battery, crash, card removed), so its "
        "index (the 'moov atom') is missing. It can't be read as it is: it needs a repair tool that rebuilds the "
        "index from a good file made by the same camera.";
    const std::string not_video = "Not a video FFmpeg can read (an unknown format, not a video, or badly damaged).";
    // Longer than the limit on purpose: of FFmpeg's text only the first 400 characters are shown.
    // The text is also trimmed, as the "Permission denied" row shows.
    const std::string long_err(1000, 'x');
    const struct {
        std::string err;
        bool mp4;
        std::string want;
        bool not_a_video;
    } cases[] = {
        {"[mov,mp4 @ 0x1] moov atom not found\n/a.mp4: Invalid data found when processing input\n", true, moov, false},
        {"[mov,mp4 @ 0x1] MOOV Atom Not Found\n", true, moov, false},
        {"[mov,mp4 @ 0x1] moov atom not found\n", false, not_video, true},
        {"/a.txt: Invalid data found when processing input\n", true, not_video, true},
        {"  /a.mp4: Permission denied \n", false, "Can't read this file as a video:\n/a.mp4: Permission denied", false},
        {long_err, false, "Can't read this file as a video:\n" + long_err.substr(0, 400), false},
        {"", false, "Can't read this file as a video:\n", false},
    };
    for (const auto& c : cases) {
        const auto [message, not_a_video] = refusal([&] { dw::_raise_probe_failure(c.err, c.mp4); });
        EXPECT_EQ(message, c.want) << c.err;
        // An interrupted recording and a file that can't be opened are plain errors; only the "Not
        // a video" sentence goes with the NotAVideo type.
        EXPECT_EQ(not_a_video, c.not_a_video) << c.err;
    }
}

TEST(ProbeFailure, Mp4Head) {
    // Bytes 4 to 7 must be one of the known box types, in lower case; the size before them is not
    // checked, so "1234free" passes. Heads with zero bytes are built with an explicit length,
    // because a plain literal would end at the first zero. The literal is split after \x20 since
    // the "f" of "ftyp" would otherwise be read as another hex digit.
    const struct {
        std::string head;
        bool want;
    } cases[] = {
        {std::string("\0\0\0\x20"
                     "ftypisom",
                     12),
         true},
        {std::string("\0\0\0\x08"
                     "wide",
                     8),
         true},
        {std::string("\0\0\0\x08"
                     "mdat",
                     8),
         true},
        {"1234free", true},
        {"1234skip", true},
        {"1234moov", true},
        {"1234MOOV", false},
        {"1234moo", false},
        {std::string("RIFF\x10\0\0\0AVI ", 12), false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(dw::_looks_like_mp4_head(c.head), c.want) << c.head;
    // A file that can't be opened gives false and no exception, so the failure path that uses this
    // answer can still report FFmpeg's own error.
    EXPECT_FALSE(dw::_looks_like_mp4("/nonexistent/file.mp4"));
}

TEST(ProbeFailure, PathsAndExtensions) {
    // Only the last dot of the file name counts, and a dot in a folder name does not. Leading dots
    // do not begin an extension: "..jpg" gives "", where std::filesystem::path::extension would
    // give ".jpg". A name ending in a dot gives ".".
    const struct {
        const char* path;
        const char* ext;
    } cases[] = {
        {"/a/IMG_1.JPG", ".jpg"}, {"/a/b.tar.Png", ".png"}, {"/a/.jpg", ""},        {"/a/..jpg", ""},
        {"/a.jpg/clip", ""},      {"/a/clip.", "."},        {"/a/x.heic", ".heic"}, {"clip.MP4", ".mp4"},
    };
    // The photo route goes by this extension.
    for (const auto& c : cases) EXPECT_EQ(dw::lower_ext(c.path), c.ext) << c.path;
}

TEST(ProbeFailure, UserRateSetting) {
    // An empty text means no rate was set, and unusable input such as 2000 or "abc" gives the
    // same, so callers have a single case to handle. Number and text forms agree: 29.97 either way
    // becomes 30000/1001. Fractions are trimmed and reduced, and a whole number gets "/1".
    const struct {
        dw::FpsSetting fps;
        const char* want;
    } cases[] = {
        {{}, ""},
        {std::nullopt, ""},
        {0, ""},
        {0.0, ""},
        {"", ""},
        {29.97, "30000/1001"},
        {"29.97", "30000/1001"},
        {"30000/1001", "30000/1001"},
        {" 60000/2002 ", "30000/1001"},
        {2000, ""},
        {"abc", ""},
        {15, "15/1"},
        {std::string("25"), "25/1"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.fps.rate_text(), c.want);
}

}  // namespace

// The probe on real clips made by ffmpeg for the test: its fields against ffprobe's
// own JSON of the same file, and the special sources end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/probe/probe_detail.h"
#include "engine/stamp_engine.h"
#include "tests/engine/start/start_fixtures.h"
#include "tests/engine/test_util.h"

namespace {

using dw::Json;
using Strings = std::vector<std::string>;
using dwtest::media_fixture;
using dwtest::shell_quote;

// Ends in "r=" so that the rate is appended directly: TESTSRC + "25 -t 1" asks for 25 fps and one
// second. X264 starts with a space for the same kind of joining.
const std::string TESTSRC = "-f lavfi -i testsrc=s=160x120:r=";
const std::string X264 = " -c:v libx264 -preset veryfast -pix_fmt yuv420p";

// The 29.97 fps H.264 clip with B-frames, the base of several others.
std::string ntsc_mp4() { return media_fixture("ntsc.mp4", TESTSRC + "30000/1001 -t 1" + X264 + " -bf 2"); }
std::string pal_mp4() {
    return media_fixture("pal.mp4",
                         TESTSRC + "25 -f lavfi -i sine=r=48000 -t 1 -map 0 -map 1" + X264 + " -c:a aac -ac 2");
}
std::string folder_of(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

// A shell command for a fixture that media_fixture cannot make; the output is `name`
// beside the other fixtures. "" when it failed.
std::string shell_fixture(const std::string& name, const std::string& command_with_out) {
    // The fixture folder is learned from the path of a clip that lives there, which makes that
    // clip first if need be.
    const std::string out = folder_of(ntsc_mp4()) + "/" + name;
    std::string cmd = command_with_out;
    // Each {out} is replaced in turn until none is left, so a command may name the output more
    // than once. The output path must not contain {out} itself, or the search would find it again.
    for (std::size_t at; (at = cmd.find("{out}")) != std::string::npos;) cmd.replace(at, 5, shell_quote(out));
    int status = 0;
    // The braces make the redirection cover a whole chain joined with &&. A "> {out}" inside the
    // command still goes to the file.
    dwtest::shell_output("{ " + cmd + "; } 1>&2", &status);
    return status == 0 ? out : std::string();
}

// Asks the ffprobe found on the PATH directly, without the engine, so the expected values do not
// come from the code under test.
Json ffprobe_doc(const std::string& path) {
    return Json::parse(
        dwtest::shell_output("ffprobe -v error -print_format json -show_format -show_streams " + shell_quote(path)));
}
// Returns a reference into doc, so doc must outlive it. Callers that pass a temporary either copy
// the result or use it within the same expression.
const Json& first_video(const Json& doc) {
    for (const Json& s : doc["streams"])
        if (s.value("codec_type", "") == "video") return s;
    throw std::runtime_error("no video stream");
}
// tolower is undefined for negative values other than EOF, hence the cast to unsigned char for
// bytes above 127.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string what_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const dw::Error& e) {
        return std::string(e.kind()) + ": " + e.what();
    }
    return "";
}

TEST(ProbeMedia, FieldsMatchFfprobe) {
    const struct {
        std::string path;
        // For vfr.mp4, 60 frames at 30 fps keep numbers 0-2, 10-12 and so on up to 50-52, which
        // makes 18. The last one ends at 53/30 s, and 18 divided by 53/30 is 540/53.
        const char* fps_str;
        // The odd size 161x121 goes with yuv444p, because H.264 with 4:2:0 colour needs even
        // dimensions.
        std::int64_t width, height;
        const char* pix_fmt;
        std::int64_t bits;
        // The transfer curve decides the name: smpte2084 gives PQ and arib-std-b67 gives HLG.
        const char* hdr;
        std::size_t audio;
    } cases[] = {
        {ntsc_mp4(), "30000/1001", 160, 120, "yuv420p", 8, "", 0},
        {pal_mp4(), "25/1", 160, 120, "yuv420p", 8, "", 1},
        {media_fixture("odd.mp4",
                       "-f lavfi -i testsrc=s=161x121:r=25 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv444p"),
         "25/1", 161, 121, "yuv444p", 8, "", 0},
        {media_fixture("ten.mp4", TESTSRC + "25 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p10le"), "25/1", 160,
         120, "yuv420p10le", 10, "", 0},
        {media_fixture("pq.mp4", TESTSRC + "25 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p10le "
                                           "-color_trc smpte2084 -color_primaries bt2020 -colorspace bt2020nc"),
         "25/1", 160, 120, "yuv420p10le", 10, "PQ", 0},
        {media_fixture("hlg.mp4", TESTSRC + "25 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p10le "
                                            "-color_trc arib-std-b67 -color_primaries bt2020 -colorspace bt2020nc"),
         "25/1", 160, 120, "yuv420p10le", 10, "HLG", 0},
        // Frames 0-2 of every 10 kept: a variable-rate file, whose average rate is taken.
        {media_fixture("vfr.mp4", TESTSRC + "30 -t 2 -vf select='lt(mod(n\\,10)\\,3)' -fps_mode vfr" + X264), "540/53",
         160, 120, "yuv420p", 8, "", 0},
        {media_fixture("two_audio.mov", TESTSRC +
                                            "25 -f lavfi -i sine=r=44100 -f lavfi -i sine=r=22050 -t 1 "
                                            "-map 0 -map 1 -map 2" +
                                            X264 + " -c:a:0 aac -ac:a:0 2 -c:a:1 pcm_s16le"),
         "25/1", 160, 120, "yuv420p", 8, "", 2},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.path.empty());
        SCOPED_TRACE(c.path);
        const dw::MediaInfo info = dw::probe(c.path);
        const Json doc = ffprobe_doc(c.path);
        const Json& fmt = doc["format"];
        // A reference into doc, which is declared in the same pass of the loop and therefore lives
        // long enough.
        const Json& v = first_video(doc);

        EXPECT_EQ(info.path, c.path);
        EXPECT_EQ(info.fps_str, c.fps_str);
        // Checked against the table and against ffprobe, so a mistake shared by the probe and the
        // reading of the JSON would still show up.
        EXPECT_EQ(info.fps_str, v["avg_frame_rate"].get<std::string>());
        EXPECT_DOUBLE_EQ(info.fps, dw::_rate(c.fps_str));
        EXPECT_EQ(info.coded_width, c.width);
        EXPECT_EQ(info.coded_height, c.height);
        EXPECT_EQ(info.width, v["width"].get<std::int64_t>());
        EXPECT_EQ(info.height, v["height"].get<std::int64_t>());
        EXPECT_EQ(info.rotation, 0);
        EXPECT_EQ(info.pix_fmt, c.pix_fmt);
        EXPECT_EQ(info.bit_depth, c.bits);
        EXPECT_EQ(info.hdr(), c.hdr);
        EXPECT_EQ(info.color_transfer, v.value("color_transfer", ""));
        EXPECT_EQ(info.vcodec, "h264");
        EXPECT_EQ(info.v_index, v["index"].get<std::int64_t>());
        // ffprobe writes these numbers as text. Converting them with the engine's own _f makes an
        // exact comparison of the doubles possible.
        EXPECT_EQ(info.duration, dw::_f(fmt["duration"]));
        // The two are equal because the container's own duration was used; a packet scan would
        // have made them differ.
        EXPECT_EQ(info.header_duration, info.duration);
        EXPECT_EQ(info.v_duration, dw::_f(v["duration"]));
        EXPECT_EQ(info.duration_source, "container");
        EXPECT_EQ(info.nb_frames, static_cast<std::int64_t>(dw::_f(v["nb_frames"])));
        EXPECT_EQ(info.f_start, dw::_f(fmt["start_time"]));
        EXPECT_EQ(info.v_start, dw::_f(v["start_time"]));
        EXPECT_EQ(info.fmt_name, fmt["format_name"].get<std::string>());
        EXPECT_EQ(info.fmt_long, fmt["format_long_name"].get<std::string>());
        EXPECT_EQ(info.size, static_cast<std::int64_t>(std::filesystem::file_size(c.path)));
        EXPECT_FALSE(info.pts_missing);
        EXPECT_EQ(info.field_order, "progressive");
        EXPECT_TRUE(info.probe_notes.empty());
        EXPECT_TRUE(info.dropped.empty());

        std::vector<dw::AudioStream> audio;
        Strings handlers;
        for (const Json& s : doc["streams"]) {
            // Handler names are taken from every stream that has one, audio included, in stream
            // order, as the hint must list them.
            if (s.contains("tags") && s["tags"].contains("handler_name"))
                handlers.push_back(s["tags"]["handler_name"].get<std::string>());
            if (s["codec_type"] == "audio")
                audio.push_back({s["index"].get<std::int64_t>(), s["codec_name"].get<std::string>(),
                                 s["channels"].get<std::int64_t>(),
                                 static_cast<std::int64_t>(dw::_f(s["sample_rate"]))});
        }
        EXPECT_EQ(info.audio.size(), c.audio);
        EXPECT_EQ(info.audio, audio);
        EXPECT_EQ(info.hints.at("handlers"), dw::HintValue(handlers));
        EXPECT_EQ(info.hints.at("fmt_name"), dw::HintValue(info.fmt_name));

        // Container tags first, then the main stream's, keys in lower case.
        std::map<std::string, std::string> tags;
        // try_emplace keeps the first value for a key, so visiting the container before the video
        // stream lets the container win.
        for (const Json* source : {&fmt, &v}) {
            // Kept in a named variable because value() returns a copy, and items() on a temporary
            // would leave the loop with a dangling reference.
            const Json object = source->value("tags", Json::object());
            for (const auto& [k, val] : object.items()) tags.try_emplace(lower(k), val.get<std::string>());
        }
        EXPECT_EQ(info.tags, tags);
    }
    const auto two = dw::probe(media_fixture("two_audio.mov", ""));
    // The indexes count all streams, so the audio starts at 1 after the video. The first track was
    // widened to two channels on encoding; the second stays mono as sine makes it.
    EXPECT_EQ(two.audio, (std::vector<dw::AudioStream>{{1, "aac", 2, 44100}, {2, "pcm_s16le", 1, 22050}}));
}

TEST(ProbeMedia, ContainerTagWinsOverStreamTag) {
    // NUT keeps tags as written, so the container and the stream can disagree.
    const std::string path = media_fixture(
        "tags.nut", "-i " + shell_quote(ntsc_mp4()) +
                        " -c copy -map_metadata -1 -metadata creation_time=2024-05-01T10:00:00Z -metadata Make=Outer "
                        "-metadata:s:v creation_time=2001-01-01T00:00:00Z -metadata:s:v make=inner "
                        "-metadata:s:v title=clip");
    ASSERT_FALSE(path.empty());
    const Json doc = ffprobe_doc(path);
    // Makes sure that the fixture really holds two conflicting values, or the test would prove
    // nothing.
    ASSERT_EQ(first_video(doc)["tags"]["make"], "inner");
    const auto info = dw::probe(path);
    EXPECT_EQ(info.tags.at("creation_time"), doc["format"]["tags"]["creation_time"].get<std::string>());
    EXPECT_EQ(info.tags.at("creation_time").substr(0, 10), "2024-05-01");
    // The container's Make and the stream's make meet under one lower-case key. The container's
    // value wins although the stream's spelling already matches.
    EXPECT_EQ(info.tags.at("make"), "Outer");
    EXPECT_FALSE(info.tags.contains("Make"));
    // The container has no title, so the stream's is taken.
    EXPECT_EQ(info.tags.at("title"), "clip");
}

TEST(ProbeMedia, Rotation) {
    const std::string base = ntsc_mp4();
    // The "rotate" tag on writing becomes a display matrix of the opposite sense.
    const std::string minus90 =
        media_fixture("rot_m90.mp4", "-i " + shell_quote(base) + " -c copy -metadata:s:v rotate=270");
    const std::string plus90 =
        media_fixture("rot_p90.mp4", "-i " + shell_quote(base) + " -c copy -metadata:s:v rotate=90");
    const std::string half =
        media_fixture("rot_180.mp4", "-i " + shell_quote(base) + " -c copy -metadata:s:v rotate=180");
    // A legacy "rotate" tag that the reader passes on as a tag: Matroska keeps any tag,
    // and its writer spells names in capitals, so the name is put back in lower case.
    const std::string legacy =
        shell_fixture("rot_tag.mkv", "ffmpeg -nostdin -v error -y -i " + shell_quote(base) +
                                         " -c copy -map_metadata -1 -metadata:s:v:0 Rotate=90 -write_crc32 0 {out} && "
                                         "LC_ALL=C sed -i 's/ROTATE/rotate/' {out}");
    // rotation is expressed as 0 to 359: a display matrix of -90 becomes 270. The legacy tag
    // counts the other way, so rotate=90 becomes 360 - 90 = 270. In the Matroska file, ROTATE and
    // rotate have the same length, so the replacement moves no bytes, and -write_crc32 0 leaves no
    // checksum that the edit would break.
    const struct {
        std::string path;
        std::int64_t want;
    } cases[] = {{minus90, 270}, {plus90, 90}, {half, 180}, {legacy, 270}};
    for (const auto& c : cases) {
        ASSERT_FALSE(c.path.empty());
        const auto info = dw::probe(c.path);
        const Json v = first_video(ffprobe_doc(c.path));
        EXPECT_EQ(info.rotation, c.want) << c.path << " " << v.dump();
        // A quarter turn swaps the displayed width and height, 160x120 to 120x160, while the coded
        // size stays as stored. A half turn swaps nothing.
        const bool sideways = c.want == 90 || c.want == 270;
        EXPECT_EQ(info.coded_width, 160);
        EXPECT_EQ(info.coded_height, 120);
        EXPECT_EQ(info.width, sideways ? 120 : 160);
        EXPECT_EQ(info.height, sideways ? 160 : 120);
    }
    // Checks the fixtures themselves: one must carry the matrix and the other the plain tag, so
    // that both ways of reading the rotation are exercised.
    EXPECT_EQ(first_video(ffprobe_doc(minus90))["side_data_list"][0]["rotation"], -90);
    EXPECT_EQ(first_video(ffprobe_doc(legacy))["tags"]["rotate"], "90");
}

TEST(ProbeMedia, InterlacedSources) {
    const char* note_tail =
        "): deinterlaced automatically (Deinterlace: Automatic) so moving edges don't show combing.";
    const struct {
        std::string path;
        const char* stated;  // the stream's own field_order in ffprobe's JSON
        const char* want;
        // The words expected in the note, or null for a source that is not interlaced and
        // therefore gets no such note.
        const char* words;
    } cases[] = {
        {media_fixture("tff.mpg", TESTSRC + "25 -t 1 -vf setfield=tff -c:v mpeg2video -flags +ilme+ildct -top 1"), "tt",
         "tt", "top field first"},
        {media_fixture("bff.mpg", TESTSRC + "25 -t 1 -vf setfield=bff -c:v mpeg2video -flags +ilme+ildct -top 0"), "bb",
         "bb", "bottom field first"},
        {media_fixture("tff.mp4", TESTSRC + "25 -t 1" + X264 + " -flags +ildct+ilme -x264-params tff=1"), "tt", "tt",
         "top field first"},
        // DV states no field order: the first frame tells.
        {media_fixture("pal.dv",
                       "-f lavfi -i testsrc=s=720x576:r=25 -t 0.12 -vf setfield=bff -c:v dvvideo -pix_fmt yuv420p"),
         "", "bb", "bottom field first"},
        {media_fixture("bframes.avi", TESTSRC + "25 -t 1 -c:v mpeg4 -bf 2"), "", "progressive", nullptr},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.path.empty());
        const auto info = dw::probe(c.path);
        EXPECT_EQ(first_video(ffprobe_doc(c.path)).value("field_order", ""), c.stated) << c.path;
        // want can differ from stated: for the DV file and the AVI the probe must fill in an order
        // that the stream description leaves out.
        EXPECT_EQ(info.field_order, c.want) << c.path;
        EXPECT_EQ(info.interlaced(), c.words != nullptr);
        if (c.words) {
            // Needed before back(), which is undefined on an empty list. The interlace note is
            // expected to be the last one.
            ASSERT_FALSE(info.probe_notes.empty()) << c.path;
            EXPECT_EQ(info.probe_notes.back(), std::string("Interlaced video (") + c.words + note_tail);
        }
    }
    const std::string dv = media_fixture("pal.dv", "");
    EXPECT_EQ(dw::_first_frame_field_order(dv, 0, {}), "bb");
}

TEST(ProbeMedia, RawStreams) {
    // MP4 stores H.264 units with length prefixes. The bitstream filter turns them into start
    // codes, which a raw .h264 file needs.
    const std::string h264 =
        media_fixture("raw.h264", "-i " + shell_quote(ntsc_mp4()) + " -c copy -bsf:v h264_mp4toannexb -f h264");
    const std::string hevc = media_fixture(
        "raw.hevc",
        TESTSRC + "25 -t 1 -c:v libx265 -preset ultrafast -pix_fmt yuv420p -x265-params log-level=none -f hevc");
    // Made at 10 fps, but an MJPEG stream has no place to record that, so the probe has to assume
    // a rate.
    const std::string mjpeg = media_fixture("raw.mjpeg", TESTSRC + "10 -t 1 -f mjpeg");
    const std::string m2v = media_fixture("raw.m2v", TESTSRC + "25 -t 1 -c:v mpeg2video -f mpeg2video");
    ASSERT_FALSE(h264.empty() || hevc.empty() || mjpeg.empty() || m2v.empty());

    const char* assumed_note =
        "Raw video stream with no frame rate recorded in it: 25 fps assumed. Set the camera's real frame rate, "
        "otherwise the clock runs too fast or too slow.";
    const struct {
        std::string path;
        // The setting may be absent, text or a number: "29.97" becomes the exact 30000/1001, and
        // 25 becomes 25/1. 2000 is not accepted as a rate, and the stream's own is used.
        dw::FpsSetting fps;
        const char* raw;
        const char* fps_str;
        // Tells where the rate came from: stream for one found in the file, user for an accepted
        // setting, assumed for the 25 fps fallback.
        const char* source;
        std::int64_t frames;
    } cases[] = {
        {h264, {}, "h264", "30000/1001", "stream", 30}, {h264, "29.97", "h264", "30000/1001", "user", 30},
        {h264, 25, "h264", "25/1", "user", 30},         {h264, 2000, "h264", "30000/1001", "stream", 30},
        {hevc, {}, "hevc", "25/1", "stream", 25},       {m2v, {}, "mpegvideo", "25/1", "stream", 25},
        {mjpeg, {}, "mjpeg", "25/1", "assumed", 10},    {mjpeg, 15, "mjpeg", "15/1", "user", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.fps_str);
        const auto info = dw::probe(c.path, c.fps);
        EXPECT_EQ(info.raw, c.raw);
        EXPECT_EQ(info.fps_str, c.fps_str);
        EXPECT_EQ(info.fps_source, c.source);
        EXPECT_EQ(info.nb_frames, c.frames);
        // The length is the frame count divided by the rate in use. The 30 H.264 frames last 1.001
        // s at 30000/1001 but 1.2 s at 25, and the 10 MJPEG frames last 0.4 s at the assumed 25
        // although they were made to last one second.
        EXPECT_DOUBLE_EQ(info.duration, static_cast<double>(c.frames) / dw::_rate(c.fps_str));
        EXPECT_EQ(info.duration_source, std::to_string(c.frames) + " frames at " + c.fps_str +
                                            " fps (raw stream - no timestamps in the file)");
        EXPECT_EQ(info.f_start, 0.0);
        EXPECT_EQ(info.v_start, 0.0);
        EXPECT_EQ(info.v_duration, 0.0);
        EXPECT_EQ(info.header_duration, 0.0);
        // The arguments must repeat the format and the rate, since the file itself gives FFmpeg no
        // timestamps to work from.
        EXPECT_EQ(info.in_args(), (Strings{"-f", c.raw, "-r", c.fps_str}));
        EXPECT_EQ(info.probe_notes, std::string(c.source) == "assumed" ? Strings{assumed_note} : Strings{});
        // The count agrees with ffprobe's own count of the stream.
        const std::string counted = dwtest::shell_output(
            "ffprobe -v error -f " + std::string(c.raw) +
            " -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " + shell_quote(c.path));
        EXPECT_EQ(info.nb_frames, dw::_parse_packet_count(counted)) << counted;
    }
    // An empty stream description is passed, so the rate has to be found in the file's data.
    EXPECT_EQ(dw::_raw_bitstream_fps(h264, "h264", Json::object()), "30000/1001");
    EXPECT_EQ(dw::_raw_bitstream_fps(hevc, "hevc", Json::object()), "25/1");
    EXPECT_EQ(dw::_raw_bitstream_fps(mjpeg, "h264", Json::object()), "");  // not H.264 at all
    EXPECT_EQ(dw::_count_packets(h264, 0, {"-f", "h264"}), 30);
    EXPECT_EQ(dw::_count_packets(ntsc_mp4(), 0, {}), 30);
}

TEST(ProbeMedia, TimestampsAndDurations) {
    // mpeg4 with B-frames in AVI: packets carry no presentation times.
    const std::string avi = media_fixture("bframes.avi", TESTSRC + "25 -t 1 -c:v mpeg4 -bf 2");
    ASSERT_FALSE(avi.empty());
    const auto packets = dw::_first_packets(avi, 0, {}, 60);
    // Sixty were asked for, but the one-second clip holds 25, and the list ends there without
    // padding.
    EXPECT_EQ(packets.size(), 25u);
    EXPECT_NE(std::find(packets.begin(), packets.end(), "N/A"), packets.end());
    EXPECT_EQ(dw::_decode_delay(avi, 0), 0.04);
    const auto info = dw::probe(avi);
    EXPECT_TRUE(info.pts_missing);
    // One frame at 25 fps, 1/25 = 0.04 s, which is the 40 ms named in the note.
    EXPECT_EQ(info.pts_offset, 0.04);
    EXPECT_EQ(info.probe_notes,
              Strings{"This file's frames carry no presentation times (common in AVI with B-frames, and in damaged "
                      "files): frame times are taken from the decoding order, and FFmpeg's 40 ms decoder delay is "
                      "taken off the clock."});

    // ASF written to a pipe has no duration anywhere in its header.
    const std::string asf =
        shell_fixture("nodur.asf", "ffmpeg -nostdin -v error -y " + TESTSRC + "25 -t 1 -c:v mpeg4 -f asf - > {out}");
    ASSERT_FALSE(asf.empty());
    // Confirms that the header really lacks a duration. A pipe cannot be rewound, so ffmpeg had no
    // way to go back and fill it in.
    EXPECT_EQ(ffprobe_doc(asf)["format"].value("duration", "N/A"), "N/A");
    const auto scanned = dw::probe(asf);
    EXPECT_EQ(scanned.duration_source, "packet scan (no duration in the file header)");
    EXPECT_NEAR(scanned.duration, 1.0, 1e-9);
    EXPECT_EQ(scanned.header_duration, 0.0);

    // The scan's end is the latest packet end, B-frames reordered or not.
    EXPECT_NEAR(dw::scan_duration(ntsc_mp4(), 0, 0.0), 1.001, 1e-9);
    // The third argument is the start that is taken off the end of the last packet. Thirty frames
    // of 1001/30000 s end at 1.001, which leaves 0.501 after a start of 0.5.
    EXPECT_NEAR(dw::scan_duration(ntsc_mp4(), 0, 0.5), 0.501, 1e-9);
    // A start beyond the end gives 0, not a negative length.
    EXPECT_EQ(dw::scan_duration(ntsc_mp4(), 0, 5.0), 0.0);
}

// A Dahua recording written frame by frame: when all its frames carry the same second,
// ffprobe states no start and the packets hold the recorder's clock as seconds since
// 1970. The length is still that of its three frames at 25 fps.
TEST(ProbeMedia, ShortDvrRecordingLastsItsFrames) {
    // The time carried by the frames of the recording, as seconds since 1970; it has to agree with
    // the clock the fixture writes by default.
    const double clock =
        dw::AwareTime({*dw::WallTime::from_fields(2026, 10, 16, 14, 30, 5), dw::Zone::utc(), 0}).timestamp();
    const std::string short_dav = dwfix::dhav_recording("three.dav", std::nullopt, {}, 3);
    // Without this the test would not reach the case it is about, in which the start must come
    // from the packets.
    ASSERT_FALSE(ffprobe_doc(short_dav)["format"].contains("start_time"));
    const auto info = dw::probe(short_dav);
    EXPECT_EQ(info.fmt_name, "dhav");
    EXPECT_EQ(info.duration_source, "packet scan (DVR file headers give whole seconds only)");
    // Three frames at 25 fps are 3/25 = 0.12 s. The packets' equal clock seconds alone would give
    // no such length.
    EXPECT_NEAR(info.duration, 0.12, 1e-6);
    EXPECT_EQ(info.f_start, clock);
    EXPECT_EQ(info.v_start, clock);
    // Both starts hold the same clock value, so they cancel out. Had one of them stayed at 0, the
    // offset would be decades long.
    EXPECT_EQ(info.first_frame_offset(), 0.0);

    // Thirty frames over two clock seconds: ffprobe states the start itself.
    const auto longer = dw::probe(dwfix::dhav_recording("thirty.dav"));
    EXPECT_EQ(longer.f_start, clock);
    // Thirty frames at 25 fps are 1.2 s, not the two whole seconds that the clock touches.
    EXPECT_NEAR(longer.duration, 1.2, 1e-6);
}

TEST(ProbeMedia, PicturesAndBrokenFiles) {
    const std::string jpeg = media_fixture("one.jpg", "-f lavfi -i testsrc=s=64x48 -frames:v 1");
    ASSERT_FALSE(jpeg.empty());
    // The .dat extension says nothing about the content, so the decision between picture and
    // stream rests on the data.
    const std::string dat = folder_of(jpeg) + "/one.dat";
    const std::string seq = folder_of(jpeg) + "/two.dat";
    // The fixture folder may still hold the copy from an earlier run, and copy_file would throw
    // without the overwrite option.
    std::filesystem::copy_file(jpeg, dat, std::filesystem::copy_options::overwrite_existing);
    dwtest::shell_output("cat " + shell_quote(jpeg) + " " + shell_quote(jpeg) + " > " + shell_quote(seq));
    const std::string gif = media_fixture("three.gif", "-f lavfi -i testsrc=s=64x48:r=5 -frames:v 3");
    const std::string big = media_fixture("big.mp4", TESTSRC + "25 -t 2" + X264);
    const std::string cut = folder_of(big) + "/cut.mp4";
    // ffmpeg writes an MP4's index after the media data unless told otherwise, so the first half
    // of the file has the pictures but not the index. That is how an interrupted recording looks.
    dwtest::shell_output("head -c " + std::to_string(std::filesystem::file_size(big) / 2) + " " + shell_quote(big) +
                         " > " + shell_quote(cut));

    EXPECT_EQ(what_of([&] { dw::probe(dat); }), "NotAVideo: This is a still picture, not a video.");
    const auto frames = dw::probe(seq);  // two JPEG frames in a row are a raw MJPEG stream
    EXPECT_EQ(frames.raw, "mjpeg");
    EXPECT_EQ(frames.nb_frames, 2);
    const auto animated = dw::probe(gif);
    EXPECT_EQ(animated.fmt_name, "gif");
    // Three frames make the GIF a video, whereas the single JPEG above was refused as a still
    // picture.
    EXPECT_EQ(animated.nb_frames, 3);
    EXPECT_EQ(animated.fps_str, "5/1");
    EXPECT_EQ(what_of([&] { dw::probe(cut); }),
              "ValueError: This MP4/MOV was never finished - the recording was interrupted (battery, crash, card "
              "removed), so its index (the 'moov atom') is missing. It can't be read as it is: it needs a repair tool "
              "that rebuilds the index from a good file made by the same camera.");
}

}  // namespace

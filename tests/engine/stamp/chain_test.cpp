// The filter chain run by the FFmpeg in use: the burned text against the text the
// system computes, frame by frame; hostile names and settings against the graph; and
// every layout and source kind on this FFmpeg.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/stamp/filter_text.h"
#include "engine/stamp_engine.h"
#include "tests/engine/plan_test_util.h"
#include "tests/engine/test_util.h"

namespace {

namespace fs = std::filesystem;
using dwtest::parse_chain;
using dwtest::ParsedFilter;
using dwtest::shell_quote;

struct FfmpegRun {
    int status = -1;
    std::string out;
};

// ffmpeg with `args` (shell words) in `dir`, standard error captured with the output.
FfmpegRun ffmpeg_in(const std::string& dir, const std::string& args) {
    FfmpegRun r;
    r.out = dwtest::shell_output(
        "cd " + shell_quote(dir) + " && ffmpeg -nostdin -hide_banner -v error -y " + args + " 2>&1", &r.status);
    return r;
}

// The per-frame hashes of a framemd5 file, without its header.
std::vector<std::string> frame_hashes(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') out.push_back(line.substr(line.rfind(',') + 1));
    return out;
}

// A filter description built back from parsed options, escaped as the chain escapes.
std::string describe(const ParsedFilter& f) {
    std::string list;
    for (const auto& [k, v] : f.options) list += (list.empty() ? "" : ":") + k + "=" + dw::_eo(v);
    return f.name + "=" + dw::_eg(list);
}

// A plain-colour clip; `format` converts it inside the source graph (an odd size
// survives only in a format without chroma subsampling, such as yuv444p).
std::string lavfi_color(const std::string& size, const std::string& rate, double seconds,
                        const std::string& format = "") {
    return "-f lavfi -i " + shell_quote("color=c=0x336699:s=" + size + ":r=" + rate + ":d=" + dw::_num(seconds) +
                                        (format.empty() ? "" : ",format=" + format));
}

// ---- burned text against expected text ----------------------------------------------

struct RenderCase {
    std::string start;  // wall clock in `zone`, the first reading of a repeated hour
    std::string zone;
    double t_origin;
    std::string rate;  // lavfi frame rate, "10" or "30000/1001"
    double frame_dur;  // its frame duration as FFmpeg computes frame times
    int frames;
    std::vector<std::pair<std::string, std::string>> formats;  // (date_fmt, time_fmt)
};

struct RenderResult {
    std::string label;
    std::string error;                       // empty when both renders ran
    std::vector<std::string> real, literal;  // frame hashes
    std::vector<std::string> expected;       // text per frame
    std::vector<int> differing;              // frame numbers
};

// Renders the real chain (text expansion on) and, for the same frames, the text that
// expected_text computes drawn literally (expansion off) with the same options, in one
// ffmpeg run with two outputs. `tamper` may change the real chain first.
RenderResult render_pair(const RenderCase& c, const std::string& date_fmt, const std::string& time_fmt,
                         const std::function<std::string(std::string)>& tamper = {}) {
    RenderResult r;
    r.label =
        c.start + " " + c.zone + " " + date_fmt + "/" + time_fmt + " t_origin " + dw::_num(c.t_origin) + " @" + c.rate;
    dwtest::TempDir dir;
    dw::StampSettings st;
    st.date_fmt = date_fmt;
    st.time_fmt = time_fmt;
    st.font_size = 16;
    st.position = "tl";
    const dw::StartInfo start = dwtest::start_at(c.start, c.zone);
    const double seconds = c.frames * c.frame_dur;
    std::string real = dw::build_vf(dwtest::plain_source(320, 120, seconds), start, st, c.t_origin, dir.path(), 0, "");
    if (tamper) real = tamper(real);

    // One literal drawtext per run of frames with the same text, enabled by frame number.
    const auto filters = parse_chain(real);
    ParsedFilter proto = filters.at(0);
    std::erase_if(proto.options, [](const auto& kv) { return kv.first == "enable"; });
    std::string literal;
    for (int n = 0; n < c.frames; ++n) r.expected.push_back(dw::expected_text(start, n * c.frame_dur - c.t_origin, st));
    for (int first = 0, k = 0; first < c.frames; ++k) {
        int last = first;
        while (last + 1 < c.frames && r.expected[last + 1] == r.expected[first]) ++last;
        const std::string name = "literal" + std::to_string(k) + ".txt";
        std::ofstream(dir / name, std::ios::binary) << r.expected[first];
        ParsedFilter f = proto;
        for (auto& [key, value] : f.options) {
            if (key == "textfile") value = name;
            if (key == "expansion") value = "none";
        }
        f.options.emplace_back("enable", "between(n," + std::to_string(first) + "," + std::to_string(last) + ")");
        literal += (literal.empty() ? "" : ",") + describe(f);
        first = last + 1;
    }

    const FfmpegRun run = ffmpeg_in(dir.path(), lavfi_color("320x120", c.rate, seconds) + " -frames:v " +
                                                    std::to_string(c.frames) + " -vf " + shell_quote(real) +
                                                    " -f framemd5 real.md5 -frames:v " + std::to_string(c.frames) +
                                                    " -vf " + shell_quote(literal) + " -f framemd5 literal.md5");
    if (run.status != 0) {
        r.error = run.out;
        return r;
    }
    r.real = frame_hashes(dir / "real.md5");
    r.literal = frame_hashes(dir / "literal.md5");
    for (std::size_t n = 0; n < r.real.size() && n < r.literal.size(); ++n)
        if (r.real[n] != r.literal[n]) r.differing.push_back(static_cast<int>(n));
    return r;
}

void expect_renders_match(const RenderCase& c) {
    std::vector<std::future<RenderResult>> jobs;
    for (const auto& [date_fmt, time_fmt] : c.formats)
        jobs.push_back(std::async(std::launch::async, render_pair, c, date_fmt, time_fmt, nullptr));
    for (auto& job : jobs) {
        const RenderResult r = job.get();
        ASSERT_EQ(r.error, "") << r.label;
        ASSERT_EQ(r.real.size(), static_cast<std::size_t>(c.frames)) << r.label;
        ASSERT_EQ(r.literal.size(), r.real.size()) << r.label;
        // The texts must change inside the clip, or the comparison proves little.
        EXPECT_NE(r.expected.front(), r.expected.back()) << r.label;
        for (int n : r.differing)
            ADD_FAILURE() << r.label << ": frame " << n << " (t " << n * c.frame_dur << ") should read \""
                          << r.expected[n] << "\"";
    }
}

const std::vector<std::pair<std::string, std::string>> CLOCK_FORMATS{
    {"short", "hms12"}, {"ymd_dash", "hms24"}, {"long", "hm12"}};

}  // namespace

// Start fraction .5 and time origin 0.00005: the frame at t = 0.5 lies 0.00005 s before
// a whole second of the clock and of the elapsed time, which EPS carries over.
TEST(Chain, RenderMatchesTextAtSecondBoundaries) {
    expect_renders_match({"2026-06-01T10:00:00.5",
                          "UTC",
                          0.00005,
                          "10",
                          0.1,
                          32,
                          {{"short", "hms12"}, {"none", "el_ms"}, {"dmy_slash", "el_hms"}, {"long", "hms24"}}});
    // 0.0002 before the boundary is not carried over.
    expect_renders_match({"2026-06-01T10:00:00", "UTC", 0.0002, "10", 0.1, 24, {{"none", "el_ms"}, {"none", "hms24"}}});
}

TEST(Chain, RenderMatchesTextAcrossMidnight) {
    expect_renders_match({"2026-12-31T23:59:58.7",
                          "Europe/Berlin",
                          0,
                          "10",
                          0.1,
                          30,
                          {{"long", "hms12"}, {"mdy_slash", "hm24"}, {"ymd_slash", "el_ms"}}});
}

TEST(Chain, RenderMatchesTextAcrossNewYorkSpringForward) {
    const RenderCase c{"2026-03-08T01:59:58.5", "America/New_York", 0.00005, "10", 0.1, 30, CLOCK_FORMATS};
    expect_renders_match(c);
    // The frame at t = 1.5 (elapsed 1.49995) shows 3:00:00 AM: the clock adds EPS, so
    // it already belongs to the new offset. Bounds that compare the bare elapsed time
    // would draw it with the old offset, as the nonexistent 2:00:00 AM.
    const RenderResult bare = render_pair(c, "none", "hms12", [](std::string chain) {
        for (std::size_t at; (at = chain.find("+0.0001\\,")) != std::string::npos;) chain.replace(at, 9, "\\,");
        return chain;
    });
    ASSERT_EQ(bare.error, "");
    EXPECT_EQ(bare.expected.at(15), "3:00:00 AM");
    EXPECT_EQ(bare.differing, std::vector<int>{15});
}

TEST(Chain, RenderMatchesTextAcrossNewYorkFallBack) {
    expect_renders_match({"2026-11-01T01:59:58.5", "America/New_York", 0.00005, "10", 0.1, 30, CLOCK_FORMATS});
}

TEST(Chain, RenderMatchesTextAcrossLordHoweHalfHour) {
    expect_renders_match({"2026-10-04T01:59:58.5", "Australia/Lord_Howe", 0.00005, "10", 0.1, 30, CLOCK_FORMATS});
    expect_renders_match({"2026-04-05T01:59:58.5", "Australia/Lord_Howe", 0.00005, "10", 0.1, 30, CLOCK_FORMATS});
}

// NTSC frame times never fall on tenths; a time origin like a decoder delay.
TEST(Chain, RenderMatchesTextAtNtscRateWithTimeOrigin) {
    expect_renders_match({"2026-03-08T01:59:58.9",
                          "America/New_York",
                          0.023,
                          "30000/1001",
                          1001.0 / 30000,
                          60,
                          {{"short", "hms12"}, {"none", "el_hms"}}});
}

// ---- escaping -----------------------------------------------------------------------

namespace {

const char* const HOSTILE_NAMES[] = {
    "it's",
    "back\\slash",
    "co:lon",
    "per%cent",
    "br{ace}s",
    "com,ma",
    "semi;colon",
    "[brackets]",
    "eq=ual",
    "new\nline",
    "a'b\\c:d%e{f}g,h;i[j]k=l\nm \\'",
    "%{pts:gmtime:0}",
    "x'\\,drawtext=text=INJECTED",
};

// A font whose glyphs differ from FFmpeg's fallback font, under the name font_file wants.
const char* const TEST_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf";

}  // namespace

// A font path with any special character reaches drawtext as exactly that path: the
// graph FFmpeg parses draws the same pictures as with a plain path.
TEST(Chain, HostileFontPathsStayOneOptionValue) {
    ASSERT_TRUE(fs::exists(TEST_FONT));
    dwtest::TempDir root;
    dwtest::TempDir work;
    dwtest::EnvGuard env;
    dw::StampSettings st;
    st.font_family = "Arial";
    st.font_style = "Bold";
    const auto start = dwtest::start_at("2026-06-01T10:00:00", "UTC");
    const auto info = dwtest::plain_source(320, 120, 1);

    std::vector<std::string> names{"plain"};
    names.insert(names.end(), std::begin(HOSTILE_NAMES), std::end(HOSTILE_NAMES));
    std::string outputs;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string base = root / std::to_string(i);
        const std::string folder = base + "/" + names[i];
        fs::create_directories(folder);
        fs::copy_file(TEST_FONT, folder + "/LiberationSans-Bold.ttf");
        env.set("DATEWEAVE_FONT_DIRS", base);
        const std::string chain = dw::build_vf(info, start, st, 0, work.path(), 0, "");
        const auto filters = parse_chain(chain);
        ASSERT_EQ(filters.size(), 1u) << names[i];
        EXPECT_EQ(filters[0]["fontfile"], folder + "/LiberationSans-Bold.ttf");
        EXPECT_EQ(filters[0].keys().size(), 10u) << chain;
        outputs += " -vf " + shell_quote(chain) + " -f framemd5 out" + std::to_string(i) + ".md5";
    }
    env.restore();
    // FFmpeg falls back to a default font for a file it cannot open; that must look different.
    std::string missing = "drawtext=" + dw::_eg("textfile=stamp0.txt:fontfile=/nonexistent/x.ttf:fontsize=14");
    std::string plain_small =
        "drawtext=" +
        dw::_eg("textfile=stamp0.txt:fontfile=" + dw::_eo(root / "0/plain/LiberationSans-Bold.ttf") + ":fontsize=14");
    outputs += " -vf " + shell_quote(missing) + " -f framemd5 missing.md5 -vf " + shell_quote(plain_small) +
               " -f framemd5 plain_small.md5";

    const FfmpegRun run = ffmpeg_in(work.path(), lavfi_color("320x120", "10", 0.3) + outputs);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "");
    const auto reference = frame_hashes(work / "out0.md5");
    ASSERT_EQ(reference.size(), 3u);
    ASSERT_NE(frame_hashes(work / "missing.md5"), frame_hashes(work / "plain_small.md5"))
        << "the test font cannot be told from FFmpeg's fallback font";
    for (std::size_t i = 1; i < names.size(); ++i)
        EXPECT_EQ(frame_hashes(work / ("out" + std::to_string(i) + ".md5")), reference) << names[i];
}

// Text settings, the source's name and the work folder's name never reach the graph as
// text: anything outside their known values counts as the documented default.
TEST(Chain, HostileSettingsAndNamesLeaveTheGraphAlone) {
    dw::StampSettings plain;
    plain.font_family = "Arial";
    plain.font_style = "Normal";
    plain.color = plain.box_color = plain.outline_color = "#FFFFFF";
    plain.box = plain.outline = plain.shadow = true;
    plain.position = "bl";
    plain.motion = "fixed";
    plain.deinterlace = "auto";
    const auto start = dwtest::start_at("2026-06-01T10:00:00", "UTC");
    dwtest::TempDir root;
    const std::string plain_dir = root / "plain";
    fs::create_directories(plain_dir);
    const std::string reference = dw::build_vf(dwtest::plain_source(320, 120, 1), start, plain, 0, plain_dir, 0, "");

    int k = 0;
    for (const char* bad : HOSTILE_NAMES) {
        dw::StampSettings st = plain;
        st.font_style = st.color = st.box_color = st.outline_color = st.position = st.motion = st.deinterlace =
            st.quality = st.encoder = st.out_dir = bad;
        st.font_family = std::string("Arial") + bad;  // an unknown family: the fallback families
        auto info = dwtest::plain_source(320, 120, 1);
        info.path = std::string("/tmp/") + bad + ".mp4";
        const std::string dir = root / (std::to_string(++k) + bad);
        fs::create_directories(dir);
        const std::string chain = dw::build_vf(info, start, st, 0, dir, 0, "");
        EXPECT_EQ(chain, reference) << bad;
        EXPECT_EQ(dwtest::read_all(dir + "/stamp0.txt"), dwtest::read_all(plain_dir + "/stamp0.txt"));
        const FfmpegRun run =
            ffmpeg_in(dir, lavfi_color("320x120", "10", 0.2) + " -vf " + shell_quote(chain) + " -f null -");
        EXPECT_EQ(run.status, 0) << bad << ": " << run.out;
    }
}

// ---- every layout and every source kind -------------------------------------------------

// 9 positions x 5 motions x box/outline/shadow, each with two clock-offset segments, on
// an odd-sized 4:4:4 source (colour conversion, padding and the encoder's format too).
TEST(Chain, EveryLayoutRunsOnThisFfmpeg) {
    dwtest::TempDir dir;
    const auto start = dwtest::start_at("2026-03-08T01:59:59", "America/New_York");
    auto info = dwtest::plain_source(321, 181, 2);
    info.pix_fmt = "yuv444p";
    std::vector<std::string> chains;
    for (const auto& [pos, label] : dw::POSITIONS) {
        for (const auto& [motion, motion_label] : dw::MOTIONS) {
            for (int bits = 0; bits < 8; ++bits) {
                dw::StampSettings st;
                st.position = pos;
                st.motion = motion;
                st.interval = 0.5;
                st.box = bits & 1;
                st.outline = bits & 2;
                st.shadow = bits & 4;
                chains.push_back(dw::build_vf(info, start, st, 0, dir.path(), 0, "yuv420p"));
                EXPECT_EQ(parse_chain(chains.back()).size(), 5u) << chains.back();  // format, 2 drawtext, pad, format
            }
        }
    }
    ASSERT_EQ(chains.size(), 360u);
    constexpr std::size_t BATCHES = 8;
    std::vector<std::future<FfmpegRun>> runs;
    for (std::size_t b = 0; b < BATCHES; ++b) {
        std::string outputs;
        for (std::size_t i = b; i < chains.size(); i += BATCHES)
            outputs += " -vf " + shell_quote(chains[i]) + " -f null -";
        runs.push_back(std::async(std::launch::async, ffmpeg_in, dir.path(),
                                  lavfi_color("321x181", "10", 2, "yuv444p") + outputs));
    }
    for (auto& r : runs) {
        const FfmpegRun run = r.get();
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out, "");
    }
}

namespace {

struct SourceKind {
    std::string name;
    std::string file_name;
    std::string ffmpeg_args;
    std::function<void(const dw::MediaInfo&)> check;  // what the probe must see in it
};

struct EncodeOutcome {
    std::string error;
    std::string chain;
    dw::MediaInfo info;
    std::string probe_out;  // ffprobe of the copy: pix_fmt,width,height,frames
};

EncodeOutcome encode_with_chain(const std::string& src) {
    EncodeOutcome o;
    try {
        o.info = dw::probe(src);
        dwtest::TempDir dir;
        o.chain = dw::build_vf(o.info, dwtest::start_at("2026-03-08T01:59:59.5", "America/New_York"),
                               dw::StampSettings{}, o.info.pts_offset, dir.path(), 0, "yuv420p");
        std::string in_args;
        for (const auto& a : o.info.in_args()) in_args += " " + shell_quote(a);
        const FfmpegRun run = ffmpeg_in(
            dir.path(), in_args + " -i " + shell_quote(src) + " -map 0:" + std::to_string(o.info.v_index) + " -vf " +
                            shell_quote(o.chain) + " -c:v libx264 -preset ultrafast -fps_mode passthrough out.mp4");
        if (run.status != 0) {
            o.error = run.out;
            return o;
        }
        o.probe_out = dwtest::shell_output(
            "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
            "stream=pix_fmt,width,height,nb_read_frames "
            "-of csv=p=0 " +
            shell_quote(dir / "out.mp4"));
    } catch (const std::exception& e) {
        o.error = e.what();
    }
    return o;
}

std::string src_frames(const std::string& src) {
    std::string n = dwtest::shell_output(
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
        "stream=nb_read_frames -of csv=p=0 " +
        shell_quote(src));
    while (!n.empty() && (n.back() == '\n' || n.back() == ',')) n.pop_back();
    return n;
}

}  // namespace

TEST(Chain, RunsForEverySourceKind) {
    const std::string src = "-f lavfi -i testsrc2=s=320x180:r=10 -t 1 ";
    const std::string x264 = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p";
    const std::string plain8 = dwtest::media_fixture("plain8.mp4", src + x264);
    ASSERT_NE(plain8, "");
    const std::string hdr10 = src + "-pix_fmt yuv420p10le -c:v ffv1 -color_primaries bt2020 -colorspace bt2020nc ";
    const std::vector<SourceKind> kinds{
        {"8-bit", "plain8.mp4", src + x264, [](const dw::MediaInfo& m) { EXPECT_EQ(m.bit_depth, 8); }},
        {"10-bit", "ten.mkv", src + "-pix_fmt yuv420p10le -c:v ffv1",
         [](const dw::MediaInfo& m) {
             EXPECT_EQ(m.bit_depth, 10);
             EXPECT_EQ(m.hdr(), "");
         }},
        {"PQ", "pq.mkv", hdr10 + "-color_trc smpte2084", [](const dw::MediaInfo& m) { EXPECT_EQ(m.hdr(), "PQ"); }},
        {"HLG", "hlg.mkv", hdr10 + "-color_trc arib-std-b67 -color_range pc",
         [](const dw::MediaInfo& m) { EXPECT_EQ(m.hdr(), "HLG"); }},
        {"interlaced", "tff.mpg", "-f lavfi -i testsrc2=s=320x240:r=25 -t 1 -c:v mpeg2video -flags +ildct+ilme -top 1",
         [](const dw::MediaInfo& m) { EXPECT_TRUE(m.interlaced()) << m.field_order; }},
        {"rotated", "rot90.mp4", "-i " + shell_quote(plain8) + " -c copy -metadata:s:v:0 rotate=90",
         [](const dw::MediaInfo& m) {
             EXPECT_EQ(m.width, 180);
             EXPECT_EQ(m.height, 320);
         }},
        {"odd 4:4:4", "odd444.mkv", "-f lavfi -i color=c=red:s=321x181:r=10,format=yuv444p -t 1 -c:v ffv1",
         [](const dw::MediaInfo& m) { EXPECT_EQ(m.width, 321); }},
    };
    dw::FILTERS.clear();
    std::vector<std::string> files;
    for (const auto& k : kinds) {
        files.push_back(dwtest::media_fixture(k.file_name, k.ffmpeg_args));
        ASSERT_NE(files.back(), "") << k.name;
    }
    std::vector<std::future<EncodeOutcome>> jobs;
    for (const auto& f : files) jobs.push_back(std::async(std::launch::async, encode_with_chain, f));
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const EncodeOutcome o = jobs[i].get();
        SCOPED_TRACE(kinds[i].name + ": " + o.chain);
        ASSERT_EQ(o.error, "");
        kinds[i].check(o.info);
        const auto w = o.info.width + o.info.width % 2;
        const auto h = o.info.height + o.info.height % 2;
        // 8-bit 4:2:0 at the (even) displayed size, one frame per source frame.
        EXPECT_EQ(o.probe_out, std::to_string(w) + "," + std::to_string(h) + ",yuv420p," + src_frames(files[i]) + "\n");
    }
}

// The test driver's two subcommands.
TEST(Chain, DriverPrintsStampTextAndChain) {
    const std::string cli = DW_CLI_PATH;
    const auto text = dw::Json::parse(dwtest::shell_output(
        cli + " stamp-text 2026-03-08T01:59:58.5 America/New_York 1.49995 '{\"date_fmt\": \"long\"}'"));
    EXPECT_EQ(text["lines"], dw::Json::parse(R"(["3:00:00 AM", "March 8, 2026"])"));
    const std::string clip = dwtest::media_fixture("driver.mp4", "-f lavfi -i color=s=320x120:r=10 -t 1 -c:v libx264");
    ASSERT_NE(clip, "");
    const auto chain = dw::Json::parse(dwtest::shell_output(cli + " chain " + shell_quote(clip) +
                                                            " 2026-03-08T01:59:59.5 '{}' --zone America/New_York"));
    ASSERT_TRUE(chain.contains("chain")) << chain.dump();
    EXPECT_EQ(parse_chain(chain["chain"].get<std::string>()).size(), 3u);  // two drawtexts and the format
    EXPECT_EQ(chain["files"].size(), 2u);
    EXPECT_NE(chain["files"]["stamp1.txt"].get<std::string>().find("%{pts:gmtime:"), std::string::npos);
}

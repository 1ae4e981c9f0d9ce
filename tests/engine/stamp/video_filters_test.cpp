/*
 * Checks the FFmpeg filter chain that draws the stamp: deinterlacing, colour conversion, one
 * drawtext per period of constant clock offset, then padding or scaling and the pixel format.
 * color_prefix and deinterlace_filters are tested alone first; later tests call build_vf, often
 * through build, and read the chain back with parse_chain. build_vf also writes the text files the
 * chain names, so some tests look into its folder. What FFmpeg can do is held in the globals
 * FILTERS and TEXT_ALIGN, which tests set before a call and the fixture clears afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/base/errors.h"
#include "engine/ffmpeg/tools.h"
#include "engine/stamp/filter_text.h"
#include "engine/stamp/fonts.h"
#include "engine/stamp/video_filters.h"
#include "tests/engine/plan_test_util.h"
#include "tests/engine/test_util.h"

namespace {

using Filters = std::vector<std::string>;

// The steps after setparams, in the order they must run: to linear light, to float RGB, the tone
// curve, back to the BT.709 transfer, and down to 8-bit 4:2:0. The curve works on linear light, so
// the conversions have to surround it.
const Filters TONEMAP_TAIL{"zscale=t=linear:npl=100:p=bt709", "format=gbrpf32le",
                           "tonemap=tonemap=mobius:param=0.5:desat=0", "zscale=t=bt709:m=bt709:r=tv", "format=yuv420p"};

// Fills only the fields that describe pixel format and colour. An empty string means that the
// probe reported nothing for that field.
dw::MediaInfo colour(const char* pix_fmt, std::int64_t bits, const char* trc = "", const char* prim = "",
                     const char* space = "", const char* range = "") {
    dw::MediaInfo m;
    m.pix_fmt = pix_fmt;
    m.bit_depth = bits;
    m.color_transfer = trc;
    m.color_primaries = prim;
    m.color_space = space;
    m.color_range = range;
    return m;
}

// Puts the setparams filter, the one part that varies with the source, in front of the fixed tail.
Filters with_tail(const std::string& first) {
    Filters f{first};
    f.insert(f.end(), TONEMAP_TAIL.begin(), TONEMAP_TAIL.end());
    return f;
}

// Tests set the filter list and the text_align answer of a pretended FFmpeg; the
// next test finds them unknown again, as a new process would.
struct VideoFilters : ::testing::Test {
    // Runs after a failed ASSERT too, so a test that stops early cannot leave its pretended FFmpeg
    // to the next one.
    void TearDown() override {
        dw::FILTERS.clear();
        dw::TEXT_ALIGN.clear();
    }
};

}  // namespace

// With zscale and tonemap both listed, a PQ or HLG transfer selects the tone-mapping chain. Names
// are normalised on the way into setparams: bt2020_ncl becomes bt2020nc, and a missing or unknown
// range becomes tv. Other sources get a plain format filter, unless they are 8-bit 4:2:0 already,
// which gives no filter and an empty note.
TEST_F(VideoFilters, ColourWithToneMapping) {
    dw::FILTERS.set({"drawtext", "zscale", "tonemap"});
    struct Case {
        dw::MediaInfo info;
        Filters filters;
        const char* note;
    };
    const Case cases[] = {
        {colour("yuv420p10le", 10, "smpte2084", "bt2020", "bt2020nc", "tv"),
         with_tail("setparams=color_primaries=bt2020:color_trc=smpte2084:colorspace=bt2020nc:range=tv"),
         "HDR (PQ, bt2020) tone-mapped to SDR BT.709"},
        {colour("yuv420p10le", 10, "arib-std-b67", "", "bt2020_ncl", "pc"),
         with_tail("setparams=color_primaries=bt2020:color_trc=arib-std-b67:colorspace=bt2020nc:range=pc"),
         "HDR (HLG, bt2020) tone-mapped to SDR BT.709"},
        // Unmapped names take the defaults in the filter; the note keeps the probed name.
        {colour("yuv420p10le", 10, "smpte2084", "bt470bg", "weird", "jpeg"),
         with_tail("setparams=color_primaries=bt2020:color_trc=smpte2084:colorspace=bt2020nc:range=tv"),
         "HDR (PQ, bt470bg) tone-mapped to SDR BT.709"},
        {colour("yuv420p10le", 10, "smpte2084", "smpte432", "bt2020c", ""),
         with_tail("setparams=color_primaries=smpte432:color_trc=smpte2084:colorspace=bt2020c:range=tv"),
         "HDR (PQ, smpte432) tone-mapped to SDR BT.709"},
        {colour("yuv420p", 8, "arib-std-b67", "bt709", "bt709", "tv"),
         with_tail("setparams=color_primaries=bt709:color_trc=arib-std-b67:colorspace=bt709:range=tv"),
         "HDR (HLG, bt709) tone-mapped to SDR BT.709"},
        // Only the transfer makes a source HDR: wide primaries alone are left alone.
        {colour("yuv420p10le", 10, "bt709", "bt2020", "bt2020nc"),
         {"format=yuv420p"},
         "yuv420p10le 10-bit converted to 8-bit 4:2:0"},
        {colour("yuv420p", 8, "bt709", "bt2020", "bt2020nc"), {}, ""},
        {colour("yuv420p12le", 12), {"format=yuv420p"}, "yuv420p12le 12-bit converted to 8-bit 4:2:0"},
        {colour("yuv422p", 8), {"format=yuv420p"}, "yuv422p 8-bit converted to 8-bit 4:2:0"},
        {colour("rgb24", 8), {"format=yuv420p"}, "rgb24 8-bit converted to 8-bit 4:2:0"},
        {colour("", 8), {"format=yuv420p"}, "? 8-bit converted to 8-bit 4:2:0"},
        // A 4:2:0 name with a deeper stream depth is still converted.
        {colour("yuv420p", 10), {"format=yuv420p"}, "yuv420p 10-bit converted to 8-bit 4:2:0"},
        {colour("yuv420p", 8), {}, ""},
        {colour("yuvj420p", 8), {}, ""},
        {colour("nv12", 8), {}, ""},
    };
    for (const auto& c : cases) {
        const auto [filters, note] = dw::color_prefix(c.info);
        EXPECT_EQ(filters, c.filters) << c.info.pix_fmt << " " << c.info.color_transfer;
        EXPECT_EQ(note, c.note);
        // These filters go into the chain as they are, so none may hold a character that would
        // need escaping there.
        for (const auto& f : filters) EXPECT_EQ(f.find_first_of(",;[]'\\"), std::string::npos) << f;
    }
}

TEST_F(VideoFilters, ColourWithoutToneMapping) {
    // Having tonemap alone is not enough: without zscale the source is only converted to 8 bits,
    // and the note warns about flat colours.
    dw::FILTERS.set({"drawtext", "tonemap"});  // no zscale
    auto [filters, note] = dw::color_prefix(colour("yuv420p10le", 10, "smpte2084", "bt2020", "bt2020nc"));
    EXPECT_EQ(filters, Filters{"format=yuv420p"});
    EXPECT_EQ(note, "HDR (PQ) but this FFmpeg has no tone-mapping (zscale): colors may look flat");
    // Reuses both variables, so filters is overwritten here as well; this step checks only the HLG
    // wording of the note.
    std::tie(filters, note) = dw::color_prefix(colour("yuv420p10le", 10, "arib-std-b67"));
    EXPECT_EQ(note, "HDR (HLG) but this FFmpeg has no tone-mapping (zscale): colors may look flat");
    // An SDR source never asks about tone-mapping and gets its usual answer.
    dw::FILTERS.set({});
    std::tie(filters, note) = dw::color_prefix(colour("yuv422p", 8));
    EXPECT_EQ(note, "yuv422p 8-bit converted to 8-bit 4:2:0");
}

// off gives no filter whatever the field order, and on gives one even for a progressive source.
// Any other mode, including ON in capitals, acts as auto and filters only when the order is
// interlaced. The first letter of the field order picks the parity: tb gives tff, bt gives bff.
// Without a known order, on leaves the parity to yadif.
TEST_F(VideoFilters, Deinterlace) {
    struct Case {
        const char* mode;
        const char* field_order;
        const char* filter;  // "" for none
    };
    const Case cases[] = {
        {"auto", "tt", "yadif=mode=send_frame:parity=tff:deint=all"},
        {"auto", "tb", "yadif=mode=send_frame:parity=tff:deint=all"},
        {"auto", "bb", "yadif=mode=send_frame:parity=bff:deint=all"},
        {"auto", "bt", "yadif=mode=send_frame:parity=bff:deint=all"},
        {"auto", "progressive", ""},
        {"auto", "", ""},
        {"off", "tt", ""},
        {"off", "bb", ""},
        {"on", "", "yadif=mode=send_frame:parity=auto:deint=all"},
        {"on", "progressive", "yadif=mode=send_frame:parity=auto:deint=all"},
        {"on", "bt", "yadif=mode=send_frame:parity=bff:deint=all"},
        {"sometimes", "tt", "yadif=mode=send_frame:parity=tff:deint=all"},
        {"sometimes", "progressive", ""},
        {"ON", "", ""},
        {"", "bb", "yadif=mode=send_frame:parity=bff:deint=all"},
    };
    for (const auto& c : cases) {
        dw::MediaInfo info;
        info.field_order = c.field_order;
        dw::StampSettings st;
        st.deinterlace = c.mode;
        const auto filters = dw::deinterlace_filters(info, st);
        // An empty string in the table means an empty list, not a list holding one empty filter.
        const Filters expected = *c.filter ? Filters{c.filter} : Filters{};
        EXPECT_EQ(filters, expected) << c.mode << " " << c.field_order;
    }
}

// ---- the filter chain, read back option by option ---------------------------------

namespace {

using dwtest::parse_chain;
using dwtest::ParsedFilter;

// A chain of a 1920 x 1080 progressive 8-bit source starting in UTC (one segment).
struct Built {
    std::string chain;
    std::vector<ParsedFilter> filters;
};

// Runs build_vf in a folder that is deleted on return, so callers can examine the chain but not
// the text files. The arguments come in another order than in build_vf, with the settings first
// because most tests vary only those.
Built build(const dw::StampSettings& st, const dw::MediaInfo& info = dwtest::plain_source(1920, 1080),
            double t_origin = 0, std::int64_t preview = 0, const std::string& out_pix = "yuv420p",
            const dw::StartInfo& start = dwtest::start_at("2026-12-28T12:58:58", "UTC")) {
    dwtest::TempDir dir;
    Built b;
    b.chain = dw::build_vf(info, start, st, t_origin, dir.path(), preview, out_pix);
    b.filters = parse_chain(b.chain);
    return b;
}

// A set size keeps the expected pixel values independent of the automatic size, which follows the
// picture.
dw::StampSettings fixed48() {
    dw::StampSettings st;
    st.font_size = 48;
    return st;
}

}  // namespace

TEST_F(VideoFilters, ChainOfABoldOutlinedStamp) {
    // Asks the real font search, so the test needs some usable font on the system but not a
    // certain one. The expected path is escaped at both levels, as in the chain.
    const std::string font = dw::font_file("Arial", "Bold");
    const std::string font_opt = dw::_eg(dw::_eo(font));
    const std::string tail = ":fontsize=48:fontcolor=0xFFFFFF:expansion=normal:line_spacing=10:";
    // An FFmpeg that knows text_align gets it; Debian's 5.1 does not.
    dw::TEXT_ALIGN.set(true);
    // Compares the raw chain, so order and escaping count too. The outline is 48 / 8 = 6 wide, and
    // with the default margin of 20 the text starts at x = 26.
    EXPECT_EQ(build(fixed48()).chain,
              "drawtext=textfile=stamp0.txt:fontfile=" + font_opt + tail +
                  "text_align=L:x=26:y=(h-th-26):borderw=6:bordercolor=0x000000,format=yuv420p");
    dw::TEXT_ALIGN.set(false);
    EXPECT_EQ(build(fixed48()).chain, "drawtext=textfile=stamp0.txt:fontfile=" + font_opt + tail +
                                          "x=26:y=(h-th-26):borderw=6:bordercolor=0x000000,format=yuv420p");
    auto st = fixed48();
    st.motion = "move_h";
    // The span subtracts the inset of both sides, 2 x 26 = 52. Commas inside the expression carry
    // a backslash, or FFmpeg would end the filter there.
    EXPECT_NE(build(st).chain.find(R"(:x=26+max(0\,w-tw-52)*(1-abs(mod(t/5\,2)-1)):y=(h-th-26):)"), std::string::npos);
}

// The first letter of the position sets the row and the last the column, with a lone c for the
// middle of both. Unknown and empty positions behave like bl. text_align follows the column, so
// that lines of unequal length line up on the same side.
TEST_F(VideoFilters, PositionsAndAlignment) {
    dw::TEXT_ALIGN.set(true);
    struct Case {
        const char* position;
        const char* x;
        const char* y;
        const char* align;
    };
    const Case cases[] = {
        {"tl", "26", "26", "L"},        {"tc", "(w-tw)/2", "26", "C"},        {"tr", "(w-tw-26)", "26", "R"},
        {"ml", "26", "(h-th)/2", "L"},  {"c", "(w-tw)/2", "(h-th)/2", "C"},   {"mr", "(w-tw-26)", "(h-th)/2", "R"},
        {"bl", "26", "(h-th-26)", "L"}, {"bc", "(w-tw)/2", "(h-th-26)", "C"}, {"br", "(w-tw-26)", "(h-th-26)", "R"},
        {"zz", "26", "(h-th-26)", "L"}, {"", "26", "(h-th-26)", "L"},
    };
    for (const auto& c : cases) {
        auto st = fixed48();
        st.position = c.position;
        // The source needs no colour or deinterlace filter, so drawtext comes first. The filter is
        // copied because the Built value ends with this statement.
        const auto dt = build(st).filters.at(0);
        EXPECT_EQ(dt["x"], c.x) << c.position;
        EXPECT_EQ(dt["y"], c.y) << c.position;
        EXPECT_EQ(dt["text_align"], c.align) << c.position;
    }
}

// The inset is the margin plus one pad, never both pads: with box and outline at size 48 the box
// pad wins, 48 x 0.28 = 13.44, rounded to 13, so x = 20 + 13 = 33. Half to even shows in the
// outline widths: 20 / 8 = 2.5 gives 2, 36 / 8 = 4.5 gives 4, and 44 / 8 = 5.5 gives 6.
TEST_F(VideoFilters, PaddingBorderAndShadowSizes) {
    dw::TEXT_ALIGN.set(false);
    struct Case {
        std::int64_t size;
        bool box, outline, shadow;
        std::int64_t mx, my;
        std::vector<std::pair<std::string, std::string>> expect;  // "<absent>" for a missing option
    };
    const Case cases[] = {
        // Box: pad = max(4, size x 0.28) rounded; the outline keeps its own width.
        {48,
         true,
         true,
         false,
         20,
         20,
         {{"x", "33"},
          {"y", "(h-th-33)"},
          {"box", "1"},
          {"boxborderw", "13"},
          {"borderw", "6"},
          {"boxcolor", "0x000000@0.55"}}},
        {10, true, false, false, 20, 20, {{"boxborderw", "4"}, {"x", "24"}, {"borderw", "<absent>"}}},
        // Outline only: pad = borderw = max(2, size / 8) rounded half to even.
        {20, false, true, false, 20, 20, {{"borderw", "2"}, {"x", "22"}, {"box", "<absent>"}}},
        {36, false, true, false, 20, 20, {{"borderw", "4"}, {"x", "24"}}},
        {44, false, true, false, 20, 20, {{"borderw", "6"}, {"x", "26"}}},
        {8, false, true, false, 20, 20, {{"borderw", "2"}}},
        // Neither: the margin alone; negative margins count as 0.
        {48, false, false, false, 20, 20, {{"x", "20"}, {"y", "(h-th-20)"}, {"borderw", "<absent>"}}},
        {48, false, false, false, -5, -7, {{"x", "0"}, {"y", "(h-th-0)"}}},
        // Margins far beyond any picture are held at a billion pixels rather than overflow.
        {48, false, true, false, INT64_MAX, INT64_MAX, {{"x", "1000000006"}, {"y", "(h-th-1000000006)"}}},
        // Shadow: max(1, size / 16) rounded half to even.
        {24, false, false, true, 20, 20, {{"shadowx", "2"}, {"shadowy", "2"}, {"shadowcolor", "0x000000@0.75"}}},
        {40, false, false, true, 20, 20, {{"shadowx", "2"}}},
        {14, false, false, true, 20, 20, {{"shadowx", "1"}}},
        {56, false, false, true, 20, 20, {{"shadowx", "4"}}},
    };
    for (const auto& c : cases) {
        dw::StampSettings st;
        st.font_size = c.size;
        st.box = c.box;
        st.outline = c.outline;
        st.shadow = c.shadow;
        st.margin_x = c.mx;
        st.margin_y = c.my;
        // At the bottom left, x is the bare inset and y subtracts it from the picture height, so
        // both margins can be read directly.
        st.position = "bl";
        const auto dt = build(st).filters.at(0);
        EXPECT_EQ(dt["fontsize"], std::to_string(c.size));
        for (const auto& [k, v] : c.expect) EXPECT_EQ(dt[k], v) << "size " << c.size << " option " << k;
    }
}

TEST_F(VideoFilters, OptionOrderAndColours) {
    dw::TEXT_ALIGN.set(true);
    dw::StampSettings st;
    st.box = st.outline = st.shadow = true;
    st.color = "#ff8800";
    st.box_color = "#abc";
    st.outline_color = "nonsense";
    // Everything optional is switched on, so the key list below covers the full order of options.
    // A stamp without a box, an outline or a shadow leaves out the matching keys.
    const auto dt = build(st).filters.at(0);
    EXPECT_EQ(dt.keys(),
              (std::vector<std::string>{"textfile", "fontfile", "fontsize", "fontcolor", "expansion", "line_spacing",
                                        "text_align", "x", "y", "box", "boxcolor", "boxborderw", "borderw",
                                        "bordercolor", "shadowx", "shadowy", "shadowcolor"}));
    EXPECT_EQ(dt["fontcolor"], "0xFF8800");
    EXPECT_EQ(dt["boxcolor"], "0xAABBCC@0.55");
    EXPECT_EQ(dt["bordercolor"], "0xFFFFFF");
    EXPECT_EQ(dt["fontsize"], "40");  // automatic at 1920 x 1080
    EXPECT_EQ(dt["line_spacing"], "8");
    for (const auto& [opacity, text] :
         {std::pair{55, "@0.55"}, {150, "@1.00"}, {-5, "@0.00"}, {7, "@0.07"}, {100, "@1.00"}}) {
        // Opacity is a percentage held between 0 and 100 and written with two decimals, so 7 gives
        // 0.07 and 150 gives 1.00.
        st.box_opacity = opacity;
        EXPECT_EQ(build(st).filters.at(0)["boxcolor"], std::string("0xAABBCC") + text) << opacity;
    }
}

// The move_ expressions swing back and forth: at t = 0 the factor is 0, at t = 5 it is 1, and at t
// = 10 it is 0 again, so one crossing takes one interval. random holds floor(t/5) for a whole
// interval and then jumps, with different constants for each axis. max(0, ...) keeps text larger
// than the picture at the inset instead of giving a negative span. An interval of 0 or NaN becomes
// 5, and smaller or negative ones are raised to 0.5.
TEST_F(VideoFilters, MotionExpressions) {
    struct Case {
        const char* motion;
        double interval;
        const char* x;
        const char* y;
    };
    // Box at size 48: pad 13, so A = B = 33 and the spans subtract 66.
    const Case cases[] = {
        {"random", 5, "33+max(0,w-tw-66)*mod(abs(sin(floor(t/5)*12.9898+1.7)*43758.5453),1)",
         "33+max(0,h-th-66)*mod(abs(sin(floor(t/5)*78.233+4.1)*24634.6345),1)"},
        {"move_h", 5, "33+max(0,w-tw-66)*(1-abs(mod(t/5,2)-1))", "(h-th-33)"},
        {"move_v", 5, "33", "33+max(0,h-th-66)*(1-abs(mod(t/5,2)-1))"},
        {"move_d", 5, "33+max(0,w-tw-66)*(1-abs(mod(t/5,2)-1))", "33+max(0,h-th-66)*(1-abs(mod(t/5,2)-1))"},
        {"move_h", 0, "33+max(0,w-tw-66)*(1-abs(mod(t/5,2)-1))", "(h-th-33)"},
        {"move_h", 0.2, "33+max(0,w-tw-66)*(1-abs(mod(t/0.5,2)-1))", "(h-th-33)"},
        {"move_h", 2.5, "33+max(0,w-tw-66)*(1-abs(mod(t/2.5,2)-1))", "(h-th-33)"},
        {"move_h", -3, "33+max(0,w-tw-66)*(1-abs(mod(t/0.5,2)-1))", "(h-th-33)"},
        {"move_h", NAN, "33+max(0,w-tw-66)*(1-abs(mod(t/5,2)-1))", "(h-th-33)"},
        {"random", 0, "33+max(0,w-tw-66)*mod(abs(sin(floor(t/5)*12.9898+1.7)*43758.5453),1)",
         "33+max(0,h-th-66)*mod(abs(sin(floor(t/5)*78.233+4.1)*24634.6345),1)"},
        {"fixed", 5, "33", "(h-th-33)"},
        {"spin", 5, "33", "(h-th-33)"},
    };
    for (const auto& c : cases) {
        auto st = fixed48();
        st.box = true;
        st.motion = c.motion;
        st.interval = c.interval;
        // The position matters only for an axis that stays still. For move_v that is x, which is
        // 33 in the left column whichever row is chosen.
        st.position = c.motion == std::string("move_v") ? "tl" : "bl";
        const auto dt = build(st).filters.at(0);
        EXPECT_EQ(dt["x"], c.x) << c.motion << " " << c.interval;
        EXPECT_EQ(dt["y"], c.y) << c.motion << " " << c.interval;
    }
}

// A clock change needs its own drawtext, because each text file holds a single fixed offset from
// frame time to clock time. The enable conditions of neighbouring segments meet at the same value,
// one with lt and the next with gte, so a frame at the cut shows exactly one of them.
TEST_F(VideoFilters, OneDrawtextPerOffsetSegment) {
    dwtest::TempDir dir;
    const auto st = fixed48();
    // UTC: one segment, no enable.
    auto chain = dw::build_vf(dwtest::plain_source(1920, 1080), dwtest::start_at("2026-03-08T01:30:00", "UTC"), st,
                              0.023, dir.path(), 0, "");
    auto filters = parse_chain(chain);
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0]["textfile"], "stamp0.txt");
    EXPECT_EQ(filters[0]["enable"], "<absent>");

    // New York, 30 minutes before the spring change: the cut lies at elapsed 1800.
    chain = dw::build_vf(dwtest::plain_source(1920, 1080, 3600),
                         dwtest::start_at("2026-03-08T01:30:00", "America/New_York"), st, 0.023, dir.path(), 0, "");
    // The raw chain still has the comma inside lt escaped, while the one between the two filters
    // is bare. Frame time becomes elapsed time by subtracting the origin 0.023 and adding EPS.
    EXPECT_NE(chain.find(R"(:enable=lt(t-(0.023)+0.0001\,1800),drawtext=)"), std::string::npos) << chain;
    EXPECT_TRUE(chain.ends_with(R"(:enable=gte(t-(0.023)+0.0001\,1800))")) << chain;
    filters = parse_chain(chain);
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[1]["textfile"], "stamp1.txt");
    // The offset is the local clock at the start read as if it were UTC, 1772933400, minus the
    // origin 0.023 plus 0.0001. gmtime then prints New York time without knowing the zone.
    EXPECT_EQ(dwtest::read_all(dir / "stamp0.txt"), R"(%{pts:gmtime:1772933399.9771:%-I\:%M\:%S %p})"
                                                    "\n"
                                                    R"(%{pts:gmtime:1772933399.9771:%b %-d, %Y})");
    // The same number plus 3600, the hour gained in spring.
    EXPECT_EQ(dwtest::read_all(dir / "stamp1.txt"), R"(%{pts:gmtime:1772936999.9771:%-I\:%M\:%S %p})"
                                                    "\n"
                                                    R"(%{pts:gmtime:1772936999.9771:%b %-d, %Y})");

    // Spring and autumn inside one long source: three segments, the middle one bounded on
    // both sides, each with its own text file.
    dwtest::TempDir dir3;
    // 240 days from 7 March end on 2 November, a day after the autumn change, so both changes fall
    // inside the source.
    chain = dw::build_vf(dwtest::plain_source(1920, 1080, 240 * 86400.0),
                         dwtest::start_at("2026-03-07T12:00:00", "America/New_York"), st, 0, dir3.path(), 0, "");
    filters = parse_chain(chain);
    ASSERT_EQ(filters.size(), 3u);
    // The expected cuts come from offset_segments itself, so this part checks how they are carried
    // into the chain, not their values.
    const auto segs = dw::offset_segments(dwtest::start_at("2026-03-07T12:00:00", "America/New_York").start.timestamp(),
                                          240 * 86400.0 + 5, dw::Zone::iana("America/New_York"));
    ASSERT_EQ(segs.size(), 3u);
    // parse_chain has removed the escaping, so the expected conditions have plain commas.
    EXPECT_EQ(filters[0]["enable"], "lt(t-(0)+0.0001," + dw::_num(segs[0].elapsed_to) + ")");
    EXPECT_EQ(filters[1]["enable"], "gte(t-(0)+0.0001," + dw::_num(segs[1].elapsed_from) + ")*lt(t-(0)+0.0001," +
                                        dw::_num(segs[1].elapsed_to) + ")");
    EXPECT_EQ(filters[2]["enable"], "gte(t-(0)+0.0001," + dw::_num(segs[2].elapsed_from) + ")");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(filters[i]["textfile"], "stamp" + std::to_string(i) + ".txt");
        EXPECT_FALSE(dwtest::read_all(dir3 / ("stamp" + std::to_string(i) + ".txt")).empty());
    }
    // A negative time origin keeps its sign inside the parentheses.
    chain = dw::build_vf(dwtest::plain_source(1920, 1080, 3600),
                         dwtest::start_at("2026-03-08T01:30:00", "America/New_York"), st, -0.5, dir.path(), 0, "");
    EXPECT_EQ(parse_chain(chain)[0]["enable"], "lt(t-(-0.5)+0.0001,1800)");
}

// Compares filter names for the order of the chain, and the raw ends where the exact text matters.
TEST_F(VideoFilters, ChainFrontAndEnd) {
    dw::FILTERS.set({"drawtext", "zscale", "tonemap"});
    const auto st = fixed48();
    auto names = [](const Built& b) {
        std::vector<std::string> out;
        for (const auto& f : b.filters) out.push_back(f.name);
        return out;
    };
    using V = std::vector<std::string>;
    // An odd encode size is padded to even before the encoder's format.
    auto b = build(st, dwtest::plain_source(1441, 1080));
    // 1441 is odd, so pad raises it to ceil(1441 / 2) x 2 = 1442; 4:2:0 encoding needs even sizes.
    EXPECT_EQ(names(b), (V{"drawtext", "pad", "format"}));
    EXPECT_TRUE(b.chain.ends_with(",pad=ceil(iw/2)*2:ceil(ih/2)*2,format=yuv420p")) << b.chain;
    // The preview of the same source only scales; its comma is escaped once.
    b = build(st, dwtest::plain_source(1441, 1080), 0, 1600);
    // The preview leaves out both pad and format, although build still passes yuv420p. min keeps
    // small pictures from being enlarged, and a height of -2 keeps the proportions with an even
    // result.
    EXPECT_EQ(names(b), (V{"drawtext", "scale"}));
    EXPECT_TRUE(b.chain.ends_with(R"(,scale=w=min(1600\,iw):h=-2)")) << b.chain;
    // No pixel format asked for and an even size: the last drawtext ends the chain.
    b = build(st, dwtest::plain_source(1920, 1080), 0, 0, "");
    EXPECT_EQ(names(b), (V{"drawtext"}));
    // Interlaced HDR: yadif, the six colour filters, then the stamp.
    auto info = dwtest::plain_source(1920, 1080);
    info.field_order = "bb";
    info.pix_fmt = "yuv420p10le";
    info.bit_depth = 10;
    info.color_transfer = "smpte2084";
    b = build(st, info, 0, 0, "nv12");
    EXPECT_EQ(names(b),
              (V{"yadif", "setparams", "zscale", "format", "tonemap", "zscale", "format", "drawtext", "format"}));
    EXPECT_TRUE(b.chain.starts_with("yadif=mode=send_frame:parity=bff:deint=all,setparams=")) << b.chain;
    EXPECT_TRUE(b.chain.ends_with(",format=nv12")) << b.chain;
    // A 10-bit SDR source is only converted.
    info.color_transfer = "bt709";
    info.field_order = "progressive";
    // info keeps its 10-bit format from above. The first format is the conversion to 8 bits, the
    // last the one asked for by the encoder.
    EXPECT_EQ(names(build(st, info)), (V{"format", "drawtext", "format"}));
}

// The choice is checked before anything is written, so a refused call leaves the folder empty.
TEST_F(VideoFilters, NothingToStampWritesNothing) {
    dwtest::TempDir dir;
    dw::StampSettings st;
    st.date_fmt = "none";
    st.time_fmt = "none";
    try {
        dw::build_vf(dwtest::plain_source(1920, 1080), dwtest::start_at("2026-03-08T01:30:00", "UTC"), st, 0,
                     dir.path());
        // FAIL returns from the test rather than throwing, so the handler below sees only what
        // build_vf throws.
        FAIL() << "no error";
    } catch (const dw::ValueError& e) {
        EXPECT_STREQ(e.what(), "Nothing to stamp: choose a date, a time or both.");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(VideoFilters, MissingFontWritesNothing) {
    dwtest::TempDir fonts;
    dwtest::TempDir dir;
    // The variable replaces the system folders, so an empty one makes the font search fail even
    // where fonts are installed. The default settings do have something to stamp, so the call gets
    // as far as the font.
    dwtest::EnvGuard env{{"DATEWEAVE_FONT_DIRS", fonts.path()}};
    try {
        dw::build_vf(dwtest::plain_source(1920, 1080), dwtest::start_at("2026-03-08T01:30:00", "UTC"), {}, 0,
                     dir.path());
        FAIL() << "no error";
    } catch (const dw::FileNotFound& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("No usable TrueType font found in ")) << e.what();
    }
    env.restore();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(VideoFilters, TextFilesAreReplacedVerbatim) {
    dwtest::TempDir dir;
    {
        // Longer than the new text, so a write that did not cut the old file would leave x
        // characters behind. The inner block closes the stream before build_vf opens the same
        // file.
        std::ofstream old(dir / "stamp0.txt", std::ios::binary);
        old << std::string(5000, 'x');
    }
    dw::StampSettings st;
    st.date_fmt = "ymd_dash";
    st.time_fmt = "hms24";
    dw::build_vf(dwtest::plain_source(1920, 1080), dwtest::start_at("2026-12-28T12:58:58", "UTC"), st, 0, dir.path());
    // Line feed between the lines, none at the end, no byte-order mark, nothing left over.
    EXPECT_EQ(dwtest::read_all(dir / "stamp0.txt"), R"(%{pts:gmtime:1798462738.0001:%H\:%M\:%S})"
                                                    "\n"
                                                    R"(%{pts:gmtime:1798462738.0001:%Y-%m-%d})");
    // A folder that is not there: the operating system's error.
    EXPECT_THROW(dw::build_vf(dwtest::plain_source(1920, 1080), dwtest::start_at("2026-12-28T12:58:58", "UTC"), st, 0,
                              dir / "missing"),
                 dw::OSError);
}

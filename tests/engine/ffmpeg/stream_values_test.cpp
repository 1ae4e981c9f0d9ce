/*
 * Checks the helpers that turn what ffprobe reports into values and sentences: lenient numbers,
 * rates, bit depth, stream descriptions, error texts and the frame rate written as a fraction.
 * Most tests are tables of inputs with exact results, so a changed rule shows up as a failing row.
 * The frame-rate rule is also compared with a Python version on thousands of doubles and tried
 * through the command-line driver. Those two tests start other programs through run, and so need
 * python3 and the program at DW_CLI_PATH.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/stamp_engine.h"

namespace {

using dw::Json;

// Serves only as an input: NaN is not equal to itself, so EXPECT_EQ against it would always fail.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Runs a shell command and returns its standard output; `rc` gets the exit status.
std::string run(const std::string& command, int& rc) {
    std::string out;
    // The command goes through the shell, so callers quote paths and blanks themselves. Standard
    // error is not captured.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        // Any value but 0 will do, since the callers only check for 0.
        rc = -1;
        return out;
    }
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    // Waits for the child and returns its wait status, not the bare exit code: on Linux exit 1
    // arrives as 256.
    rc = ::pclose(pipe);
    return out;
}

// ---- _f ------------------------------------------------------------------------

TEST(StreamValues, NumberFromAnyJsonValue) {
    struct Case {
        Json v;
        double expected;
    };
    // The default 99 cannot be mistaken for a real 0. Blanks around a number are fine, but
    // trailing text, hexadecimal, a decimal comma and booleans give the default. "nan" does too,
    // while infinities pass through. The last row is 2^63, one more than a signed 64-bit integer
    // holds, so it must be read as unsigned.
    const std::vector<Case> cases{
        {"12.5", 12.5},
        {" 3 ", 3.0},
        {7, 7.0},
        {-2.25, -2.25},
        {"1e3", 1000.0},
        {"-0.5", -0.5},
        {"N/A", 99.0},
        {"", 99.0},
        {nullptr, 99.0},
        {"nan", 99.0},
        {"NaN", 99.0},
        {Json::array({1}), 99.0},
        {Json::object(), 99.0},
        {"0x10", 99.0},
        {"12abc", 99.0},
        {"1,5", 99.0},
        {true, 99.0},
        {"INF", Inf},
        {"-Infinity", -Inf},
        {std::uint64_t{1} << 63, 9223372036854775808.0},
    };
    for (const auto& c : cases) EXPECT_EQ(dw::_f(c.v, 99.0), c.expected) << c.v.dump();
    // Without a second argument the default is 0.
    EXPECT_EQ(dw::_f(Json("N/A")), 0.0);
}

// With nullopt as the default, a caller can tell a missing value from "0", which the plain default
// of 0 would hide.
TEST(StreamValues, NumberWithoutDefaultTellsMissingFromZero) {
    EXPECT_EQ(dw::_f(Json("N/A"), std::nullopt), std::nullopt);
    EXPECT_EQ(dw::_f(Json(), std::nullopt), std::nullopt);
    EXPECT_EQ(dw::_f(Json("nan"), std::nullopt), std::nullopt);
    EXPECT_EQ(dw::_f(Json("0"), std::nullopt), std::optional<double>(0.0));
    EXPECT_EQ(dw::_f(Json("0.033"), std::nullopt), std::optional<double>(0.033));
}

// ---- _rate ---------------------------------------------------------------------

TEST(StreamValues, RateText) {
    // Whatever cannot be used becomes 0: a zero denominator, also written -0, a missing part, a
    // third part, or a result that is not finite. Here "inf" gives 0, although _f lets it through.
    // Both parts may be decimals with blanks around them, so "2.5/0.5" is 5.
    const std::vector<std::pair<std::string, double>> cases{
        {"30000/1001", 29.97002997002997},
        {"25/1", 25.0},
        {"0/0", 0.0},
        {"25/0", 0.0},
        {"N/A", 0.0},
        {"1/2/3", 0.0},
        {"29.97", 29.97},
        {"", 0.0},
        {"abc", 0.0},
        {" 24 / 1 ", 24.0},
        {"2.5/0.5", 5.0},
        {"/25", 0.0},
        {"25/", 0.0},
        {"nan", 0.0},
        {"inf/inf", 0.0},
        {"inf", 0.0},
        {"1/-0", 0.0},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(dw::_rate(text), expected) << "'" << text << "'";
}

// ---- _bits ---------------------------------------------------------------------

TEST(StreamValues, BitDepth) {
    struct Case {
        std::string pix_fmt;
        Json raw;
        int expected;
    };
    // A reported depth wins over the pixel format if it is finite and above zero, and its decimals
    // are dropped: "12.9" gives 12. With "0", "N/A" or "inf" the name decides. There the digits
    // count only between a p and a closing le or be, so yuv420p10le gives 10, but yuv420p10 and
    // yuv420p10lex fall back to 8.
    const std::vector<Case> cases{
        {"yuv420p10le", Json(), 10}, {"yuv422p12be", Json(), 12}, {"gbrp16le", Json(), 16},
        {"yuv420p", Json(), 8},      {"p010le", Json(), 8},       {"yuv420p10le", "8", 8},
        {"yuv420p10le", "0", 10},    {"yuv420p10le", "N/A", 10},  {"", Json(), 8},
        {"yuv420p10", Json(), 8},    {"yuv420p10lex", Json(), 8}, {"yuv420p10le", "12.9", 12},
        {"yuv420p10le", 12, 12},     {"yuv420p10le", "inf", 10},  {"p10le", Json(), 10},
    };
    for (const auto& c : cases) EXPECT_EQ(dw::_bits(c.pix_fmt, c.raw), c.expected) << c.pix_fmt << " " << c.raw.dump();
}

// ---- _describe_stream ----------------------------------------------------------

TEST(StreamValues, DescribeStream) {
    // The brackets hold the codec name, or else the codec tag, then the picture size, then the
    // handler name in quotes. A tag of four [0] counts as no tag. The size appears for video only
    // and not when it is 0, so the audio row with a width and height shows none. Missing parts
    // become "?" or "unknown", and an empty or null handler name is left out.
    const std::vector<std::pair<const char*, const char*>> cases{
        {R"({"index":1,"codec_type":"audio","codec_name":"aac"})", "#1 audio (aac)"},
        {R"({"index":0,"codec_type":"video","codec_name":"mjpeg","width":320,"height":240})",
         "#0 video (mjpeg 320x240)"},
        {R"({"index":2,"codec_type":"data","codec_tag_string":"tmcd","tags":{"handler_name":"Timecode"}})",
         "#2 data (tmcd, 'Timecode')"},
        {R"({"index":3,"codec_type":"data","codec_tag_string":"[0][0][0][0]"})", "#3 data (unknown)"},
        {R"({"index":4,"codec_type":"data","codec_name":"","codec_tag_string":""})", "#4 data (unknown)"},
        {R"({"index":0,"codec_type":"video","codec_name":"h264","width":0,"height":0})", "#0 video (h264)"},
        {R"({"index":5,"codec_name":"bin_data"})", "#5 ? (bin_data)"},
        {R"({"index":6,"codec_type":"audio","codec_name":"pcm_s16le","width":320,"height":240})",
         "#6 audio (pcm_s16le)"},
        {R"({"index":7,"codec_type":"subtitle","codec_name":"mov_text","tags":{"handler_name":null}})",
         "#7 subtitle (mov_text)"},
        {R"({"index":8,"codec_type":"data","codec_name":"none","tags":{"handler_name":""}})", "#8 data (none)"},
        {R"({"index":9,"codec_type":"video","codec_name":"hevc","width":1920,"height":1080,
             "tags":{"handler_name":"VideoHandler"}})",
         "#9 video (hevc 1920x1080, 'VideoHandler')"},
        {R"({"codec_type":"data"})", "#? data (unknown)"},
    };
    for (const auto& [json, expected] : cases) EXPECT_EQ(dw::_describe_stream(Json::parse(json)), expected) << json;
}

// ---- _explain_probe_error -------------------------------------------------------

TEST(StreamValues, ExplainProbeError) {
    const std::string moov =
        "This MP4/MOV was never finished - the recording was interrupted (battery, crash, card removed), so "
        "its index (the 'moov atom') is missing. It can't be read as it is: it needs a repair tool that "
        "rebuilds the index from a good file made by the same camera.";
    // The phrase is found anywhere in the text and in any case, and the explanation then replaces
    // the tool's whole message.
    EXPECT_EQ(dw::_explain_probe_error("[mov,mp4 @ 0x55] moov atom not found\nclip.mp4: Invalid data"), moov);
    EXPECT_EQ(dw::_explain_probe_error("MOOV Atom Not Found"), moov);

    const std::string heading = "Can't read this file as a video:\n";
    // An empty message still gives the heading, so the user never sees a blank error.
    EXPECT_EQ(dw::_explain_probe_error(""), heading);
    EXPECT_EQ(dw::_explain_probe_error("  \n clip.xyz: Invalid data found \n"),
              heading + "clip.xyz: Invalid data found");

    std::string long_error(1000, 'x');
    // Puts a changing letter at every tenth place (a, k, u, e and so on), so a cut that starts at
    // the wrong place is noticed. The leading tab is trimmed before the 400 characters are
    // counted.
    for (std::size_t i = 0; i < long_error.size(); i += 10) long_error[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(dw::_explain_probe_error("\t" + long_error + "  "), heading + long_error.substr(0, 400));

    // Characters, not bytes, are counted, and a character is never cut in half.
    std::string accented;
    // Each é takes two bytes, so the 450 characters are 900 bytes and the 400 that are kept are
    // 800.
    for (int i = 0; i < 450; ++i) accented += "\xC3\xA9";  // é
    EXPECT_EQ(dw::_explain_probe_error(accented), heading + accented.substr(0, 800));
}

// ---- fps_text --------------------------------------------------------------------

TEST(FpsText, WorkedValues) {
    // 29.97 times 1.001 is 29.99997, within 0.003 of 30, and so becomes 30000/1001. 23.98 gives
    // 24.00398, which is too far off, and stays 1199/50. 0.999 is itself within 0.003 of a whole
    // number and stays 999/1000. The range 1/2 to 1000 is checked after rounding to a denominator
    // of at most 1001, so 0.49999 passes as 1/2.
    const std::vector<std::pair<double, const char*>> numbers{
        {25, "25/1"},
        {29.97, "30000/1001"},
        {23.976, "24000/1001"},
        {59.94, "60000/1001"},
        {119.88, "120000/1001"},
        {24.975, "25000/1001"},
        {12.5, "25/2"},
        {7.5, "15/2"},
        {23.98, "1199/50"},
        {29.96, "749/25"},
        {0.999, "999/1000"},
        {3.14159, "355/113"},
        {0.5, "1/2"},
        {1000, "1000/1"},
        {0.4, ""},
        {1000.5, ""},
        {1001, ""},
        {NaN, ""},
        {0.49999, "1/2"},
        {0, ""},
        {-29.97, ""},
        {Inf, ""},
        {-Inf, ""},
        {1e300, ""},
        {5e-324, ""},
        {30, "30/1"},
        {1.0 / 3.0, ""},
        {2.0 / 3.0, "2/3"},
    };
    for (const auto& [v, expected] : numbers) EXPECT_EQ(dw::fps_text(v), expected) << v;

    // A fraction is reduced but never moved to an NTSC rate: "2997/100" stays as it is, while the
    // decimal "29.97" becomes 30000/1001. Its parts must be whole numbers without blanks beside
    // the slash; a plus sign and leading zeros are accepted. Parts up to 2^64 - 1 are read, and
    // that number over itself reduces to 1/1. The limits of 1/2 and 1000 hold here too.
    const std::vector<std::pair<const char*, const char*>> texts{
        {"29.97", "30000/1001"},
        {"30000/1001", "30000/1001"},
        {" 60000/2002 ", "30000/1001"},
        {"2997/100", "2997/100"},
        {"0/0", ""},
        {"abc", ""},
        {"", ""},
        {"25/0", ""},
        {"+50/2", "25/1"},
        {"-25/1", ""},
        {"25/-1", ""},
        {"1/2", "1/2"},
        {"1/3", ""},
        {"1000/1", "1000/1"},
        {"1001/1", ""},
        {"2.5/1", ""},
        {"25 / 1", ""},
        {"25/1/1", ""},
        {"1e3", "1000/1"},
        {" 25 ", "25/1"},
        {"nan", ""},
        {"00025/001", "25/1"},
        {"18446744073709551615/18446744073709551615", "1/1"},
        {"99999999999999999999/1", ""},
        {"/", ""},
        {"0x19/1", ""},
    };
    for (const auto& [text, expected] : texts) EXPECT_EQ(dw::fps_text(std::string_view(text)), expected) << text;
}

// Compares fps_text on thousands of doubles with the rule written in Python over
// `fractions`, which works on the exact binary value of each double.
TEST(FpsText, MatchesExactFractionOracle) {
    std::vector<double> values;
    // The fixed seed gives the same values on each run with the same standard library, so a
    // failure can be repeated.
    std::mt19937_64 rng(20240531);
    // Reaches a little past 1/2 and 1000, so that refused rates are drawn as well.
    std::uniform_real_distribution<double> wide(0.4, 1001.0);
    for (int i = 0; i < 3000; ++i) values.push_back(wide(rng));
    // Rates as people type them: two or three decimals.
    for (int i = 0; i < 1000; ++i) values.push_back(std::nearbyint(wide(rng) * 100.0) / 100.0);
    for (int i = 0; i < 1000; ++i) values.push_back(std::nearbyint(wide(rng) * 1000.0) / 1000.0);
    // NTSC neighbourhoods and the 0.003 limits around them and around whole rates.
    for (int k = 1; k <= 1002; k += (k < 130 ? 1 : 7)) {
        // Offsets just inside, on and just outside the 0.003 limit. On the limit itself the
        // rounding of the doubles decides, and both sides must round alike.
        for (double d : {0.0, 1e-9, -1e-9, 0.0029999, -0.0029999, 0.003, -0.003, 0.0030001, -0.0030001}) {
            // Places the value times 1.001 at distance d from k, the next line places the value at
            // d from the exact NTSC rate, and the third at d from the whole rate. Together they
            // reach both conditions of the rule.
            values.push_back((k + d) / 1.001);
            values.push_back(k * 1000.0 / 1001.0 + d);
            values.push_back(k + d);
        }
    }
    // Fractions near the denominator bound, where the semiconvergent and ties matter.
    std::uniform_int_distribution<int> den(1, 3000);
    for (int i = 0; i < 1500; ++i) {
        // Denominators up to 3000 go well past the bound of 1001, so many of these fractions have
        // to be approximated.
        const int q = den(rng);
        const int p = std::uniform_int_distribution<int>(q / 2, q * 1000)(rng);
        values.push_back(static_cast<double>(p) / q);
    }
    // An odd number over 1024 or 2048 cannot be reduced and is exact in binary, so its denominator
    // is always above the bound and the nearest allowed fraction must be found.
    for (int k = 401; k < 4000; k += 2) values.push_back(k / 1024.0);
    for (int k = 801; k < 2400; k += 2) values.push_back(k / 2048.0);
    // Edge values: both zeros, the surroundings of 1/2 and 1000, negative rates, the smallest
    // positive double, and numbers so large that doubles there are whole or half steps apart.
    for (double v : {0.0,
                     -0.0,
                     0.25,
                     0.2499999,
                     0.4995,
                     0.4997,
                     0.49975,
                     0.5,
                     1000.0,
                     1000.0004,
                     1000.0005,
                     1000.000999,
                     1000.5,
                     1000.9995,
                     2000.0,
                     2000.5,
                     1e-300,
                     1e300,
                     -1.0,
                     -29.97,
                     5e-324,
                     9007199254740993.0,
                     4503599627370497.5,
                     0.00299})
        values.push_back(v);

    const std::string dir = dw::make_work_dir("dw_fps_oracle_");
    const std::string input = dir + "/values.txt";
    const std::string script = dir + "/oracle.py";
    {
        // The inner block closes both files before Python opens them; otherwise their last part
        // could still sit in a buffer. The comparison also relies on shortest_text writing a
        // number that reads back as the same double.
        std::ofstream out(input);
        for (double v : values) out << dw::shortest_text(v) << "\n";
        std::ofstream py(script);
        // Fraction(v) is the exact binary value and limit_denominator(1001) the closest fraction
        // within the bound. The product with 1.001 is an ordinary double, so the engine has to
        // round it in the same way.
        py << R"PY(import math, sys
from fractions import Fraction

def fps_text(v):
    if math.isnan(v) or math.isinf(v):
        return ""
    n = v * 1.001
    if abs(n - round(n)) < 0.003 and abs(v - round(v)) > 0.003:
        f = Fraction(round(n) * 1000, 1001)
    else:
        f = Fraction(v).limit_denominator(1001)
    if f < Fraction(1, 2) or f > 1000:
        return ""
    return "%d/%d" % (f.numerator, f.denominator)

with open(sys.argv[1]) as values:
    for line in values:
        print(fps_text(float(line)))
)PY";
    }
    int rc = 0;
    const std::string output = run("python3 '" + script + "' '" + input + "'", rc);
    // Removed before the first assertion, because a failing ASSERT leaves the test at once and the
    // folder would stay behind.
    dw::remove_tree(dir);
    ASSERT_EQ(rc, 0) << "python3 with fractions is needed for this test";

    std::istringstream lines(output);
    std::string expected;
    // i lives outside the loop so that it can be checked afterwards: if Python printed too few
    // lines, it stops short of values.size(). An empty line is a valid answer, meaning a refused
    // rate.
    std::size_t i = 0, nonempty = 0;
    for (; i < values.size() && std::getline(lines, expected); ++i) {
        ASSERT_EQ(dw::fps_text(values[i]), expected) << "value " << dw::shortest_text(values[i]);
        nonempty += !expected.empty();
    }
    EXPECT_EQ(i, values.size());
    EXPECT_GT(nonempty, values.size() / 2);  // the comparison is not just "" == ""
}

TEST(FpsText, DriverReadsNumbersAndTexts) {
    // The inner quotes are for the shell, which then passes the number with its blanks as one
    // argument. An unusable rate is no failure of the driver: it exits with 0 and prints an empty
    // text.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"29.97", R"({"fps_text":"30000/1001"})"},
        {"' 60000/2002 '", R"({"fps_text":"30000/1001"})"},
        {"2997/100", R"({"fps_text":"2997/100"})"},
        {"abc", R"({"fps_text":""})"},
    };
    for (const auto& [arg, expected] : cases) {
        int rc = 0;
        const std::string out = run(std::string(DW_CLI_PATH) + " fps-text " + arg, rc);
        EXPECT_EQ(rc, 0) << arg;
        EXPECT_EQ(out, expected + "\n") << arg;
    }
}

}  // namespace

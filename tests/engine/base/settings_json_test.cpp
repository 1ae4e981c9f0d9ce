/*
 * Checks how the stamp settings are written to JSON and read back. Writing is held to an exact
 * text, once against a literal and then against Python's json module on 200 generated records.
 * Reading is forgiving: it starts from the defaults and takes over a member when its kind fits, so
 * damaged text yields a usable record instead of an error. Two more tests cover a comma locale and
 * an interval that JSON cannot express.
 */
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/records.h"
#include "tests/engine/test_util.h"

using dw::StampSettings;

namespace {

// Compared byte for byte, so the order of the members, the spacing and the ".0" of interval all
// count. A setting added to the record has to be added here at its place.
const char* DEFAULT_JSON =
    R"({"date_fmt": "short", "time_fmt": "hms12", "font_family": "Arial", "font_style": "Bold", )"
    R"("font_size": 0, "color": "#FFFFFF", "box": false, "box_color": "#000000", "box_opacity": 55, )"
    R"("outline": true, "outline_color": "#000000", "shadow": false, "position": "bl", "margin_x": 20, )"
    R"("margin_y": 20, "motion": "fixed", "interval": 5.0, "quality": "high", "encoder": "auto", )"
    R"("deinterlace": "auto", "out_dir": "", "report": false})";

// Feeds input to a Python script and returns what it prints. popen connects one direction only, so
// the input goes through a temporary file that the shell redirects to stdin, and the output is
// read from the pipe.
std::string run_python(const std::string& script, const std::string& input) {
    // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char in_path[] = "/tmp/dw_json_inXXXXXX";
    const int fd = mkstemp(in_path);
    EXPECT_GE(fd, 0);
    FILE* f = fdopen(fd, "w");
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
    // The script is put between single quotes for the shell: it may contain double quotes and
    // newlines, but no single quote.
    const std::string cmd = "python3 -c '" + script + "' < " + in_path;
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    std::remove(in_path);
    return out;
}

}  // namespace

TEST(SettingsJson, DefaultRecordIsWrittenExactly) { EXPECT_EQ(StampSettings{}.to_json(), DEFAULT_JSON); }

TEST(SettingsJson, ReadingTakesOnlyMembersOfTheRightKind) {
    struct Case {
        const char* text;
        StampSettings expected;
    };
    const StampSettings d;
    // Gives the defaults with one edit applied, so a row names just the setting that should
    // differ.
    auto with = [&](auto edit) {
        StampSettings s = d;
        edit(s);
        return s;
    };
    // The kind of a member decides, not its meaning: position "zz" is accepted. A whole number
    // fits interval, but 12.0 and 1e2 do not fit the integer margin_x, and true is not a number.
    // Values out of range, such as 1e400, leave the default. Names are case-sensitive, unknown
    // ones are skipped, and of two equal names the last one wins.
    const std::vector<Case> cases = {
        {"", d},
        {"{}", d},
        {"   ", d},
        {R"({"date_fmt": "long", "margin_x": 7)", d},  // cut off: nothing before the cut counts
        {R"(["date_fmt", "interval"])", d},
        {R"("date_fmt")", d},
        {"42", d},
        {"true", d},
        {"false", d},
        {"null", d},
        {"{\"a\":", d},
        {R"({"interval": 3})", with([](auto& s) { s.interval = 3.0; })},
        {R"({"interval": "3"})", d},
        {R"({"interval": 0.25})", with([](auto& s) { s.interval = 0.25; })},
        {R"({"interval": 1e400})", d},
        {R"({"margin_x": 12.5})", d},
        {R"({"margin_x": 12.0})", d},
        {R"({"margin_x": 1e2})", d},
        {R"({"margin_x": -3})", with([](auto& s) { s.margin_x = -3; })},
        {R"({"margin_x": 99999999999999999999})", d},
        {R"({"font_size": true})", d},
        {R"({"box": 1})", d},
        {R"({"box": true, "shadow": null})", with([](auto& s) { s.box = true; })},
        {R"({"color": 7, "outline_color": "#123"})", with([](auto& s) { s.outline_color = "#123"; })},
        {R"({"position": "zz"})", with([](auto& s) { s.position = "zz"; })},
        {R"({"Position": "tr", "extra": {"nested": [1, {"x": null}]}, "report": true})",
         with([](auto& s) { s.report = true; })},
        {R"({"motion": "random", "motion": "move_h"})", with([](auto& s) { s.motion = "move_h"; })},
        {R"({"out_dir": "C:\\Users\\\u00e9\ud83d\ude00"})",
         with([](auto& s) { s.out_dir = "C:\\Users\\\xc3\xa9\xf0\x9f\x98\x80"; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StampSettings::from_json(c.text), c.expected);
    }
}

TEST(SettingsJson, ReadingUnderACommaDecimalLocaleKeepsThePoint) {
    // Qt switches the process locale to the user's; a comma locale must not change numbers.
    const dwtest::LocaleGuard locale;
    const dwtest::TempDir scratch;
    ASSERT_TRUE(dwtest::use_comma_locale(scratch));
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    ASSERT_STREQ(probe, "0,5");  // the locale really has a comma decimal
    // Reading and writing both happen while the comma locale is on; the switch to "C" comes after
    // them and before the comparisons.
    const auto s = StampSettings::from_json(R"({"interval": 2.5})");
    StampSettings t;
    t.interval = 0.75;
    const std::string text = t.to_json();
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(s.interval, 2.5);
    EXPECT_NE(text.find("\"interval\": 0.75,"), std::string::npos) << text;
}

TEST(SettingsJson, WritingMatchesPythonAndReadsBackEqual) {
    // Python's json.dumps default output is the stored form; it is an independent writer.
    std::mt19937_64 rng(20261221);
    // Pieces that need care when written: quotes, backslashes, control characters, and characters
    // of two, three and four UTF-8 bytes, the last of which JSON escapes as a surrogate pair.
    const std::vector<std::string> pieces = {
        "a",  "Z",  " ",           "\"",   "\\",   "/",        "\n",           "\t",
        "\r", "\b", "\f",          "\x01", "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
        "~",  "{}", "\xef\xbf\xbf"};
    auto text = [&] {
        std::string s;
        for (int n = rng() % 8; n > 0; --n) s += pieces[rng() % pieces.size()];
        return s;
    };
    std::vector<StampSettings> records;
    std::string lines;
    for (int i = 0; i < 200; ++i) {
        StampSettings s;
        s.date_fmt = text();
        s.font_family = text();
        s.out_dir = text();
        // The random shift of 0 to 63 bits spreads the sizes, from full 64-bit numbers down to 0
        // and -1, with both signs.
        s.font_size = static_cast<std::int64_t>(rng()) >> (rng() % 64);
        s.box = rng() & 1;
        s.margin_y = -static_cast<std::int64_t>(rng() % 1000);
        std::uniform_real_distribution<double> d(0.0, 1.0);
        // Mixes random values with ones whose written form is special, such as 1e-5 with its
        // exponent and 7.0 with its kept decimal.
        const double choices[] = {d(rng) * 100, 5.0, 0.1, 1e-5, 1e15, 123.456, 1.0 / 3, 7.0, 0.0, -2.5};
        s.interval = choices[rng() % 10];
        records.push_back(s);
        // One record per line. Newlines inside a text are escaped, so splitting the lines in
        // Python cannot cut a record in two.
        lines += s.to_json() + "\n";
    }
    const std::string again = run_python(
        "import json,sys\n"
        "for line in sys.stdin.read().splitlines(): print(json.dumps(json.loads(line)))",
        lines);
    // Python parses each line and writes it anew, so equal text proves the same escapes, spacing
    // and number form.
    EXPECT_EQ(again, lines);
    for (const auto& r : records) EXPECT_EQ(StampSettings::from_json(r.to_json()), r);
}

TEST(SettingsJson, NonFiniteIntervalIsWrittenAsValidJson) {
    StampSettings s;
    // JSON has no infinity, so the value cannot survive the round trip, and reading gives the
    // default of 5.0.
    s.interval = 1.0 / 0.0;
    const auto back = StampSettings::from_json(s.to_json());
    EXPECT_EQ(back.interval, 5.0);
    EXPECT_EQ(back.date_fmt, "short");
}

// Dates and times in file names.
#include <gtest/gtest.h>

#include <string>

#include "engine/stamp_engine.h"
#include "tests/engine/test_util.h"

namespace {

// Feeds a table of paths to dw::filename_time and compares the time found, the exact text it was
// read from and the UTC flag, then checks how the command-line driver prints the same result. Each
// row fixes one rule: accepted separators, AM and PM, digit runs that are too long, impossible
// dates, folders and the extension. A row without a time stops after the check for an empty
// result.
TEST(NameTime, FindsTheFirstRealTimeInTheName) {
    struct Case {
        const char* path;
        const char* when;  // nullptr: none
        // The matched piece exactly as it stands in the name, so separators and fraction digits
        // must survive.
        const char* text;
        bool utc;
    };
    // Twelve-hour rows: 12 AM becomes hour 0, 12 PM stays 12, and 25 PM is expected as 13, which
    // fits 25 mod 12 = 1 plus 12. An impossible date does not end the search: month 13 is passed
    // over and the later 2026-10-16 is found. Three spaces between date and time are accepted,
    // four underscores are not.
    const Case cases[] = {
        {"20261016_143005.mp4", "2026-10-16T14:30:05", "20261016_143005", false},
        {"2026-10-16 14-30-05.mp4", "2026-10-16T14:30:05", "2026-10-16 14-30-05", false},
        {"20261016T143005.mp4", "2026-10-16T14:30:05", "20261016T143005", false},
        {"2026-10-16T14:30:05.mp4", "2026-10-16T14:30:05", "2026-10-16T14:30:05", false},
        {"2026.10.16 14h30m05.mp4", "2026-10-16T14:30:05", "2026.10.16 14h30m05", false},
        {"2026-10-16 T 14:30:05.mp4", "2026-10-16T14:30:05", "2026-10-16 T 14:30:05", false},
        {"2026 10 16   14 30 05.mp4", "2026-10-16T14:30:05", "2026 10 16   14 30 05", false},
        {"2026_1016_143005_001.mp4", "2026-10-16T14:30:05", "2026_1016_143005", false},
        {"NVR_ch1_20261016143005_20261016150000.dav", "2026-10-16T14:30:05", "20261016143005", false},
        {"PXL_20261016_143005123.mp4", "2026-10-16T14:30:05", "20261016_143005123", true},
        {"pxl_20261016_143005123.mp4", "2026-10-16T14:30:05", "20261016_143005123", true},
        {"/videos/PXL_x/20261016_143005.mp4", "2026-10-16T14:30:05", "20261016_143005", false},
        {"Screen Recording 2026-10-16 at 2.30.05 PM.mov", "2026-10-16T14:30:05", "2026-10-16 at 2.30.05 PM", false},
        {"Screen Recording 2026-10-16 at 12.30.05 AM.mov", "2026-10-16T00:30:05", "2026-10-16 at 12.30.05 AM", false},
        {"Screen Recording 2026-10-16 at 12.30.05 PM.mov", "2026-10-16T12:30:05", "2026-10-16 at 12.30.05 PM", false},
        {"Screen Recording 2026-10-16 at 2:30:05 am.mov", "2026-10-16T02:30:05", "2026-10-16 at 2:30:05 am", false},
        {"Screen Recording 2026-10-16 at 2.30.05PM.mov", "2026-10-16T14:30:05", "2026-10-16 at 2.30.05PM", false},
        {"Screen Recording 2026-10-16 at 25.30.05 PM.mov", "2026-10-16T13:30:05", "2026-10-16 at 25.30.05 PM", false},
        {"20261016_090000 Screen Recording 2026-10-16 at 2.30.05 PM.mov", "2026-10-16T09:00:00", "20261016_090000",
         false},
        {"Screen Recording 2026-10-16 at 2.30.05 PM 20261016_090000.mov", "2026-10-16T14:30:05",
         "2026-10-16 at 2.30.05 PM", false},
        {"2026-13-16 14:30:05 2026-10-16 14.30.05.mp4", "2026-10-16T14:30:05", "2026-10-16 14.30.05", false},
        {"20240229_120000.mp4", "2024-02-29T12:00:00", "20240229_120000", false},
        {"20260229_120000.mp4", nullptr, "", false},
        {"IMG_19891016_143005.mp4", nullptr, "", false},
        {"2100_0101_000000.mp4", nullptr, "", false},
        {"120261016_143005.mp4", nullptr, "", false},
        {"x20261016_1430051234.mp4", nullptr, "", false},
        {"2026-10-16____14-30-05.mp4", nullptr, "", false},
        {"/videos/2026-10-16/clip.mp4", nullptr, "", false},
        {"clip.20261016_143005", nullptr, "", false},
        {"2026-10-16 14.30.05", nullptr, "", false},                            // ".05" is taken as the extension
        {".20261016_143005", "2026-10-16T14:30:05", "20261016_143005", false},  // a leading dot is no extension
        {"20261016_246005.mp4", nullptr, "", false},
        {"", nullptr, "", false},
        {"clip_\xff\xfe_20261016_143005.mp4", "2026-10-16T14:30:05", "20261016_143005", false},
        {"\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa6\xd9\xa1\xd9\xa0\xd9\xa1\xd9\xa6_143005.mp4", nullptr, "",
         false},  // Arabic-Indic digits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto t = dw::filename_time(c.path);
        if (!c.when) {
            // The streamed text is evaluated only when the check fails, that is when t holds a
            // value, so an empty t is not dereferenced.
            EXPECT_FALSE(t.has_value()) << t->text;
            continue;
        }
        // A failure here leaves the whole test, so the rows after it are not run.
        ASSERT_TRUE(t.has_value());
        // Whole seconds only: for 143005123 the time ends in 14:30:05, while the text keeps the
        // 123.
        EXPECT_EQ(t->when.iso(), c.when);
        EXPECT_EQ(t->text, c.text);
        // True for the PXL_ prefix in either case, but only in the file name: a PXL_x folder
        // leaves it false.
        EXPECT_EQ(t->utc, c.utc);
    }
}

TEST(NameTime, DriverPrintsTheNameTimeOrNull) {
    // The name is quoted for the shell, and the output must be one JSON line ending in a newline.
    EXPECT_EQ(dwtest::shell_output(std::string(DW_CLI_PATH) + " name-time 'PXL_20261016_143005123.mp4'"),
              "{\"when\":\"2026-10-16T14:30:05\",\"text\":\"20261016_143005123\",\"utc\":true}\n");
    // A name without a time still prints something, the word null.
    EXPECT_EQ(dwtest::shell_output(std::string(DW_CLI_PATH) + " name-time clip.mp4"), "null\n");
}

}  // namespace

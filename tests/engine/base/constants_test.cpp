/*
 * Pins down the engine's constant tables: format patterns, the order of the keys, the extension
 * sets, and English time texts under a foreign locale. A deliberate change to a table has to be
 * made here too, as the expected values are written out by hand.
 */
#include <algorithm>
#include <clocale>
#include <ctime>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "engine/stamp_engine.h"
#include "tests/engine/test_util.h"

TEST(Constants, FormatsAreAdaptedForGlibc) {
    // glibc drops the leading zero with "-" where the source patterns have "#": "%-d" prints 5,
    // not 05. Patterns without "#" pass unchanged.
    EXPECT_EQ(dw::nz("%B %#d, %Y"), "%B %-d, %Y");
    EXPECT_EQ(dw::nz("%H:%M"), "%H:%M");
    EXPECT_EQ(dw::nz("%#I:%M:%S %p %#d"), "%-I:%M:%S %p %-d");
    EXPECT_EQ(*dw::format_for(dw::DATE_FMT, "long"), "%B %-d, %Y");
    EXPECT_EQ(*dw::format_for(dw::DATE_FMT, "short"), "%b %-d, %Y");
    EXPECT_EQ(*dw::format_for(dw::TIME_FMT, "hms12"), "%-I:%M:%S %p");
    EXPECT_EQ(*dw::format_for(dw::DATE_FMT, "none"), "");
    EXPECT_EQ(*dw::format_for(dw::TIME_FMT, "none"), "");
    // The elapsed entries are marker words with no "%" field, so strftime would only copy them.
    EXPECT_EQ(*dw::format_for(dw::TIME_FMT, "el_ms"), "ELAPSED_MS");
    EXPECT_EQ(*dw::format_for(dw::TIME_FMT, "el_hms"), "ELAPSED_HMS");
    // An unknown key gives null, while "none" is a known key with an empty pattern; the result
    // must be checked before it is dereferenced.
    EXPECT_EQ(dw::format_for(dw::TIME_FMT, "bogus"), nullptr);
    EXPECT_EQ(dw::DEFAULT_FONT, "Arial");
}

TEST(Constants, TablesKeepTheirOrder) {
    // Joins the keys into one text, so a single comparison catches a missing, added or moved
    // entry.
    auto keys = [](const auto& table) {
        std::string out;
        for (const auto& e : table) out += std::string(e.first) + ",";
        return out;
    };
    EXPECT_EQ(keys(dw::DATE_FMT), "long,short,mdy_slash,dmy_slash,ymd_slash,mdy_dash,dmy_dash,ymd_dash,none,");
    EXPECT_EQ(keys(dw::TIME_FMT), "hms12,hm12,hms24,hm24,el_ms,el_hms,none,");
    EXPECT_EQ(keys(dw::POSITIONS), "tl,tc,tr,ml,c,mr,bl,bc,br,");
    EXPECT_EQ(keys(dw::MOTIONS), "fixed,random,move_h,move_v,move_d,");
    EXPECT_EQ(dw::ENCODER_ORDER.back(), dw::CPU_ENCODER);
    EXPECT_EQ(dw::CPU_ENCODER, "libx264");
    EXPECT_EQ(dw::label_of(dw::SOURCE_SHORT, "srt"), "drone/SRT log");
    EXPECT_EQ(dw::label_of(dw::SOURCE_SHORT, "nope"), "");
    const auto* tahoma = dw::font_files_of("Tahoma");
    // ASSERT ends the test here, before the null pointer would be used below.
    ASSERT_NE(tahoma, nullptr);
    EXPECT_EQ(tahoma->files[2], "tahoma.ttf");
    EXPECT_EQ(tahoma->files[3], "tahomabd.ttf");
}

TEST(Constants, ExtensionSets) {
    // Counting through a set gives the number of different extensions; a repeated entry would not
    // change it.
    EXPECT_EQ(std::set(dw::INPUT_EXTS.begin(), dw::INPUT_EXTS.end()).size(), 64u);
    EXPECT_EQ(std::set(dw::NON_VIDEO_EXTS.begin(), dw::NON_VIDEO_EXTS.end()).size(), 76u);
    // The photo extensions must be the last ten input extensions, in any order among themselves. A
    // new one belongs at the end of the list, and the 10 changes with it.
    const std::set<std::string_view> last_ten(dw::INPUT_EXTS.end() - 10, dw::INPUT_EXTS.end());
    EXPECT_EQ(last_ten, std::set(dw::PHOTO_EXTS.begin(), dw::PHOTO_EXTS.end()));
    for (auto e : dw::NON_VIDEO_EXTS) EXPECT_FALSE(dw::is_input_ext(e)) << e;

    struct Case {
        const char* path;
        const char* ext;
        bool photo, input, non_video;
    };
    // Only the last dot of the file name counts: "archive.tar.GZ" gives ".gz", and the dot in the
    // folder "/a.b" gives nothing.
    for (const Case& c : {
             Case{"/a/IMG_0001.JPG", ".jpg", true, true, false},
             Case{"/a/00001.MTS", ".mts", false, true, false},
             Case{"/a.b/clip", "", false, false, false},
             Case{"/a/archive.tar.GZ", ".gz", false, false, true},
             // A hidden name has no extension: ".jpg" is no photo. The folder file
             // ".DS_Store" is passed over as hidden; its AppleDouble companion by the set.
             Case{"/a/.jpg", "", false, false, false},
             Case{"/a/.DS_Store", "", false, false, false},
             Case{"/a/._.DS_Store", ".ds_store", false, false, true},
             Case{"rec.dvr-ms", ".dvr-ms", false, true, false},
         }) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(dw::lower_ext(c.path), c.ext);
        EXPECT_EQ(dw::is_photo_ext(dw::lower_ext(c.path)), c.photo);
        EXPECT_EQ(dw::is_input_ext(dw::lower_ext(c.path)), c.input);
        EXPECT_EQ(dw::is_non_video_ext(dw::lower_ext(c.path)), c.non_video);
    }
}

TEST(Constants, TimeTextsStayEnglishUnderAnotherLocale) {
    // The GUI toolkit applies the desktop locale; pinning brings back English names and AM/PM.
    const dwtest::LocaleGuard locale;
    const dwtest::TempDir scratch;
    // Without the other locale the test would prove nothing, so it fails here instead of passing.
    ASSERT_TRUE(dwtest::use_comma_locale(scratch));
    dw::pin_time_locale();
    std::tm t{};
    // tm counts years from 1900 and months from 0, so 11 is December; hour 21 comes out as 9 PM.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 1;
    t.tm_hour = 21;
    t.tm_min = 5;
    const std::string pattern = *dw::format_for(dw::DATE_FMT, "long") + " " + *dw::format_for(dw::TIME_FMT, "hm12");
    char buf[64];
    std::strftime(buf, sizeof buf, pattern.c_str(), &t);
    EXPECT_STREQ(buf, "December 1, 2026 9:05 PM");
    char num[16];
    // A comma locale would print "0,5"; the point shows that numbers are covered as well as names.
    std::snprintf(num, sizeof num, "%.1f", 0.5);
    EXPECT_STREQ(num, "0.5");
}

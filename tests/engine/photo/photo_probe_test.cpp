// The photo probe and the photo's start: the EXIF readers' rules by table, and real
// files of every photo format made here and checked against exiftool's reading.
#include "engine/photo/photo_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "engine/base/errors.h"
#include "engine/photo/heif.h"
#include "engine/photo/photo_probe_detail.h"
#include "engine/probe/probe.h"
#include "engine/start/start_detect.h"
#include "engine/time/localtime.h"
#include "tests/engine/photo/heif_builder.h"
#include "tests/engine/photo/photo_fixtures.h"
#include "tests/engine/test_util.h"
#include "tests/engine/zone_hook.h"

namespace {

// The first field marks the value as text and the second holds its bytes; values of other types
// carry their text form in the third field instead.
dw::ExifValue text(const std::string& s) { return dw::ExifValue{true, s}; }

// The word "none" can't be mistaken for an ISO time, so a table can state a refusal in the same
// column as an accepted result.
std::string iso_or_none(const std::optional<dw::WallTime>& t) { return t ? t->iso() : "none"; }

// The years 1990 and 2100 are both accepted to their last second, and the neighbouring seconds on
// either side are refused. A fraction or an offset after the seconds is dropped here rather than
// applied, while a date without a time counts as no time at all.
TEST(PhotoExifTime, ParsesTheFourFormsWithinTheYears) {
    // The row with trailing NULs passes its length, 19 characters plus 2, because a plain literal
    // would end at the first NUL. The non-ASCII row is split into two literals because the hex
    // escape would otherwise swallow the digits 05 that follow it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2024:05:06 07:08:09", "2024-05-06T07:08:09"},
        {"2024:05:06 07:08", "2024-05-06T07:08:00"},
        {"2024:05:06 07:08:09.5", "2024-05-06T07:08:09"},
        {"2024:05:06 07:08:09+02:00", "2024-05-06T07:08:09"},
        {"2024-05-06 07:08:09", "2024-05-06T07:08:09"},
        {"2024-05-06T07:08:09", "2024-05-06T07:08:09"},
        {"2024:5:6 7:8:9", "2024-05-06T07:08:09"},
        {"  2024:05:06 07:08:09\n", "2024-05-06T07:08:09"},
        {std::string("2024:05:06 07:08:09\0\0", 21), "2024-05-06T07:08:09"},
        {"2024:\xc3\xa9"
         "05:06 07:08:09",
         "2024-05-06T07:08:09"},  // non-ASCII bytes dropped
        {"1990:01:01 00:00:00", "1990-01-01T00:00:00"},
        {"2100:12:31 23:59:59", "2100-12-31T23:59:59"},
        {"1989:12:31 23:59:59", "none"},
        {"2101:01:01 00:00:00", "none"},
        {"0000:00:00 00:00:00", "none"},
        {"2024:02:30 07:08:09", "none"},
        {"2024:05:06 24:00:00", "none"},
        {"2024:05:06", "none"},
        {"", "none"},
        {"    ", "none"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(iso_or_none(dw::_parse_exif_dt(text(in))), want) << in;
    // A value that is not text is read in its text form.
    EXPECT_EQ(iso_or_none(dw::_parse_exif_dt(dw::ExifValue{false, "", "2024:05:06 07:08:09"})), "2024-05-06T07:08:09");
}

// Results are in seconds east of UTC: +05:30 is 5 * 3600 + 30 * 60 = 19800. Spaces around the
// offset are trimmed, 14:00 is the largest accepted in either direction, and minutes stop at 59.
// An empty optional means refused, which must stay distinct from the valid offset 0.
TEST(PhotoExifTime, OffsetsAreExactlySignTwoDigitsColonTwoDigits) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"+05:30", 19800}, {" -04:00 ", -14400}, {"+14:00", 50400}, {"-14:00", -50400}, {"+00:00", 0},
        {"-00:00", 0},     {"+0530", {}},        {"+5:30", {}},     {"+15:00", {}},     {"+14:01", {}},
        {"+05:60", {}},    {"+05:99", {}},       {"05:30", {}},     {"", {}},           {"+05:3a", {}},
        {"+05:30:00", {}},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(dw::_parse_offset(in), want) << in;
}

// The order of preference is DateTimeOriginal (36867), DateTimeDigitized (36868), then IFD0's
// DateTime (306). They pair with offsets 36881, 36882 and 36880 in turn, and an offset is not
// borrowed from another tag's pair, since it may describe a different clock.
TEST(PhotoExifTime, TakesTheFirstAcceptedTagWithItsOwnOffset) {
    using dw::ExifTags;
    struct Case {
        const char* name;
        ExifTags tags;
        std::string time, offset, tag;
    };
    const auto v = [](const char* s) { return dw::ExifValue{true, s}; };
    // In the nested braces the first map is IFD0 and the second the EXIF sub-directory, so moving
    // an entry between them changes its meaning. The expected offset is the trimmed text, not
    // seconds: " +02:00 " comes back as "+02:00".
    const std::vector<Case> cases = {
        {"original with its offset",
         {{{306, v("2020:01:01 00:00:00")}},
          {{36867, v("2026:10:16 14:30:05")}, {36881, v("-04:00")}, {36880, v("+01:00")}}},
         "2026-10-16T14:30:05",
         "-04:00",
         "DateTimeOriginal"},
        {"original without its own offset ignores OffsetTime",
         {{}, {{36867, v("2026:10:16 14:30:05")}, {36880, v("+01:00")}}},
         "2026-10-16T14:30:05",
         "",
         "DateTimeOriginal"},
        {"zero original falls to digitized",
         {{}, {{36867, v("0000:00:00 00:00:00")}, {36868, v("2024:05:06 07:08:09")}, {36882, v(" +02:00 ")}}},
         "2024-05-06T07:08:09",
         "+02:00",
         "DateTimeDigitized"},
        {"IFD0 DateTime with the sub-directory's OffsetTime",
         {{{306, v("2024:05:06 07:08:09")}}, {{36880, v("+09:00")}}},
         "2024-05-06T07:08:09",
         "+09:00",
         "DateTime"},
        {"offsets are never read from IFD0",
         {{{306, v("2024:05:06 07:08:09")}, {36880, v("+09:00")}}, {}},
         "2024-05-06T07:08:09",
         "",
         "DateTime"},
        {"nothing accepted", {{{306, v("garbage")}}, {{36867, v("")}}}, "none", "", ""},
    };
    for (const Case& c : cases) {
        const dw::ExifTime t = dw::_exif_time(c.tags);
        EXPECT_EQ(iso_or_none(t.when), c.time) << c.name;
        EXPECT_EQ(t.offset, c.offset) << c.name;
        EXPECT_EQ(t.tag, c.tag) << c.name;
    }
    EXPECT_EQ(dw::_orientation({}), 1);
    // Zero lies outside the orientations 1 to 8 and is treated like a missing tag, as upright.
    EXPECT_EQ(dw::_orientation({{{274, dw::ExifValue{false, "", "0", 0}}}, {}}), 1);
    EXPECT_EQ(dw::_orientation({{{274, dw::ExifValue{false, "", "6", 6}}}, {}}), 6);
    // The fourth field, the whole number, is left out here. A value of "6/1" is therefore refused,
    // although it equals 6, instead of being taken as upright.
    EXPECT_THROW(dw::_orientation({{{274, dw::ExifValue{false, "", "6/1"}}}, {}}), dw::PhotoReadError);
}

// Builds a record by hand, so the start rules can be tested without a file. The default mtime is
// 14:30:05 UTC on 16 October 2025, a year before the dates used in the tags and names below, so a
// start taken from the wrong source gives a visibly different date.
dw::MediaInfo photo_record(std::map<std::string, std::string> tags, std::string path = "/no/such/IMG.jpg",
                           double mtime = 1760625005.75) {
    dw::MediaInfo m;
    m.path = std::move(path);
    m.tags = std::move(tags);
    m.mtime = mtime;
    // The probe puts the same value here for real photos.
    m.fmt_name = "photo";
    return m;
}

TEST(PhotoStart, ExifTimeWithAndWithoutOffsetInTwoZones) {
    const dwtest::ZoneHook zones;
    const dw::MediaInfo with = photo_record(
        {{"exif_time", "2026-10-16T14:30:05"}, {"exif_offset", "-04:00"}, {"exif_tag", "DateTimeOriginal"}});
    zones.use("America/New_York");  // four hours west of UTC on that day
    dw::StartInfo s = dw::detect_start(const_cast<dw::MediaInfo&>(with));
    EXPECT_EQ(s.source, "Photo's recorded time (EXIF DateTimeOriginal)");
    EXPECT_EQ(s.key, "exif");
    EXPECT_EQ(s.confidence, "high");
    ASSERT_TRUE(s.tz);
    // New York is at -04:00 on that day, the same as the recorded offset, so the start stays in
    // the local zone and the source text needs no remark about another zone.
    EXPECT_EQ(*s.tz, dw::local_zone());
    EXPECT_EQ(s.start.iso(), "2026-10-16T14:30:05-04:00");

    // Berlin is at +02:00 on that day, which disagrees with the recorded -04:00. The start then
    // keeps the camera's wall time in a fixed zone, and the source text says so.
    zones.use("Europe/Berlin");
    s = dw::detect_photo_start(with);
    EXPECT_EQ(s.source, "Photo's recorded time (EXIF DateTimeOriginal) - taken at UTC-0400, shown in that zone");
    ASSERT_TRUE(s.tz);
    EXPECT_TRUE(s.tz->is_fixed());
    EXPECT_EQ(s.start.iso(), "2026-10-16T14:30:05-04:00");
    // The instant must hold as well as the wall time: 14:30:05 at -04:00 is 18:30:05 UTC.
    EXPECT_EQ(s.start.instant(),
              dw::AwareTime({*dw::WallTime::from_fields(2026, 10, 16, 18, 30, 5), dw::Zone::utc()}).instant());

    // An offset that is refused counts as none: the camera's clock in this zone.
    for (const char* bad : {"", "+05:99", "+15:00"}) {
        const dw::MediaInfo m =
            photo_record({{"exif_time", "2026-10-16T14:30:05"}, {"exif_offset", bad}, {"exif_tag", "DateTime"}});
        s = dw::detect_photo_start(m);
        EXPECT_EQ(s.source, "Photo's recorded time (EXIF DateTime, camera clock)") << bad;
        // Without a usable offset the wall time is placed in the local zone on trust, hence the
        // lower confidence and the empty zone.
        EXPECT_EQ(s.confidence, "normal");
        EXPECT_FALSE(s.tz);
        EXPECT_EQ(s.start.iso(), "2026-10-16T14:30:05+02:00") << bad;
    }
}

TEST(PhotoStart, FileNameThenModificationTime) {
    const dwtest::ZoneHook zones;
    zones.use("Europe/Berlin");
    // With no tags the EXIF step finds nothing, and the file name is tried next.
    dw::StartInfo s = dw::detect_photo_start(photo_record({}, "/x/IMG_20261016_143005.jpg"));
    EXPECT_EQ(s.key, "filename");
    EXPECT_EQ(s.confidence, "low");
    EXPECT_EQ(s.source, "Date/time in the file name (20261016_143005) - no time recorded in the photo");
    EXPECT_EQ(s.start.iso(), "2026-10-16T14:30:05+02:00");
    // The digits after the seconds, 123, do not reach the start. Read as UTC, 14:30:05 becomes
    // 16:30:05 in Berlin.
    s = dw::detect_photo_start(photo_record({}, "/x/PXL_20261016_143005123.jpg"));
    EXPECT_EQ(s.start.iso(), "2026-10-16T16:30:05+02:00");  // the name is UTC
    // This name holds no date, which leaves the modification time as the last resort.
    s = dw::detect_photo_start(photo_record({}, "/x/holiday.png", 1760625005.75));
    EXPECT_EQ(s.key, "mtime");
    EXPECT_EQ(s.source, "The file's modified date - no time recorded in the photo");
    EXPECT_EQ(s.start.timestamp(), 1760625005.0);  // the fraction dropped
    EXPECT_FALSE(s.tz);
}

TEST(PhotoProbe, RoutesByExtensionAndRefusesEmptyAndForeignFiles) {
    EXPECT_TRUE(dw::is_photo_path("/a/Photo.JPG"));
    EXPECT_TRUE(dw::is_photo_path("/a/b.jpe"));
    EXPECT_TRUE(dw::is_photo_path("/a/b.HEIF"));
    EXPECT_FALSE(dw::is_photo_path("/a/b.gif"));
    // A name that is nothing but a leading dot and letters is a hidden file without an extension,
    // so it is not routed as a photo.
    EXPECT_FALSE(dw::is_photo_path("/a/.jpg"));
    EXPECT_TRUE(dw::is_photo(photo_record({})));
    EXPECT_FALSE(dw::is_photo(dw::MediaInfo{}));

    dwtest::TempDir tmp;
    // Opening the stream is enough to create the zero-byte file. The streams here are temporaries
    // that close at the end of their statement, so the contents are on disk before the probe runs.
    std::ofstream(tmp / "empty.JPG").flush();
    std::ofstream(tmp / "notes.png") << "just some text, not a picture\n";
    std::ofstream(tmp / "junk.heic") << "just some text, not a picture\n";
    try {
        dw::probe(tmp / "empty.JPG");
        // Reached when nothing was thrown; without it a probe that accepted the file would pass
        // the test.
        ADD_FAILURE();
    } catch (const dw::NotAVideo& e) {
        EXPECT_STREQ(e.what(), "The file is empty (0 bytes).");
    }
    for (const char* name : {"notes.png", "junk.heic"}) {
        try {
            dw::probe(tmp / name);
            ADD_FAILURE() << name;
        } catch (const dw::NotAVideo& e) {
            const std::string what = e.what();
            EXPECT_TRUE(what.starts_with("Not a photo Date Weave can read (") && what.ends_with(").")) << what;
            // Shows that the refusal comes from the file's contents and not from a build that
            // lacks photo support.
            EXPECT_EQ(what.find("photo support is not built"), std::string::npos);
            // The reader's own error stays attached as the cause.
            bool nested = false;
            try {
                // Does nothing if no cause is attached, so the flag stays false and the check
                // below fails. A cause that is not a dw::Error would leave the handler and fail
                // the test too.
                std::rethrow_if_nested(e);
            } catch (const dw::Error&) {
                nested = true;
            }
            EXPECT_TRUE(nested) << name;
        }
    }
    EXPECT_EQ(std::string(dw::NotAVideo("").kind()), "NotAVideo");
    // A path that doesn't exist is reported as such, not as an unreadable photo.
    EXPECT_THROW(dw::probe(tmp / "missing.jpg"), dw::FileNotFound);
}

struct Format {
    const char* ext;
    bool orientation_counts;  // HEIF files are turned by their container, not by EXIF
};
// The formats to which exiftool writes the tags in the next test. BMP is not among them and is
// tested further down without EXIF.
constexpr Format WRITABLE[] = {{".jpg", true},  {".png", true},   {".tif", true},
                               {".webp", true}, {".heic", false}, {".heif", false}};

// The expected values are taken from exiftool's reading of the finished file rather than from the
// arguments it was given, so the probe is compared with an independent reader. Each format is made
// with and without an offset, which decides between high and normal confidence.
TEST(PhotoProbe, EveryFormatAgreesWithExiftool) {
    const dwtest::ZoneHook zones;
    PHOTO_TOOLS_OR_SKIP("convert", "exiftool", "heif-enc");
    zones.use("Europe/Berlin");
    dwtest::TempDir tmp;
    for (const Format& f : WRITABLE) {
        for (const bool offset : {true, false}) {
            const std::string path = tmp / (std::string("shot_") + (offset ? "off" : "plain") + f.ext);
            ASSERT_TRUE(dwtest::make_photo(path, 64, 40)) << path;
            // The single quotes are for the shell, which would split the date at its space. The #
            // makes exiftool take 6 as the raw number instead of looking for a description.
            std::string args = "'-DateTimeOriginal=2026:10:16 14:30:05' '-Orientation#=6'";
            if (offset) args += " '-OffsetTimeOriginal=-04:00'";
            ASSERT_TRUE(dwtest::exiftool_write(path, args)) << path;
            const dwtest::Json oracle = dwtest::exiftool_read(path);

            const dw::MediaInfo m = dw::probe(path);
            EXPECT_EQ(m.fmt_name, "photo");
            EXPECT_EQ(m.nb_frames, 1);
            EXPECT_EQ(m.duration, 0.0);
            std::string want = oracle.value("DateTimeOriginal", "");
            // exiftool prints 2026:10:16 14:30:05; replacing positions 4, 7 and 10 turns that into
            // the ISO form 2026-10-16T14:30:05 kept in the tags.
            want[4] = want[7] = '-';
            want[10] = 'T';
            EXPECT_EQ(m.tags.at("exif_time"), want) << path;
            EXPECT_EQ(m.tags.at("exif_offset"), oracle.value("OffsetTimeOriginal", "")) << path;
            EXPECT_EQ(m.tags.at("exif_tag"), "DateTimeOriginal");
            const std::int64_t ow = oracle.value("ImageWidth", 0), oh = oracle.value("ImageHeight", 0);
            // exiftool gives the stored sides, while the probe gives the displayed ones. With
            // orientation 6 a stored 64 x 40 JPEG must be reported as 40 x 64, but a HEIC with the
            // same tag stays 64 x 40.
            const bool turned = f.orientation_counts && oracle.value("Orientation", 1) >= 5;
            EXPECT_EQ(m.width, turned ? oh : ow) << path;
            EXPECT_EQ(m.height, turned ? ow : oh) << path;
            EXPECT_EQ(m.coded_width, m.width);
            EXPECT_EQ(m.coded_height, m.height);
            // The sides above are already exchanged, so a rotation here as well would turn the
            // photo twice.
            EXPECT_EQ(m.rotation, 0);
            // A HEIF file reports 1 even though its EXIF says 6, because the tag is not what turns
            // it.
            EXPECT_EQ(std::get<std::int64_t>(m.hints.at("orientation")), f.orientation_counts ? 6 : 1) << path;
            EXPECT_TRUE(m.probe_notes.empty()) << path;

            const dw::StartInfo s = dw::detect_start(const_cast<dw::MediaInfo&>(m));
            EXPECT_EQ(s.key, "exif");
            EXPECT_EQ(s.confidence, offset ? "high" : "normal") << path;
            EXPECT_EQ(s.start.iso(), offset ? "2026-10-16T14:30:05-04:00" : "2026-10-16T14:30:05+02:00") << path;
        }
    }
}

TEST(PhotoProbe, FormatFactsAndFallBacksWithoutExif) {
    const dwtest::ZoneHook zones;
    PHOTO_TOOLS_OR_SKIP("convert");
    zones.use("Europe/Berlin");
    dwtest::TempDir tmp;
    const std::string bmp = tmp / "scan_2025-03-04 05-06-07.bmp";
    ASSERT_TRUE(dwtest::make_photo(bmp, 30, 20));
    dw::MediaInfo m = dw::probe(bmp);
    EXPECT_EQ(m.fmt_long, "BMP photo");
    EXPECT_EQ(m.vcodec, "bmp");
    EXPECT_EQ(m.pix_fmt, "RGB");
    EXPECT_TRUE(m.tags.empty());
    EXPECT_EQ(m.width, 30);
    EXPECT_EQ(std::get<std::int64_t>(m.hints.at("orientation")), 1);
    dw::StartInfo s = dw::detect_start(m);
    EXPECT_EQ(s.key, "filename");
    // Berlin is on winter time in March, hence +01:00 here and +02:00 for the July file below.
    EXPECT_EQ(s.start.iso(), "2025-03-04T05:06:07+01:00");

    const std::string png = tmp / "plain.png";
    ASSERT_TRUE(dwtest::make_photo(png, 30, 20));
    // The half second checks that fractions are dropped: 09:10:11.5 UTC becomes 11:10:11 in
    // Berlin.
    dwtest::shell_output("touch -d '2024-07-08 09:10:11.5 UTC' " + dwtest::shell_quote(png));
    m = dw::probe(png);
    EXPECT_EQ(m.fmt_long, "PNG photo");
    // The stream is opened at its end, so its position is the file's size in bytes.
    EXPECT_EQ(m.size, static_cast<std::int64_t>(std::ifstream(png, std::ios::ate | std::ios::binary).tellg()));
    s = dw::detect_start(m);
    EXPECT_EQ(s.key, "mtime");
    EXPECT_EQ(s.start.iso(), "2024-07-08T11:10:11+02:00");

    const std::string tif = tmp / "pages.tif";
    dwtest::shell_output("convert -size 20x10 xc:red xc:blue xc:green " + dwtest::shell_quote(tif));
    m = dw::probe(tif);
    EXPECT_EQ(m.probe_notes, std::vector<std::string>{"Only the first picture in this file is stamped."});
    EXPECT_EQ(m.fmt_long, "TIFF photo");
}

TEST(PhotoProbe, OrientationsFiveToEightExchangeTheSides) {
    PHOTO_TOOLS_OR_SKIP("convert", "exiftool");
    dwtest::TempDir tmp;
    const std::string master = tmp / "master.jpg";
    ASSERT_TRUE(dwtest::make_photo(master, 40, 30));
    for (int o = 1; o <= 8; ++o) {
        const std::string path = tmp / ("o" + std::to_string(o) + ".jpg");
        // Every orientation starts from a fresh copy of the master, so no tag is carried over from
        // the previous round.
        dwtest::shell_output("cp " + dwtest::shell_quote(master) + " " + dwtest::shell_quote(path));
        ASSERT_TRUE(dwtest::exiftool_write(path, "'-Orientation#=" + std::to_string(o) + "'"));
        // Confirms that the tag was really written; otherwise a failure below could be the
        // fixture's and not the probe's.
        ASSERT_EQ(dwtest::exiftool_read(path).value("Orientation", 0), o);
        const dw::MediaInfo m = dw::probe(path);
        // Orientations 5 to 8 include a quarter turn, so a stored 40 x 30 is displayed as 30 x 40;
        // 1 to 4 only mirror or turn by half and keep the sides.
        EXPECT_EQ(m.width, o >= 5 ? 30 : 40) << o;
        EXPECT_EQ(m.height, o >= 5 ? 40 : 30) << o;
        EXPECT_EQ(std::get<std::int64_t>(m.hints.at("orientation")), o);
    }
}

TEST(PhotoProbe, DateTimeWithOffsetTimeAndNoOriginal) {
    const dwtest::ZoneHook zones;
    PHOTO_TOOLS_OR_SKIP("convert", "exiftool");
    zones.use("Europe/Berlin");
    dwtest::TempDir tmp;
    const std::string jpg = tmp / "edited.jpg";
    ASSERT_TRUE(dwtest::make_photo(jpg, 30, 20));
    // ModifyDate is exiftool's name for the EXIF tag DateTime, whose partner is OffsetTime.
    ASSERT_TRUE(dwtest::exiftool_write(jpg, "'-ModifyDate=2024:05:06 07:08:09' '-OffsetTime=+09:00'"));
    const dwtest::Json oracle = dwtest::exiftool_read(jpg);
    // An original time would win over DateTime, so the checks below mean something only when there
    // is none.
    ASSERT_FALSE(oracle.contains("DateTimeOriginal"));
    const dw::MediaInfo m = dw::probe(jpg);
    EXPECT_EQ(m.tags.at("exif_tag"), "DateTime");
    EXPECT_EQ(m.tags.at("exif_offset"), oracle.value("OffsetTime", ""));
    EXPECT_EQ(m.tags.at("exif_time"), "2024-05-06T07:08:09");
    const dw::StartInfo s = dw::detect_photo_start(m);
    EXPECT_EQ(s.source, "Photo's recorded time (EXIF DateTime) - taken at UTC+0900, shown in that zone");
    EXPECT_EQ(s.start.iso(), "2024-05-06T07:08:09+09:00");
}

TEST(PhotoProbe, HostileHeifIsRefusedWithoutReadingTheFile) {
    dwtest::TempDir tmp;
    using namespace dwtest::heif;
    const std::string path = tmp / "hostile.heic";
    {
        // Box sizes past the end, a 0-size box, an item count in the billions, and
        // 64 MiB of nothing after them.
        std::ofstream f(path, std::ios::binary);
        // A well-formed ftyp box with HEIF brands, so the file is recognised as HEIF and the
        // reader goes on to the damaged boxes after it.
        f << box("ftyp", "heic" + be(0, 4) + "mif1heic");
        // The location table claims 0xFFFFFFFF items but holds none, and the iprp box claims about
        // 16 MiB that its parent does not contain. Neither number may be used as a loop count or a
        // read size before it is checked against the bytes present.
        f << full("meta", 0, iinf(0, {infe(2, 7, "Exif")}) + iloc(2, {}, 0, 0xFFFFFFFFull) + be(0xFFFFFF, 4) + "iprp");
        f << be(0xFFFFFFF0, 4) << "mdat";
        // Seeking past the end and writing leaves a gap that reads as zeros, which makes the file
        // over 64 MiB long without writing that much.
        f.seekp(64 << 20);
        // In this format a box of size 0 extends to the end of the file.
        f << be(0, 4) << "free";
    }
    // Taken after the file is written and before either reader runs, so the difference covers both
    // calls below.
    const std::int64_t before = dwtest::bytes_read_by_this_process();
    EXPECT_EQ(dw::heif_exif(path), "");
    EXPECT_THROW(dw::probe(path), dw::NotAVideo);
    const std::int64_t used = dwtest::bytes_read_by_this_process() - before;
    // A negative count can't serve as a baseline, so the limit is then not checked; the two
    // refusals above still are.
    if (before >= 0) {
        // 16 MiB is a quarter of the file's length, so reading the whole file even once would
        // exceed it.
        EXPECT_LT(used, 16 << 20);
    }
}

// Runs the built command-line program as a separate process, so the in-process zone hook used by
// the other tests is of no use here and the zone is passed in the environment.
TEST(PhotoProbe, DriverProbesAndDatesAPhoto) {
    PHOTO_TOOLS_OR_SKIP("convert", "exiftool");
    dwtest::TempDir tmp;
    const std::string path = tmp / "cli.jpg";
    ASSERT_TRUE(dwtest::make_photo(path, 40, 30));
    ASSERT_TRUE(dwtest::exiftool_write(path, "'-DateTimeOriginal=2026:10:16 14:30:05' '-OffsetTimeOriginal=+05:30'"));
    const std::string cli = DW_CLI_PATH;
    const dwtest::Json probe = dwtest::Json::parse(dwtest::shell_output(cli + " probe " + dwtest::shell_quote(path)));
    EXPECT_EQ(probe.value("fmt_name", ""), "photo");
    EXPECT_EQ(probe["tags"].value("exif_offset", ""), "+05:30");
    const dwtest::Json start = dwtest::Json::parse(
        dwtest::shell_output("DATEWEAVE_TZ=Asia/Kolkata " + cli + " start " + dwtest::shell_quote(path)));
    EXPECT_EQ(start.value("key", ""), "exif");
    // 14:30:05 at +05:30 is 09:00:05 UTC. The chosen zone has that same offset, so the source text
    // below carries no remark about another zone.
    EXPECT_EQ(start.value("utc", ""), "2026-10-16T09:00:05Z");
    EXPECT_EQ(start.value("source", ""), "Photo's recorded time (EXIF DateTimeOriginal)");
}

}  // namespace

namespace {

// A big-endian TIFF whose IFD0 holds only an orientation entry of `type` with a value
// that fits in the entry.
std::string exif_with_orientation_entry(std::uint16_t type, std::uint32_t count, const std::string& value4) {
    using dwtest::heif::be;
    // After the Exif prefix come the byte order, the number 42 and the directory's offset, 8,
    // counted from the MM. The directory follows at once: one entry, then a zero for no further
    // directory. The value must be exactly four bytes, or that closing zero shifts.
    return std::string("Exif\0\0", 6) + "MM" + be(42, 2) + be(8, 4) + be(1, 2) + be(274, 2) + be(type, 2) +
           be(count, 4) + value4 + be(0, 4);
}

std::string from_hex(std::string_view hex) {
    std::string out;
    // Takes two digits at a time; an odd digit at the end is ignored, and a pair that doesn't
    // start with a hex digit makes stoi throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

TEST(PhotoExif, UprightRewriteSetsOrientationOneWhateverItsType) {
    // A SHORT fills the first two of the four value bytes in big-endian order, so 6 is stored as
    // 00 06 00 00.
    const std::string six = exif_with_orientation_entry(3, 1, dwtest::heif::be(6, 2) + std::string(2, '\0'));
    // The same orientation as type 2, text: the character 6 and its closing NUL make the count 2.
    const std::string ascii = exif_with_orientation_entry(2, 2, std::string("6\0\0\0", 4));
    for (const std::string& block : {six, ascii}) {
        const dw::ExifTags after = dw::exif_tags_from_block(dw::exif_with_orientation_one(block));
        ASSERT_TRUE(after.ifd0.count(dw::T_ORIENT));
        EXPECT_EQ(after.ifd0.at(dw::T_ORIENT).integer, 1);
    }
    // An orientation of a text type is no whole number: such a photo is refused.
    EXPECT_THROW(dw::_orientation(dw::exif_tags_from_block(ascii)), dw::PhotoReadError);
    // A damaged TIFF whose entries overlap the directory (found by fuzzing): the
    // in-place write misses, so the block is written afresh or dropped, never left at 6.
    const std::string overlapping =
        std::string("Exif\0\0", 6) +
        from_hex(
            "4d4d002a000000080006011200030000000100060000011a000500000001000000560100000000000048000000010000"
            "004800000001000690000007000000043032333370fc000200000014000000b49011000200000007000000c891010007"
            "0000000401020300a000000700006d0430313030a001000300000001ffff000000000000323032363a31303a31362031"
            "343a33303a3035002d30343a30300000");
    const std::string fixed = dw::exif_with_orientation_one(overlapping);
    // An empty result means the block was dropped, which is allowed. A block that is kept must
    // read back as 1, since a leftover 6 would make viewers turn pixels that are already upright.
    if (!fixed.empty()) {
        EXPECT_EQ(dw::exif_tags_from_block(fixed).ifd0.at(dw::T_ORIENT).integer, 1);
    }
    // Already 1, empty, or damaged: handed back unchanged.
    const std::string one = exif_with_orientation_entry(3, 1, dwtest::heif::be(1, 2) + std::string(2, '\0'));
    // The last block stops right after its byte order mark. It is returned as it came, not
    // emptied, so a caller can't take a non-empty result as proof of a readable block.
    for (const std::string& block : {one, std::string(), std::string("Exif\0\0MM", 8)})
        EXPECT_EQ(dw::exif_with_orientation_one(block), block);
}

}  // namespace

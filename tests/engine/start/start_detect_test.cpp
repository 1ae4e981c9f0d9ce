// The start-time decision: the fixed order of the camera clocks, every sentence, the
// zones and confidences, the per-file caches, and real recordings of each source.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/stamp_engine.h"
#include "engine/start/start_detect_detail.h"
#include "tests/engine/start/start_fixtures.h"
#include "tests/engine/test_util.h"
#include "tests/engine/zone_hook.h"

namespace {

using Tags = std::map<std::string, std::string>;

// The zone as the driver prints it: a key, or a fixed zone's text.
std::string zone_of(const dw::StartInfo& s) { return s.tz ? dw::zone_text(*s.tz) : "none"; }

// A video record as the probe leaves it, with no file behind it unless a case says so.
dw::MediaInfo video(Tags tags = {}, std::string path = "/nonexistent/clip.mp4") {
    // The defaults describe an HEVC clip in an MP4 container with no date tags. A test that
    // changes nothing falls through to the file name and then to the modified time.
    dw::MediaInfo m;
    m.path = std::move(path);
    m.vcodec = "hevc";
    m.fmt_name = "mov,mp4,m4a,3gp,3g2,mj2";
    m.tags = std::move(tags);
    // The quarter second has an exact binary value, so the modified-time cases can expect
    // ".250000" without rounding noise.
    m.mtime = 1792153805.25;  // 2026-10-16 12:30:05.25 UTC
    m.hints["handlers"] = std::vector<std::string>{"VideoHandler"};
    return m;
}

// A GoPro record whose GPS reader already ran (none: it found nothing).
dw::MediaInfo gopro(Tags tags, const char* gps_utc) {
    dw::MediaInfo m = video(std::move(tags));
    m.hints["gpmd"] = std::int64_t{1};
    // The entry is stored even when gps_utc is null. An existing "_gps" entry counts as a finished
    // reader run, so detection does not go looking for the file, which does not exist here.
    m.hints["_gps"] = gps_utc ? dw::HintValue(std::string(gps_utc)) : dw::HintValue();
    return m;
}

// One expected result, compared field by field in expect_start. The confidence comes last so that
// cases with "normal" can leave it out.
struct Expect {
    const char* key;
    const char* start;
    const char* zone;
    std::string source;
    const char* confidence = "normal";
};

// The record is taken by value because detection writes reader results into its hints. The
// caller's record keeps its state and can be used again for a later step. The zone hook has to be
// in place before detect_start runs, since the local zone decides both the offset and the zone
// that is stored.
void expect_start(dw::MediaInfo info, const char* zone, const Expect& e) {
    const dwtest::ZoneHook hook(zone);
    const dw::StartInfo s = dw::detect_start(info);
    EXPECT_EQ(s.key, e.key);
    EXPECT_EQ(s.start.iso(), e.start);
    EXPECT_EQ(zone_of(s), e.zone);
    EXPECT_EQ(s.source, e.source);
    EXPECT_EQ(s.confidence, e.confidence);
    // This must be fatal: the next line dereferences the optional. zone_of above copes with an
    // empty one by printing "none".
    ASSERT_TRUE(s.tz.has_value());  // a video start always stores its zone
    EXPECT_EQ(s.start.zone, *s.tz);
}

const std::string NAIVE_NOTE = " (no time zone recorded: the camera's local clock, read in this PC's time zone)";
const std::string TO_LOCAL = " (UTC, converted to local)";
const std::string GOPRO_CLOCK = "GoPro camera clock; its time zone (UTC%s) worked out from the GPS time in the file";
const std::string GPS_ONLY = "GPS time in the GoPro file (UTC, converted to local)";

// Replaces the two characters "%s" with the offset. The text must contain them, because replace
// throws std::out_of_range when find returns npos.
std::string with_zone(std::string text, const char* hhmm) { return text.replace(text.find("%s"), 2, hhmm); }
// The seconds come with their sign, camera clock minus GPS time once the zone is taken out. "+5"
// means that the camera ran 5 s ahead.
std::string gps_off(const char* seconds, const char* hhmm) {
    return std::string("GPS time in the GoPro file (the camera clock was ") + seconds + " s off); time zone UTC" +
           hhmm + " from the camera clock";
}

TEST(StartDetect, CreationTagAndItsUsablePart) {
    struct Case {
        Tags tags;
        const char* key;
        const char* value;
    };
    // A tag may hold several values separated by semicolons; the first part that is a usable date
    // is returned, trimmed but otherwise as written. A tag with no usable part, such as the 1904
    // date, gives way to the next tag. The rows fix creation_time before date_recorded, and date
    // before datetimeoriginal. The last row shows that a plain "creationdate" is not consulted.
    const Case cases[] = {
        {{{"creation_time", "2026-10-15T14:03:22.000000Z;2026-10-15T16:03:22+0200"}},
         "creation_time",
         "2026-10-15T14:03:22.000000Z"},
        {{{"creation_time", "x;2026-10-15T14:03:22Z"}}, "creation_time", "2026-10-15T14:03:22Z"},
        {{{"creation_time", " ;  2026-10-15 14:03:22 ; y"}}, "creation_time", "2026-10-15 14:03:22"},
        {{{"creation_time", "1904-01-01T00:00:00Z"}, {"date_recorded", "2026-10-15T14:03:22Z"}},
         "date_recorded",
         "2026-10-15T14:03:22Z"},
        {{{"date", "2026:10:15 14:03:22"}, {"datetimeoriginal", "2026-01-01T00:00:00Z"}},
         "date",
         "2026:10:15 14:03:22"},
        {{{"datetimeoriginal", "2026-01-01T00:00:00Z"}}, "datetimeoriginal", "2026-01-01T00:00:00Z"},
        {{{"creation_time", ""}, {"date", ";;"}}, "", ""},
        {{{"creationdate", "2026-01-01T00:00:00Z"}}, "", ""},
    };
    for (const Case& c : cases) {
        dw::MediaInfo m = video(c.tags);
        const auto [key, value] = dw::_creation_tag(m);
        // With no usable tag both halves are empty strings, so an empty key is the sign that
        // nothing was found.
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(value, c.value);
    }
    // These words end up in the source sentence, which is why the recording date case below reads
    // "Video metadata recording date".
    EXPECT_EQ(dw::tag_words("creation_time"), "creation time");
    EXPECT_EQ(dw::tag_words("date_recorded"), "recording date");
    EXPECT_EQ(dw::tag_words("datetimeoriginal"), "original date");
    EXPECT_EQ(dw::tag_words("date"), "date");
}

TEST(StartDetect, TagsAndNamesInTheirOrder) {
    const char* B = "Europe/Berlin";
    const char* NY = "America/New_York";
    const char* BOG = "America/Bogota";  // 5 hours behind UTC all year
    const std::string APPLE = "QuickTime/Apple creation date (has its own time zone)";
    struct Case {
        const char* what;
        dw::MediaInfo info;
        const char* zone;
        Expect e;
    };
    Tags apple{{"com.apple.quicktime.creationdate", "2026-10-15T14:03:22+0200"}};
    // The second set adds a creation time two hours away from the Apple one as an instant, so
    // picking the wrong tag would show in the start and not just in the key.
    Tags apple_and_ct = apple;
    apple_and_ct["creation_time"] = "2026-10-15T10:00:00Z";
    // A recorded offset is kept as a fixed zone unless the local zone has the same offset at that
    // moment: +0200 in October is Berlin's own, but in New York it stays "UTC+02:00". A UTC
    // creation time is taken for a mislabelled local clock when the file name agrees within a few
    // seconds: 14:03:19 against 14:03:22 counts, 14:03:18 does not. In the repeated hour of 25
    // October, 02:30 is read as its first pass, at +02:00.
    const Case cases[] = {
        {"apple in its own zone", video(apple), B, {"apple", "2026-10-15T14:03:22+02:00", B, APPLE, "high"}},
        {"apple elsewhere",
         video(apple),
         NY,
         {"apple", "2026-10-15T14:03:22+02:00", "UTC+02:00", APPLE + " - recorded at UTC+0200, shown in that zone",
          "high"}},
        {"apple before the creation time",
         video(apple_and_ct),
         NY,
         {"apple", "2026-10-15T14:03:22+02:00", "UTC+02:00", APPLE + " - recorded at UTC+0200, shown in that zone",
          "high"}},
        {"apple in UTC",
         video({{"com.apple.quicktime.creationdate", "x;2026-10-15T12:03:22Z"}}),
         B,
         {"apple", "2026-10-15T12:03:22+00:00", "UTC", APPLE + " - recorded at UTC+0000, shown in that zone", "high"}},
        {"creation time without zone",
         video({{"creation_time", "2026-10-15 14:03:22"}}),
         B,
         {"camera_local", "2026-10-15T14:03:22+02:00", B, "Video metadata creation time" + NAIVE_NOTE}},
        {"creation time with offset",
         video({{"creation_time", "2026-10-15T10:03:22-0400"}}),
         B,
         {"creation_time", "2026-10-15T10:03:22-04:00", "UTC-04:00",
          "Video metadata creation time (has its own time zone) - recorded at UTC-0400, shown in that zone"}},
        {"creation time with the local offset",
         video({{"creation_time", "2026-10-15T10:03:22-04:00"}}),
         NY,
         {"creation_time", "2026-10-15T10:03:22-04:00", NY, "Video metadata creation time (has its own time zone)"}},
        {"creation time in UTC",
         video({{"creation_time", "2026-10-15T12:03:22.000000Z"}}),
         B,
         {"creation_time", "2026-10-15T14:03:22+02:00", B, "Video metadata creation time" + TO_LOCAL}},
        {"recording date after an unusable creation time",
         video({{"creation_time", "1904-01-01T00:00:00Z"}, {"date_recorded", "2026-10-15T12:03:22Z"}}),
         B,
         {"creation_time", "2026-10-15T14:03:22+02:00", B, "Video metadata recording date" + TO_LOCAL}},
        {"date tag",
         video({{"date", "2026-10-15T14:03:22"}}),
         B,
         {"camera_local", "2026-10-15T14:03:22+02:00", B, "Video metadata date" + NAIVE_NOTE}},
        {"android in UTC",
         video({{"creation_time", "2026-10-15T12:03:22Z"}, {"com.android.version", "13"}}),
         B,
         {"android", "2026-10-15T14:03:22+02:00", B, "Android phone recording time (stored in UTC, converted to local)",
          "high"}},
        {"android without zone",
         video({{"date", "2026-10-15 14:03:22"}, {"com.android.capture.fps", "30"}}),
         B,
         {"camera_local", "2026-10-15T14:03:22+02:00", B, "Video metadata date" + NAIVE_NOTE}},
        {"local clock labelled UTC",
         video({{"creation_time", "2026-10-15T14:03:19Z"}}, "/v/20261015_140322.mp4"),
         BOG,
         {"camera_local", "2026-10-15T14:03:19-05:00", BOG,
          "Video metadata creation time - the camera wrote its LOCAL clock time labelled as UTC (it equals the time in "
          "the file name '20261015_140322'), read in this PC's time zone"}},
        {"name 4 s away",
         video({{"creation_time", "2026-10-15T14:03:18Z"}}, "/v/20261015_140322.mp4"),
         BOG,
         {"creation_time", "2026-10-15T09:03:18-05:00", BOG, "Video metadata creation time" + TO_LOCAL}},
        {"name equal to the local conversion",
         video({{"creation_time", "2026-10-15T14:03:22Z"}}, "/v/20261015_090322.mp4"),
         BOG,
         {"creation_time", "2026-10-15T09:03:22-05:00", BOG, "Video metadata creation time" + TO_LOCAL}},
        {"a UTC name is no evidence",
         video({{"creation_time", "2026-10-15T14:03:22Z"}}, "/v/PXL_20261015_140322000.mp4"),
         BOG,
         {"creation_time", "2026-10-15T09:03:22-05:00", BOG, "Video metadata creation time" + TO_LOCAL}},
        {"file name",
         video({}, "/v/20261016_143005.mp4"),
         B,
         {"filename", "2026-10-16T14:30:05+02:00", B,
          "File name '20261016_143005' (date/time in the name, read in this PC's time zone) - no date recorded inside "
          "the video",
          "low"}},
        {"pixel file name",
         video({}, "/v/PXL_20261016_143005123.mp4"),
         B,
         {"filename", "2026-10-16T16:30:05+02:00", B,
          "File name '20261016_143005123' (Google Pixel names are UTC, converted to local) - no date recorded inside "
          "the video",
          "low"}},
        {"unusable tags and name",
         video({{"creation_time", "garbage"}}, "/v/clip.mp4"),
         B,
         {"mtime", "2026-10-16T14:30:05.250000+02:00", B,
          "File modified time (no date in the video; this is often when recording ENDED)", "low"}},
        {"name time in a repeated hour",
         video({}, "/v/20261025_023000.mp4"),
         B,
         {"filename", "2026-10-25T02:30:00+02:00", B,
          "File name '20261025_023000' (date/time in the name, read in this PC's time zone) - no date recorded inside "
          "the video",
          "low"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The table is const and detection changes the record, so this relies on expect_start
        // working on its own copy.
        expect_start(c.info, c.zone, c.e);
    }
}

TEST(StartDetect, GoProClockAndGps) {
    const char* B = "Europe/Berlin";
    const char* NY = "America/New_York";
    struct Case {
        const char* what;
        dw::MediaInfo info;
        const char* zone;
        Expect e;
    };
    // The value ends in "Z" in these cases although it stands for the camera's local clock. The
    // difference from the GPS time is what reveals the zone.
    auto ct = [](const char* v) { return Tags{{"creation_time", v}}; };
    // The zone is the clock minus GPS, rounded to a quarter hour. 10:00:05 less 08:00:00 is 7205
    // s; the nearest step is 7200 s, so the zone is +0200 and the clock is 5 s off. Ties go to the
    // even step: 450 s is 0.5 steps and gives 0, while 1350 s is 1.5 steps and gives 2, or +0030,
    // with -450 s left over. At 2.75 s off the camera time is kept; at 4.5 s the GPS time replaces
    // it and only the zone is taken from the camera.
    const Case cases[] = {
        {"clock 5 s off",
         gopro(ct("2026-06-01T10:00:05Z"), "2026-06-01T08:00:00"),
         B,
         {"gopro_gps", "2026-06-01T10:00:00+02:00", B, gps_off("+5", "+0200"), "high"}},
        {"clock 2 s off",
         gopro(ct("2026-06-01T10:00:02Z"), "2026-06-01T08:00:00"),
         B,
         {"gopro_gps", "2026-06-01T10:00:02+02:00", B, with_zone(GOPRO_CLOCK, "+0200"), "high"}},
        {"clock zone elsewhere",
         gopro(ct("2026-06-01T10:00:02Z"), "2026-06-01T08:00:00"),
         NY,
         {"gopro_gps", "2026-06-01T10:00:02+02:00", "UTC+02:00", with_zone(GOPRO_CLOCK, "+0200"), "high"}},
        {"fractions count",
         gopro(ct("2026-06-01T10:00:03Z"), "2026-06-01T08:00:00.250000"),
         B,
         {"gopro_gps", "2026-06-01T10:00:03+02:00", B, with_zone(GOPRO_CLOCK, "+0200"), "high"}},
        {"4.5 s off rounds to even",
         gopro(ct("2026-06-01T10:00:05Z"), "2026-06-01T08:00:00.500000"),
         B,
         {"gopro_gps", "2026-06-01T10:00:00.500000+02:00", B, gps_off("+4", "+0200"), "high"}},
        {"450 s: zone 0",
         gopro(ct("2026-06-01T08:07:30Z"), "2026-06-01T08:00:00"),
         B,
         {"gopro_gps", "2026-06-01T08:00:00+00:00", "UTC", gps_off("+450", "+0000"), "high"}},
        {"1350 s: zone +0030",
         gopro(ct("2026-06-01T08:22:30Z"), "2026-06-01T08:00:00"),
         B,
         {"gopro_gps", "2026-06-01T08:30:00+00:30", "UTC+00:30", gps_off("-450", "+0030"), "high"}},
        {"west of UTC",
         gopro(ct("2026-06-01T04:00:01Z"), "2026-06-01T08:00:00"),
         NY,
         {"gopro_gps", "2026-06-01T04:00:01-04:00", NY, with_zone(GOPRO_CLOCK, "-0400"), "high"}},
        {"14 hours accepted",
         gopro(ct("2026-06-01T22:00:00Z"), "2026-06-01T08:00:00"),
         B,
         {"gopro_gps", "2026-06-01T22:00:00+14:00", "UTC+14:00", with_zone(GOPRO_CLOCK, "+1400"), "high"}},
        {"14 h 15 min: GPS alone",
         gopro(ct("2026-06-01T22:15:00Z"), "2026-06-01T08:00:00"),
         B,
         {"gopro_gps", "2026-06-01T10:00:00+02:00", B, GPS_ONLY, "high"}},
        {"GPS without tag",
         gopro({}, "2026-06-01T08:00:00.250000"),
         B,
         {"gopro_gps", "2026-06-01T10:00:00.250000+02:00", B, GPS_ONLY, "high"}},
        {"tag without GPS",
         gopro(ct("2026-06-01T10:00:05Z"), nullptr),
         B,
         {"gopro", "2026-06-01T10:00:05+02:00", B,
          "GoPro camera clock (GoPro stores its LOCAL clock time even though the file calls it UTC; read in this PC's "
          "time zone - no GPS time in the file)"}},
        {"neither",
         gopro({}, nullptr),
         B,
         {"mtime", "2026-10-16T14:30:05.250000+02:00", B,
          "File modified time (no date in the video; this is often when recording ENDED)", "low"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Three outcomes share this check: both clocks present, GPS alone converted to the local
        // zone, and the camera tag alone read as local time with "normal" confidence. With
        // neither, the modified time is used as for other videos.
        expect_start(c.info, c.zone, c.e);
    }
}

TEST(StartDetect, CameraClocksBeforeTheCreationTag) {
    // This hook serves the direct detect_start calls below; expect_start sets the same zone for
    // its own calls.
    const dwtest::ZoneHook hook("Europe/Berlin");
    dwtest::TempDir dir;
    // The clip lies in a real folder because the subtitle log is searched for beside it. The file
    // itself stays empty, so the camera clocks have to come from the hints set by hand.
    const std::string clip = dir / "clip.MP4";
    dwfix::write_file(clip, "");
    const std::string mdpm =
        "Camcorder recording date in the video stream (AVCHD 'MDPM'; the camera's own clock, read "
        "in this PC's time zone)";
    const std::string dvr =
        "DVR/NVR clock in the .dav file (Dahua frame headers) - the recorder's own clock: make sure "
        "it was set right";
    // This date is months away from the other clocks, and its key differs, so a wrong order cannot
    // go unnoticed.
    const Tags ct{{"creation_time", "2026-01-01T00:00:00Z"}};

    // The camcorder block wins over the creation tag, but only for H.264.
    dw::MediaInfo cam = video(ct, clip);
    cam.vcodec = "h264";
    // The stored value is a wall time without an offset. The local zone is added at detection,
    // which gives +02:00 here.
    cam.hints["_mdpm"] = std::string("2026-10-16T14:30:05");
    expect_start(cam, "Europe/Berlin", {"avchd", "2026-10-16T14:30:05+02:00", "Europe/Berlin", mdpm});
    // The stored "_mdpm" value is still there, but the codec no longer matches, so it is ignored
    // and the creation tag is used.
    cam.vcodec = "hevc";
    EXPECT_EQ(dw::detect_start(cam).key, "creation_time");

    // GoPro comes before the camcorder block.
    dw::MediaInfo both = cam;
    // The codec goes back to H.264 so that both the camcorder block and the GPS entry could
    // answer; otherwise the order between them would not be tested.
    both.vcodec = "h264";
    both.hints["gpmd"] = std::int64_t{2};
    both.hints["_gps"] = std::string("2026-06-01T08:00:00");
    EXPECT_EQ(dw::detect_start(both).key, "gopro_gps");

    // The subtitle log comes before GoPro, and the Apple tag before the log.
    dwfix::write_file(dir / "clip.SRT", "1\n00:00:01,000 --> 00:00:01,033\n2026-10-16 14:30:06\n");
    // The same record was already detected above while no log existed. Expecting "srt" now means
    // that a log's absence must not be remembered in the record. The cue starts at 1 s, so
    // 14:30:06 becomes 14:30:05.
    expect_start(both, "Europe/Berlin",
                 {"srt", "2026-10-16T14:30:05+02:00", "Europe/Berlin",
                  "Flight/camera log clip.SRT next to the video (per-frame date/time, the drone's or camera's local "
                  "clock)"});
    dw::MediaInfo apple = both;
    // The log is still beside the clip and the GPS entry is still stored, so the Apple tag has to
    // win against all the clocks tested so far.
    apple.tags["com.apple.quicktime.creationdate"] = "2026-10-15T14:03:22+0200";
    EXPECT_EQ(dw::detect_start(apple).key, "apple");
    // A log without a date falls through to the next clock.
    dwfix::write_file(dir / "clip.SRT", "1\n00:00:01,000 --> 00:00:01,033\nno date\n");
    // This uses the record without a GoPro mark and with the HEVC codec, so the creation tag is
    // the next clock that can answer.
    EXPECT_EQ(dw::detect_start(cam).key, "creation_time");

    // Dahua: the header clock, else the container start after 2000 as that clock.
    dw::MediaInfo dav = video({}, dir / "rec.dav");
    dav.fmt_name = "dhav";
    dav.hints["_dhav"] = std::string("2026-10-16T14:30:05");
    expect_start(dav, "Europe/Berlin", {"dvr", "2026-10-16T14:30:05+02:00", "Europe/Berlin", dvr});
    // An empty entry means that the header reader ran and found nothing. It keeps the reader away
    // from rec.dav, which is never created, and leaves the container start as the next choice.
    dav.hints["_dhav"] = std::monostate{};
    // This is exactly 2000-01-01 00:00:00 UTC, and the bound is exclusive: here the modified time
    // is used, and one second later the container start is.
    dav.f_start = 946684800.0;
    EXPECT_EQ(dw::detect_start(dav).key, "mtime");
    dav.f_start = 946684801.0;
    // The seconds are turned into a wall time and that is read as the recorder's local clock. The
    // result is 00:00:01+01:00 and not 01:00:01+01:00, as a conversion from UTC would give.
    expect_start(dav, "Europe/Berlin", {"dvr", "2000-01-01T00:00:01+01:00", "Europe/Berlin", dvr});
    dav.f_start = 946684801.5;
    EXPECT_EQ(dw::detect_start(dav).start.iso(), "2000-01-01T00:00:01.500000+01:00");
    // A container start beyond every date, or not a number, is no recorder clock.
    for (double bad : {1e20, std::numeric_limits<double>::infinity(), std::nan("")}) {
        dav.f_start = bad;
        EXPECT_EQ(dw::detect_start(dav).key, "mtime");
    }
}

TEST(StartDetect, PhotosGoToThePhotoEngine) {
    dw::MediaInfo photo = video({{"datetimeoriginal", "2026:10:15 14:03:22"}}, "/v/IMG_1.jpg");
    photo.fmt_name = "photo";
    // Both calls are reduced to one string, either the source sentence or the error text. The test
    // then holds whether the photo engine finds a date or throws, as long as detect_start passes
    // the same outcome on.
    std::string theirs, ours;
    try {
        theirs = dw::detect_photo_start(photo).source;
    } catch (const std::exception& e) {
        theirs = std::string("error: ") + e.what();
    }
    try {
        ours = dw::detect_start(photo).source;
    } catch (const std::exception& e) {
        ours = std::string("error: ") + e.what();
    }
    EXPECT_EQ(ours, theirs);
    // Photos have to branch off before the video clocks, so no subtitle log result may have been
    // stored.
    EXPECT_FALSE(photo.hints.contains("_srt"));
}

TEST(StartDetect, CachedRunsOnceAndStoresFailureAsNone) {
    dw::MediaInfo m = video();
    int runs = 0;
    // The counter tells a remembered failure from a repeated one, since both calls return the same
    // empty value.
    const auto failing = [&]() -> dw::HintValue {
        ++runs;
        throw dw::OSError(5, "Could not read");
    };
    EXPECT_TRUE(std::holds_alternative<std::monostate>(dw::_cached(m, "mdpm", failing)));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(dw::_cached(m, "mdpm", failing)));
    EXPECT_EQ(runs, 1);
    // The entry is stored under the reader's name with an underscore in front. The tests rely on
    // this when they set "_gps", "_mdpm" or "_dhav" by hand.
    ASSERT_TRUE(m.hints.contains("_mdpm"));

    EXPECT_EQ(std::get<std::string>(dw::_cached(m, "srt", [&]() -> dw::HintValue { return std::string("x"); })), "x");
    // The second reader would return "y"; getting "x" shows that a stored value is returned
    // without calling it.
    EXPECT_EQ(std::get<std::string>(dw::_cached(m, "srt", [&]() -> dw::HintValue { return std::string("y"); })), "x");

    // A request to stop is no failure of the reader: it passes and nothing is stored.
    EXPECT_THROW(dw::_cached(m, "gps", []() -> dw::HintValue { throw dw::Cancelled(); }), dw::Cancelled);
    EXPECT_FALSE(m.hints.contains("_gps"));

    // Unreadable tool output is a reader failure; a programming error is not, and
    // reaches the caller without hiding the clock for the rest of the file's life.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(
        dw::_cached(m, "dhav", []() -> dw::HintValue { return nlohmann::json::parse("{").dump(); })));
    EXPECT_TRUE(m.hints.contains("_dhav"));
    EXPECT_THROW(dw::_cached(m, "bug1", []() -> dw::HintValue { throw std::invalid_argument("bug"); }),
                 std::invalid_argument);
    EXPECT_THROW(dw::_cached(m, "bug2",
                             []() -> dw::HintValue {
                                 const dw::HintValue v = std::string("x");
                                 // The variant holds a string, so asking for a bool throws
                                 // std::bad_variant_access, the typical slip in code that handles
                                 // hints.
                                 return std::get<bool>(v);
                             }),
                 std::bad_variant_access);
    EXPECT_FALSE(m.hints.contains("_bug1"));
    EXPECT_FALSE(m.hints.contains("_bug2"));

    // A GoPro whose GPS reader failed (no usable FFmpeg here) keeps none and falls back
    // to its camera clock without trying again.
    const dwtest::ZoneHook hook("Europe/Berlin");
    // Both places are blocked, the configured folder and the search path, so that a tool installed
    // on the test machine cannot make the reader succeed.
    dwtest::EnvGuard no_tools{{"DATEWEAVE_FFMPEG_DIR", "/nonexistent"}, {"PATH", "/nonexistent"}};
    // Emptied after the change of environment, so that tools found by earlier tests are not used
    // here.
    dw::TOOLS.clear();
    dw::MediaInfo g = video({{"creation_time", "2026-06-01T10:00:05Z"}});
    g.hints["gpmd"] = std::int64_t{1};
    const std::string first = dw::detect_start(g).key;
    // The result is saved now and checked after the environment is back. The key is tested first
    // because at() throws when it is missing.
    const bool stored_none = g.hints.contains("_gps") && std::holds_alternative<std::monostate>(g.hints.at("_gps"));
    no_tools.restore();
    EXPECT_EQ(first, "gopro");
    EXPECT_TRUE(stored_none);
    // Usable tools now exist, but the failure is remembered for this record.
    EXPECT_EQ(dw::detect_start(g).key, "gopro");
}

// ---- real recordings ----------------------------------------------------------------

std::string clip(const std::string& name, const std::string& meta) {
    // The streams are copied without encoding, so the clips differ in container tags and file name
    // alone. The meta text goes to the shell as it is, so a caller has to quote values with
    // spaces, as the naive clip below does. The name matters too, because detection reads dates
    // from it.
    const std::string base = dwtest::media_fixture("base.mp4", dwfix::LAVFI_CLIP);
    return dwfix::ffmpeg_into(name, "-i " + dwtest::shell_quote(base) + " -c copy " + meta);
}

dw::StartInfo start_of(const std::string& path) {
    // A fresh probe for each call means that no stored reader results carry over from an earlier
    // detection of the same path.
    dw::MediaInfo info = dw::probe(path);
    return dw::detect_start(info);
}

std::string exiftool(const std::string& tag, const std::string& path) {
    // -s3 prints the bare value, and the date format adds the offset so that it can be compared as
    // text. Error output is dropped, so a missing program shows up as an empty string.
    std::string out = dwtest::shell_output("exiftool -s3 -api QuickTimeUTC=0 -d '%Y-%m-%dT%H:%M:%S%z' -" + tag + " " +
                                           dwtest::shell_quote(path) + " 2>/dev/null");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(StartDetect, RealRecordingsOfEverySource) {
    const dwtest::ZoneHook hook("Europe/Berlin");
    dwtest::TempDir dir;
    struct Case {
        const char* what;
        std::string path;
        const char* key;
        const char* start;
    };
    // use_metadata_tags makes the muxer write keys that it would otherwise leave out, such as the
    // Apple and Android ones.
    const std::string apple = clip(
        "apple.mov", "-movflags use_metadata_tags -metadata com.apple.quicktime.creationdate=2026-10-15T14:03:22+0200");
    const std::string utc = clip("utc.mp4", "-metadata creation_time=2026-10-15T12:03:22Z");
    const std::string naive =
        clip("naive.mp4", "-movflags use_metadata_tags -metadata 'creation_time=2026-10-15 14:03:22'");
    const std::string offset = clip("offset.mp4", "-metadata date=2026-10-15T10:03:22-0400");
    const std::string android = clip(
        "android.mp4",
        "-movflags use_metadata_tags -metadata com.android.version=13 -metadata creation_time=2026-10-15T12:03:22Z");
    const std::string android_naive =
        clip("android_naive.mp4",
             "-movflags use_metadata_tags -metadata com.android.version=13 -metadata date=2026-10-15T14:03:22");
    // The tag is 2 s before the time in the name, close enough to be taken as the local clock. The
    // expected start is the tag's 14:03:20 and not the name's 14:03:22.
    const std::string mislabel = clip("20261015_140322.mp4", "-metadata creation_time=2026-10-15T14:03:20Z");
    const std::string named = clip("20261016_143005.mp4", "");
    const std::string pixel = clip("PXL_20261016_143005123.mp4", "");
    const std::string plain = clip("plain.mp4", "");
    const std::string drone = dir / "DJI_0001.MP4";
    // The copy gets its own folder so that the log written next to it cannot be picked up by
    // another clip. The plain clip has no date tag, and the new name holds no date either.
    std::filesystem::copy_file(plain, drone);
    dwfix::write_file(dir / "DJI_0001.SRT",
                      "1\r\n00:00:00,000 --> 00:00:00,033\r\n<font size=\"28\">FrameCnt: 1, DiffTime: 33ms\r\n"
                      "2026-10-16 14:30:05.123 [iso : 100] [latitude: 52.5] [altitude: 40.0]</font>\r\n\r\n");
    // GPS says 08:30:00.25 and the camera 10:30:05, a difference of 7204.75 s. That rounds to
    // +0200 and leaves the clock 4.75 s off, so the start is the GPS time, 10:30:00.25.
    const std::string gps = dwfix::gopro_mov("gopro_gps.mov", dwfix::gpmf_packet(3, "260616083000.250"),
                                             "-metadata creation_time=2026-06-16T10:30:05Z");
    // The first argument alone differs from the packet above. With 0 the time is not accepted as
    // GPS time and the camera clock is used.
    const std::string nolock = dwfix::gopro_mov("gopro_nolock.mov", dwfix::gpmf_packet(0, "260616083000.250"),
                                                "-metadata creation_time=2026-06-16T10:30:05Z");
    const std::string dav = dwfix::dhav_recording("rec.dav");
    const std::string touched = dir / "touched.mp4";
    std::filesystem::copy_file(plain, touched);
    const struct utimbuf when { 1792153805, 1792153805 };  // 2026-10-16 12:30:05 UTC
    // Without the set time the copy would have the time of the test run, so a failure has to stop
    // the test here.
    ASSERT_EQ(::utime(touched.c_str(), &when), 0);

    const Case cases[] = {
        {"Apple tag", apple, "apple", "2026-10-15T14:03:22+02:00"},
        {"creation time in UTC", utc, "creation_time", "2026-10-15T14:03:22+02:00"},
        {"creation time without zone", naive, "camera_local", "2026-10-15T14:03:22+02:00"},
        {"date with offset", offset, "creation_time", "2026-10-15T10:03:22-04:00"},
        {"Android", android, "android", "2026-10-15T14:03:22+02:00"},
        {"Android without zone", android_naive, "camera_local", "2026-10-15T14:03:22+02:00"},
        {"local clock labelled UTC", mislabel, "camera_local", "2026-10-15T14:03:20+02:00"},
        {"subtitle log", drone, "srt", "2026-10-16T14:30:05.123000+02:00"},
        {"GoPro GPS fixing the zone", gps, "gopro_gps", "2026-06-16T10:30:00.250000+02:00"},
        {"GoPro without GPS lock", nolock, "gopro", "2026-06-16T10:30:05+02:00"},
        {"camcorder, 188-byte packets", dwfix::mdpm_stream(false), "avchd", "2026-10-16T14:30:05+02:00"},
        {"camcorder, 192-byte packets", dwfix::mdpm_stream(true), "avchd", "2026-10-16T14:30:05+02:00"},
        {"Dahua recorder", dav, "dvr", "2026-10-16T14:30:05+02:00"},
        {"file name", named, "filename", "2026-10-16T14:30:05+02:00"},
        {"Pixel file name", pixel, "filename", "2026-10-16T16:30:05+02:00"},
        {"modified time", touched, "mtime", "2026-10-16T14:30:05+02:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty path means that a fixture could not be made. The fatal check ends the whole
        // test and not just this round of the loop.
        ASSERT_FALSE(c.path.empty());
        const dw::StartInfo s = start_of(c.path);
        EXPECT_EQ(s.key, c.key);
        EXPECT_EQ(s.start.iso(), c.start);
    }
    // The 4.75 s from the GoPro clip is shown as whole seconds, "+5".
    EXPECT_EQ(start_of(gps).source, gps_off("+5", "+0200"));
    EXPECT_EQ(start_of(drone).source,
              "Flight/camera log DJI_0001.SRT next to the video (per-frame date/time, the drone's or camera's local "
              "clock)");

    // exiftool reads the same QuickTime times.
    const std::string their_apple = exiftool("Keys:CreationDate", apple);
    // Skipping leaves the test at this point, so the checks that do not need exiftool all stand
    // above it.
    if (their_apple.empty()) GTEST_SKIP() << "exiftool not installed";
    EXPECT_EQ(their_apple, "2026-10-15T14:03:22+0200");
    EXPECT_EQ(start_of(apple).start.wall.iso() + "+0200", their_apple);
    // exiftool shows the UTC creation time of the movie header as written.
    EXPECT_EQ(exiftool("QuickTime:CreateDate", utc), "2026-10-15T12:03:22+0000");
    // Going back to UTC undoes the local conversion, 14:03:22+02:00 to 12:03:22, which has to
    // match the time in the movie header.
    EXPECT_EQ(start_of(utc).start.in_zone(dw::Zone::utc()).wall.iso() + "+0000", exiftool("QuickTime:CreateDate", utc));
}

// Wrappers for ffmpeg and ffprobe that log every start, so a test can count children.
struct CountingTools {
    // Declared before env and therefore destroyed after it, so the folder with the wrappers
    // outlives the setting that points to it.
    dwtest::TempDir dir;
    CountingTools() {
        for (const char* tool : {"ffmpeg", "ffprobe"}) {
            const std::string path = dir / tool;
            // The real tool is looked up while the folder setting does not yet point here; a
            // wrapper that resolved to itself would start itself over and over. exec replaces the
            // shell, so the caller gets the tool's own exit status, and "$@" passes arguments with
            // spaces unchanged.
            dwfix::write_file(path, "#!/bin/sh\necho " + std::string(tool) + " >> '" + (dir / "log") + "'\nexec " +
                                        dw::which(tool).value_or(std::string("/usr/bin/") + tool) + " \"$@\"\n");
            // The scripts need the execute bit, which a freshly written file does not normally
            // have.
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        }
        // An empty log lets starts() return 0 before the first tool has run.
        dwfix::write_file(dir / "log", "");
        env.set("DATEWEAVE_FFMPEG_DIR", dir.path());
        dw::TOOLS.clear();
    }
    // The environment is restored first and the found tools are forgotten after that. Otherwise
    // later tests could call wrappers in a folder that has been removed.
    ~CountingTools() {
        env.restore();
        dw::TOOLS.clear();
    }
    dwtest::EnvGuard env;
    std::size_t starts() const {
        const std::string log = dwfix::read_file(dir / "log");
        // Each wrapper start appends one line, so the number of line ends is the number of starts,
        // for both tools together.
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
    }
};

// Reads the rchar counter that Linux keeps for this process. It counts bytes passed through read
// calls even when they come from the page cache, so reading a file a second time would still show.
// Gives -1 where the counter cannot be read.
long long bytes_read() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

TEST(StartDetect, SecondDetectionReadsNothingAndStartsNothing) {
    const dwtest::ZoneHook hook("Europe/Berlin");
    // The wrappers are set up before the fixtures are made, so those runs may be in the log as
    // well. The loop therefore compares counts taken at different moments and not totals.
    CountingTools tools;
    const std::string gps = dwfix::gopro_mov("cache_gps.mov", dwfix::gpmf_packet(3, "260616083000.250"));
    const std::string m2ts = dwfix::mdpm_stream(true);
    const std::string dav = dwfix::dhav_recording("cache.dav");
    ASSERT_FALSE(gps.empty());
    ASSERT_FALSE(m2ts.empty());
    for (const std::string& path : {gps, m2ts, dav}) {
        SCOPED_TRACE(path);
        dw::MediaInfo info = dw::probe(path);
        // Probing may start tools of its own, so the count is taken after it; the first detection
        // is judged by what it adds.
        const std::size_t after_probe = tools.starts();
        const long long r0 = bytes_read();
        const dw::StartInfo first = dw::detect_start(info);
        const long long r1 = bytes_read();
        const std::size_t after_first = tools.starts();
        // The same record is used again without a new probe. What the readers stored in its hints
        // during the first call is the only thing that can save the work.
        const dw::StartInfo second = dw::detect_start(info);
        const long long r2 = bytes_read();
        EXPECT_EQ(first, second);
        EXPECT_EQ(tools.starts(), after_first);  // no child on the second call
        // The first detection read the file (or ran the tools); the second only the
        // few bytes of /proc/self/io itself.
        EXPECT_TRUE(r1 - r0 > 4096 || after_first > after_probe);
        // The limit cannot be zero because taking the measurement reads the counter file, which
        // itself counts as reading.
        EXPECT_LT(r2 - r1, 1024);
        // A copy takes the caches with it.
        dw::MediaInfo copy = info;
        const long long r3 = bytes_read();
        EXPECT_EQ(dw::detect_start(copy), first);
        EXPECT_LT(bytes_read() - r3, 1024);
        EXPECT_EQ(tools.starts(), after_first);
    }
    // The GoPro reader ran ffmpeg and ffprobe once each.
    EXPECT_GE(tools.starts(), 2u);
    EXPECT_EQ(dw::live_set_size(), 0u);
}

TEST(StartDetect, DetectionFollowsANewLocalZone) {
    dw::MediaInfo cam = video({}, "/v/20261016_143005.mp4");
    cam.vcodec = "h264";
    // The stored text has no offset, so it stays valid when the local zone changes. Had the first
    // call stored a finished start, the second would still answer in Berlin time.
    cam.hints["_mdpm"] = std::string("2026-10-16T14:30:05");
    dwtest::ZoneHook hook("Europe/Berlin");
    const dw::StartInfo berlin = dw::detect_start(cam);
    // The wall time stays 14:30:05 and the offset moves from +02:00 to +09:00, so the two starts
    // are different instants.
    hook.use("Asia/Tokyo");
    const dw::StartInfo tokyo = dw::detect_start(cam);
    EXPECT_EQ(berlin.start.iso(), "2026-10-16T14:30:05+02:00");
    EXPECT_EQ(tokyo.start.iso(), "2026-10-16T14:30:05+09:00");
    EXPECT_EQ(zone_of(tokyo), "Asia/Tokyo");
}

TEST(StartDetect, DriverPrintsTheStart) {
    const std::string path = dwfix::mdpm_stream(false);
    ASSERT_FALSE(path.empty());
    // The zone is passed through the environment because the command runs as a separate process,
    // which a hook set in this one would not reach.
    const std::string out = dwtest::shell_output("DATEWEAVE_TZ=Europe/Berlin " + std::string(DW_CLI_PATH) + " start " +
                                                 dwtest::shell_quote(path));
    // parse throws on output that is not JSON, which also fails the test when the command prints
    // nothing.
    const auto j = nlohmann::json::parse(out);
    EXPECT_EQ(j["start"], "2026-10-16T14:30:05+02:00");
    EXPECT_EQ(j["tz"], "Europe/Berlin");
    EXPECT_EQ(j["tz_key"], "Europe/Berlin");
    // A fold of 1 would mark the second pass of a repeated hour; 14:30 on 16 October occurs once
    // in Berlin, so it is 0.
    EXPECT_EQ(j["fold"], 0);
    EXPECT_EQ(j["key"], "avchd");
    EXPECT_EQ(j["confidence"], "normal");
    EXPECT_EQ(
        j["source"],
        "Camcorder recording date in the video stream (AVCHD 'MDPM'; the camera's own clock, read in this PC's time "
        "zone)");
}

}  // namespace

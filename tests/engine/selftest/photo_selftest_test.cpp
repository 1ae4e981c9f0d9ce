// The photo self-test: its generated JPEG carries the capture time the probe must
// read, the shipped HEIC sample says the same instant, a missing sample fails the
// run, and the passing run looks the same in every zone.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <QImage>
#include <QString>

#include "engine/photo/photo_probe.h"
#include "engine/platform/folders.h"
#include "engine/probe/photo_route.h"
#include "engine/probe/probe.h"
#include "engine/selftest/photo_selftest.h"
#include "engine/selftest/photo_selftest_detail.h"
#include "tests/engine/selftest/selftest_test_util.h"

namespace {

using dwtest::Lines;

// Gives the detected start in UTC followed by its confidence, so one comparison checks both and
// the text does not depend on the zone the start carries.
std::string utc_of(const std::string& path) {
    const dw::StartInfo s = dw::detect_photo_start(dw::probe(path));
    return s.start.in_zone(dw::Zone::utc()).iso() + (s.confidence == "high" ? " high" : " " + s.confidence);
}

TEST(PhotoSelftestSamples, GeneratedJpegCarriesTheCaptureTimeAndOffset) {
    dwtest::TempDir dir;
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    const std::string plain = dir / "plain.jpg";
    ASSERT_TRUE(picture.save(QString::fromStdString(plain), "JPEG"));
    // Binary mode on both the read and the write keeps the JPEG bytes as they are on platforms
    // that translate line ends.
    std::ifstream in(plain, std::ios::binary);
    const std::string jpeg{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    // 14:30:05 at four hours behind UTC is 18:30:05 UTC, the instant expected below.
    const std::string block = dw::photo_engine::_exif_block("2026:10:16 14:30:05", "-04:00");
    const std::string stamped = dir / "exif.jpg";
    // The temporary stream closes at the end of this statement, so the whole file is on disk
    // before it is probed.
    std::ofstream(stamped, std::ios::binary) << dw::photo_engine::_with_exif(jpeg, block);
    // Whatever this computer's zone, the offset fixes the instant.
    for (const char* tz : {"UTC", "Australia/Lord_Howe", "America/New_York"}) {
        dwtest::ZoneGuard zone(tz);
        EXPECT_EQ(utc_of(stamped), "2026-10-16T18:30:05+00:00 high") << tz;
    }
    // The picture itself is untouched by the added segment.
    EXPECT_EQ(QImage(QString::fromStdString(stamped)).size(), QSize(64, 48));
    // Input that does not begin like a JPEG must be refused, not given a segment.
    EXPECT_THROW(dw::photo_engine::_with_exif("GIF89a", block), dw::ValueError);
    // Exiftool, which is not ours, reads the same two tags.
    const std::string tags = dwtest::shell_output("exiftool -s3 -DateTimeOriginal -OffsetTimeOriginal " +
                                                  dwtest::shell_quote(stamped) + " 2>&1");
    // With -s3 Exiftool prints bare values, one to a line. Its error output is joined in, so a
    // warning or a missing program also fails the comparison.
    EXPECT_EQ(tags, "2026:10:16 14:30:05\n-04:00\n");
}

TEST(PhotoSelftestSamples, ShippedHeicSaysTheSameInstant) {
    const std::string heic = dw::app_dir() + "/assets/selftest.heic";
    ASSERT_TRUE(std::filesystem::exists(heic)) << "make it with scripts/make_selftest_heic.sh";
    EXPECT_EQ(utc_of(heic), "2026-10-16T18:30:05+00:00 high");
    const auto candidates = dw::photo_engine::_heic_candidates();
    // back() on an empty list is undefined, so this has to stop the test first.
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates.back(), heic);
}

TEST(PhotoSelftest, MissingHeicFailsButTheJpegIsStillTested) {
    dwtest::PrivateTemp temp;
    Lines lines;
    // The candidate list is passed in and names one absent file, so the result does not depend on
    // whether the shipped sample exists.
    EXPECT_FALSE(dw::photo_engine::_selftest(lines.log(), {temp.path() + "/nowhere/selftest.heic"}));
    ASSERT_EQ(lines.all.size(), 2u) << lines.text();
    EXPECT_EQ(lines.all[0], "FAIL: photo: assets/selftest.heic is missing from this build");
    // rfind from position 0 is a prefix test. Either outcome is accepted for the JPEG, since this
    // test asks only that it was still tried after the missing HEIC was reported.
    EXPECT_EQ(lines.all[1].rfind("PASS: photo selftest.jpg (800x600) EXIF time 2026-10-16T18:30:05+00:00", 0) == 0 ||
                  lines.all[1].rfind("FAIL: photo selftest.jpg: ", 0) == 0,
              true)
        << lines.all[1];
    EXPECT_TRUE(temp.empty()) << temp.listing();
}

class PhotoSelftestZones : public testing::TestWithParam<const char*> {};

TEST_P(PhotoSelftestZones, PassesWithTheSameLines) {
    dwtest::PrivateTemp temp;
    dwtest::ZoneGuard zone(GetParam());
    Lines lines;
    const bool ok = dw::photo_engine::selftest(lines.log());
    // Checked before the skip below, which leaves the test, so a skipped run must also have
    // cleared its temporary folder.
    EXPECT_TRUE(temp.empty()) << temp.listing();
    if (dwtest::photo_job_not_built(lines)) GTEST_SKIP() << "photo stamping is not built yet";
    EXPECT_TRUE(ok) << lines.text();
    ASSERT_EQ(lines.all.size(), 2u) << lines.text();
    EXPECT_EQ(
        lines.all[0],
        "PASS: photo selftest.jpg (800x600) EXIF time 2026-10-16T18:30:05+00:00, stamped -> selftest_stamped.jpg");
    // Both samples share the stem "selftest", so the second result finds selftest_stamped.jpg
    // taken and gets " (2)". This depends on the JPEG going first and on both results sharing a
    // folder.
    EXPECT_EQ(lines.all[1],
              "PASS: photo selftest.heic (640x480) EXIF time 2026-10-16T18:30:05+00:00, stamped -> "
              "selftest_stamped (2).jpg");
}

INSTANTIATE_TEST_SUITE_P(Zones, PhotoSelftestZones,
                         testing::Values("UTC", "Asia/Kolkata", "Australia/Lord_Howe", "America/New_York"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "Asia/Kolkata" becomes "Asia_Kolkata". Zones added to the
                             // list must still give distinct names, and one with a "-" or "+"
                             // would need replacing too.
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '/') c = '_';
                             return name;
                         });

}  // namespace

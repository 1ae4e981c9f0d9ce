// The photo job end to end in a private folder: names, the copy's type and metadata
// (read back by exiftool), the part-file discipline on failure and cancel, the report
// and its fingerprints (against sha256sum), and two jobs racing for one name.
#include "engine/photo/photo_job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include <QColorSpace>
#include <QImage>

#include "engine/base/errors.h"
#include "engine/job/job.h"
#include "engine/photo/photo_load.h"
#include "engine/photo/photo_probe.h"
#include "engine/photo/photo_save.h"
#include "engine/start/start_detect.h"
#include "tests/engine/photo/photo_fixtures.h"
#include "tests/engine/test_util.h"

namespace fs = std::filesystem;

namespace {

// Must return void, because ASSERT_EQ leaves by a plain return. That return ends this helper
// alone: after a failed command the calling test is marked failed but still runs on. Folding
// stderr into the output puts the tool's own complaint in the failure text.
void run(const std::string& cmd) {
    int status = 0;
    const std::string out = dwtest::shell_output(cmd + " 2>&1", &status);
    ASSERT_EQ(status, 0) << cmd << "\n" << out;
}

// Lists direct children by bare name, folders and leftover ".part" files included, so comparing
// the whole set also proves that nothing unexpected was left behind.
std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Keeps the 64 hex digits and drops the file name and newline, so the result compares directly
// with the job's fingerprints.
std::string sha256sum(const std::string& path) {
    return dwtest::shell_output("sha256sum " + dwtest::shell_quote(path) + " | cut -c1-64 | tr -d '\\n'");
}

// With -n the values come as numbers, so Orientation reads 6 and not a phrase. Parsing with
// exceptions off turns bad output into a non-array, which ends as an empty object. Callers then
// get their value() default, so a default of 0 or "" stands for "tag not there".
dwtest::Json tags_of(const std::string& path) {
    const std::string out = dwtest::shell_output(
        "exiftool -j -n -Orientation -DateTimeOriginal -Make -Model -GPSLatitude -YCbCrSubSampling -ImageWidth "
        "-ImageHeight -Compression -ColorType " +
        dwtest::shell_quote(path) + " 2>/dev/null");
    const dwtest::Json j = dwtest::Json::parse(out, nullptr, false);
    return j.is_array() && !j.empty() ? j[0] : dwtest::Json::object();
}

// Gives the raw profile bytes, or an empty string when the file has no profile, ready to compare
// with the .icc file that was embedded.
std::string icc_of(const std::string& path) {
    return dwtest::shell_output("exiftool -b -ICC_Profile " + dwtest::shell_quote(path) + " 2>/dev/null");
}

// The parse result is dereferenced unchecked, so `iso` must be a valid time. The fixed UTC zone
// keeps results independent of the machine's zone, and the source text comes back in the report's
// "Time from:" line.
dw::StartInfo start_at(const char* iso) {
    const dw::Zone z = dw::Zone::iana("UTC");
    return dw::StartInfo{dw::AwareTime{*dw::WallTime::parse_iso(iso), z, 0}, "typed by the test", "custom", z};
}

// Records the job's progress as text so that a test can compare the whole sequence at once. fn()
// captures `this`, so the object must stay in place and outlive the job that calls it.
struct Progress {
    std::vector<std::string> calls;
    // Optional hook that runs inside the callback, after the call is recorded. The job's progress
    // call does not return until it has finished, which lets a test change the folder at a known
    // step.
    std::function<void(const std::string&)> also;
    dw::ProgressFn fn() {
        return [this](double f, double left, const std::string& status) {
            // The fraction is cut to three characters, not rounded: 0.2 prints as "0.200000" and
            // becomes "0.2", and 0.25 would become "0.2" too. With -1 seconds left the entry reads
            // "0.2 -1 Stamping the photo...".
            calls.push_back(std::to_string(f).substr(0, 3) + " " + std::to_string(static_cast<int>(left)) + " " +
                            status);
            // Calling an empty std::function throws, and most tests set no hook.
            if (also) also(status);
        };
    }
};

// Gives each test its own folders: sources go into `photos`, and so do the copies unless a test
// sets another output folder. The three folders must stay declared above `env`, since members are
// built in declaration order and its initializer uses their paths.
struct PhotoJob : ::testing::Test {
    dwtest::TempDir data, tmp, photos;
    dwtest::EnvGuard env{{"LOCALAPPDATA", data.path()}, {"TMPDIR", tmp.path()}};
    std::string pending() const { return data / "DateWeave/pending"; }
    // The existence test has to come first, because is_empty throws for a missing path. A job that
    // never made the folder counts as clean just like one that emptied it.
    bool no_pending() const { return !fs::exists(pending()) || fs::is_empty(pending()); }

    // A w x h gradient photo with the given exiftool arguments written into it.
    std::string photo(const std::string& name, int w, int h, const std::string& tags = {}) {
        // `tags` goes into the shell command as it stands, so the caller must quote values with
        // spaces and the "<=" form, which the shell would otherwise take as a redirection. The
        // checks are EXPECT because ASSERT cannot be used in a function that returns a value; the
        // path comes back even when making the photo failed.
        const std::string path = photos / name;
        EXPECT_TRUE(dwtest::make_photo(path, w, h)) << name;
        if (!tags.empty()) {
            EXPECT_TRUE(dwtest::exiftool_write(path, tags)) << name;
        }
        return path;
    }
    // The file lies in `tmp`, not `photos`, so it never shows up in the folder listings. Tests use
    // it twice: exiftool embeds it in the source, and its bytes are the expected profile of the
    // copy. The temporary stream closes at the end of its statement, so the file is complete on
    // return.
    std::string srgb_profile() {
        const QByteArray icc = QColorSpace(QColorSpace::SRgb).iccProfile();
        const std::string path = tmp / "srgb.icc";
        std::ofstream(path, std::ios::binary).write(icc.constData(), icc.size());
        return path;
    }
};

}  // namespace

TEST(PhotoNames, OutputTypeAndFreeNumber) {
    dwtest::TempDir dir;
    struct Row {
        const char* src;
        const char* want;
    };
    // Extensions match in either case, and just the last one is replaced, so "a.b.jpeg" keeps
    // "a.b". TIFF and PNG keep their kind; the other rows, even the one without an extension,
    // become .jpg.
    const Row rows[] = {
        {"holiday.HEIC", "holiday_stamped.jpg"}, {"scan.TIFF", "scan_stamped.tif"}, {"scan.tif", "scan_stamped.tif"},
        {"logo.png", "logo_stamped.png"},        {"shot.webp", "shot_stamped.jpg"}, {"shot.bmp", "shot_stamped.jpg"},
        {"a.b.jpeg", "a.b_stamped.jpg"},         {"noext", "noext_stamped.jpg"},
    };
    // None of these files is created, as the name is worked out from the path and from what is
    // taken. That is why scan.TIFF and scan.tif can both get scan_stamped.tif with no number.
    for (const Row& r : rows) EXPECT_EQ(dw::output_path_for_photo(dir / r.src), dir / r.want) << r.src;
    // A name is taken by a file, or by its part alone.
    std::ofstream(dir / "x_stamped.jpg") << "";
    EXPECT_EQ(dw::output_path_for_photo(dir / "x.jpg"), dir / "x_stamped (2).jpg");
    std::ofstream(dir / "y_stamped.jpg.part") << "";
    EXPECT_EQ(dw::output_path_for_photo(dir / "y.jpg"), dir / "y_stamped (2).jpg");
    std::ofstream(dir / "y_stamped (2).jpg.part") << "";
    // Both earlier names are now held by part files alone, the plain one and number 2, so the
    // search goes on to 3.
    EXPECT_EQ(dw::output_path_for_photo(dir / "y.jpg"), dir / "y_stamped (3).jpg");
    // Another folder; never the source itself.
    EXPECT_EQ(dw::output_path_for_photo(dir / "x.jpg", dir / "out"), dir / "out/x_stamped.jpg");
    // Here the source already ends in "_stamped" and the output folder is its own; the suffix is
    // added once more, which keeps the result apart from the source.
    EXPECT_EQ(dw::output_path_for_photo(dir / "z_stamped.jpg", dir.path()), dir / "z_stamped_stamped.jpg");
}

TEST_F(PhotoJob, JpegCopyIsUprightAndKeepsItsMetadata) {
    PHOTO_TOOLS_OR_SKIP("convert", "exiftool");
    const std::string icc = srgb_profile();
    const std::string src = photo("cam.jpg", 640, 480,
                                  "'-Orientation#=6' '-DateTimeOriginal=2024:05:06 14:30:05' -Make=Canon "
                                  "'-Model=EOS R5' -GPSLatitude=48.1 -GPSLatitudeRef=N '-ICC_Profile<=" +
                                      icc + "'");
    dw::MediaInfo info = dw::probe_photo(src);
    // The file is stored as 640x480, but orientation 6 means a quarter turn, so the probe reports
    // the upright size, 480x640.
    ASSERT_EQ(info.width, 480);
    const dw::StartInfo start = dw::detect_start(info);
    Progress p;
    const dw::JobResult r = dw::run_job(info, start, dw::StampSettings{}, p.fn());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output, photos / "cam_stamped.jpg");
    EXPECT_EQ(r.message, "Saved cam_stamped.jpg");
    EXPECT_EQ(r.encoder, "photo");
    EXPECT_EQ(r.src_frames, 1);
    EXPECT_EQ(r.out_frames, 1);
    // The report is off in default settings, and without it neither file is fingerprinted, so
    // these three stay empty.
    EXPECT_EQ(r.src_sha256, "");
    EXPECT_EQ(r.out_sha256, "");
    EXPECT_EQ(r.report, "");
    EXPECT_EQ(p.calls, (std::vector<std::string>{"0.2 -1 Stamping the photo...", "1.0 0 Done"}));
    const dwtest::Json t = tags_of(r.output);
    // The pixels have been turned already. If the copy kept 6, viewers would turn it a second
    // time.
    EXPECT_EQ(t.value("Orientation", 0), 1);
    EXPECT_EQ(t.value("DateTimeOriginal", ""), "2024:05:06 14:30:05");
    EXPECT_EQ(t.value("Make", ""), "Canon");
    EXPECT_EQ(t.value("Model", ""), "EOS R5");
    // EXIF stores coordinates as fractions, so the value is compared with a tolerance.
    EXPECT_NEAR(t.value("GPSLatitude", 0.0), 48.1, 1e-6);
    EXPECT_EQ(t.value("YCbCrSubSampling", ""), "1 1");  // 4:4:4
    EXPECT_EQ(t.value("ImageWidth", 0), 480);
    EXPECT_EQ(t.value("ImageHeight", 0), 640);
    EXPECT_EQ(icc_of(r.output), dwtest::file_text(icc));
    EXPECT_EQ(listing(photos.path()), (std::set<std::string>{"cam.jpg", "cam_stamped.jpg"}));
    EXPECT_TRUE(no_pending());
    // The original is only read.
    EXPECT_EQ(tags_of(src).value("Orientation", 0), 6);
}

TEST_F(PhotoJob, EachSourceGetsItsOutputType) {
    PHOTO_TOOLS_OR_SKIP("convert", "exiftool", "heif-enc");
    const std::string icc = srgb_profile();
    struct Row {
        std::string src;
        std::string tags;
        std::string out;
    };
    // The `tags` text has two uses: it is written into the source, and the loop searches it for
    // "Make=" and "ICC" to decide which checks apply. The WebP row has no tags and is checked for
    // name and width alone.
    const std::vector<Row> rows = {
        {"holiday.HEIC", "-Make=Phone '-Orientation#=6'", "holiday_stamped.jpg"},
        {"scan.tiff", "-Make=Scanner '-ICC_Profile<=" + icc + "'", "scan_stamped.tif"},
        {"logo.png", "-IFD0:Make=Paint '-ICC_Profile<=" + icc + "'", "logo_stamped.png"},
        {"web.webp", "", "web_stamped.jpg"},
    };
    for (const Row& row : rows) {
        const std::string src = photo(row.src, 320, 240, row.tags);
        dw::MediaInfo info = dw::probe_photo(src);
        const dw::JobResult r = dw::run_job(info, start_at("2024-05-06T14:30:05"), dw::StampSettings{});
        EXPECT_EQ(r.output, photos / row.out) << row.src;
        const dwtest::Json t = tags_of(r.output);
        // This holds for the HEIC row too, although it carries orientation 6: the tag does not
        // swap its sides, unlike in the JPEG test above, where 640x480 turns into 480x640.
        EXPECT_EQ(t.value("ImageWidth", 0), 320) << row.src;
        if (row.tags.find("Make=") != std::string::npos) {
            EXPECT_EQ(t.value("Orientation", 0), 1) << row.src;
            EXPECT_FALSE(t.value("Make", "").empty()) << row.src;
        }
        if (row.tags.find("ICC") != std::string::npos) {
            EXPECT_EQ(icc_of(r.output), dwtest::file_text(icc)) << row.src;
        }
    }
    EXPECT_EQ(tags_of(photos / "scan_stamped.tif").value("Compression", 0), 5);  // LZW
    EXPECT_TRUE(no_pending());
}

TEST_F(PhotoJob, TransparencyIsKeptInPngAndDroppedInJpeg) {
    PHOTO_TOOLS_OR_SKIP("convert");
    for (const char* name : {"clear.png", "clear.webp"})
        run("convert -size 200x150 xc:none -fill red -draw 'circle 100,75 100,20' -define webp:lossless=true " +
            dwtest::shell_quote(photos / name));
    const auto png = dw::run_job(dw::probe_photo(photos / "clear.png"), start_at("2024-05-06T14:30:05"), {});
    const QImage kept(QString::fromStdString(png.output));
    EXPECT_TRUE(kept.hasAlphaChannel());
    // The top right corner lies about 124 pixels from the circle's centre (100,75), whose radius
    // is 55, so it was transparent in the source.
    EXPECT_EQ(qAlpha(kept.pixel(199, 0)), 0);
    const auto jpg = dw::run_job(dw::probe_photo(photos / "clear.webp"), start_at("2024-05-06T14:30:05"), {});
    EXPECT_EQ(jpg.output, photos / "clear_stamped.jpg");
    EXPECT_FALSE(QImage(QString::fromStdString(jpg.output)).hasAlphaChannel());
}

TEST_F(PhotoJob, ExifTooLargeForAJpegIsLeftOutAndTheProfileKept) {
    PHOTO_TOOLS_OR_SKIP("convert", "exiftool");
    const std::string icc = srgb_profile();
    // A WebP holds any size of EXIF; the JPEG copy's APP1 segment cannot.
    const std::string src = photo("big.webp", 160, 120, "-Make=Big '-Orientation#=1' '-ICC_Profile<=" + icc + "'");
    // Writes a comment of 70000 letters, more than the 65535 bytes that a JPEG segment's 16-bit
    // length can express. The double quotes let the shell expand $(...) and still pass the result
    // as one argument.
    run("exiftool -q -q -overwrite_original \"-UserComment=$(head -c 70000 /dev/zero | tr '\\0' x)\" " +
        dwtest::shell_quote(src));
    // Without this check, a source that never had the tag would make the empty Make further down
    // pass for the wrong reason.
    ASSERT_EQ(tags_of(src).value("Make", ""), "Big");
    const auto r = dw::run_job(dw::probe_photo(src), start_at("2024-05-06T14:30:05"), {});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output, photos / "big_stamped.jpg");
    // The EXIF is dropped as a whole, even the short Make, and the job still counts as a success.
    EXPECT_EQ(tags_of(r.output).value("Make", ""), "");
    EXPECT_EQ(icc_of(r.output), dwtest::file_text(icc));
}

TEST_F(PhotoJob, ReportLayoutAndFingerprintsEqualSha256sum) {
    PHOTO_TOOLS_OR_SKIP("convert");
    const std::string src = photo("a.jpg", 320, 240);
    dw::StampSettings st;
    st.report = true;
    Progress p;
    fs::create_directory(photos / "a_stamped_report.txt");  // a folder of that name counts as taken
    const auto start = start_at("2024-05-06T14:30:05");
    const auto r = dw::run_job(dw::probe_photo(src), start, st, p.fn());
    EXPECT_EQ(r.src_sha256, sha256sum(src));
    EXPECT_EQ(r.out_sha256, sha256sum(r.output));
    // The report's number is independent of the picture's: the copy is plain a_stamped.jpg, and
    // just the report moves to 2 because the folder holds its first name.
    EXPECT_EQ(r.report, photos / "a_stamped_report (2).txt");
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(p.calls, (std::vector<std::string>{"0.0 -1 Fingerprinting the original (SHA-256)...",
                                                 "0.2 -1 Stamping the photo...", "1.0 0 Done"}));
    const std::string text = dwtest::file_text(r.report);
    ASSERT_TRUE(text.ends_with("\n"));
    std::vector<std::string> lines;
    // Takes the text up to each newline, so a last line without one would be lost; the check for a
    // final newline above rules that out.
    for (std::size_t a = 0, b; (b = text.find('\n', a)) != std::string::npos; a = b + 1)
        lines.push_back(text.substr(a, b - a));
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "Date Weave 1.2.0 - photo stamp report");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Original: " + src);
    EXPECT_EQ(lines[3], "SHA-256:  " + sha256sum(src));
    EXPECT_EQ(lines[4], "Stamped:  " + r.output);
    EXPECT_EQ(lines[5], "SHA-256:  " + sha256sum(r.output));
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], "Stamp:    2:30:05 PM  May 6, 2024");
    EXPECT_EQ(lines[8], "Time from: typed by the test");
    // The time of making differs on each run, so just its shape is matched, with a numeric zone
    // offset such as +0000.
    EXPECT_TRUE(std::regex_match(lines[9], std::regex(R"(Made:     \d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4})")))
        << lines[9];
    EXPECT_EQ(lines[10], "The original file was only read, never changed.");
    // A numbered copy gets a report of its own name.
    const auto again = dw::run_job(dw::probe_photo(src), start, st);
    // The first copy still holds a_stamped.jpg, so this one gets number 2. Its report name is the
    // copy's name plus "_report", hence the number in the middle.
    EXPECT_EQ(again.output, photos / "a_stamped (2).jpg");
    EXPECT_EQ(again.report, photos / "a_stamped (2)_report.txt");
}

TEST_F(PhotoJob, ACancelLeavesOnlyTheOutputFolder) {
    PHOTO_TOOLS_OR_SKIP("convert");
    const std::string src = photo("c.jpg", 320, 240);
    const dw::MediaInfo info = dw::probe_photo(src);
    dw::CancelEvent cancel;
    // Set before the job starts, so the job stops at the first point where it looks at the event.
    cancel.set();
    for (const bool report : {false, true}) {
        dw::StampSettings st;
        st.report = report;
        st.out_dir = photos / (report ? "out2/deeper" : "out1/deeper");
        Progress p;
        EXPECT_THROW(dw::run_job(info, start_at("2024-05-06T14:30:05"), st, p.fn(), &cancel), dw::Cancelled);
        EXPECT_TRUE(fs::is_empty(st.out_dir)) << report;
        // Without a report the picture is drawn first; with one the first fingerprint stops it.
        EXPECT_EQ(p.calls.size(), 1u);
        // Compares two booleans: without a report the single status must be the stamping one, with
        // a report it must not be.
        EXPECT_EQ(p.calls.front().ends_with("Stamping the photo..."), !report);
    }
    // The output folders made for the jobs stay after a cancel, but no copy or part file does.
    EXPECT_EQ(listing(photos.path()), (std::set<std::string>{"c.jpg", "out1", "out2"}));
    EXPECT_TRUE(no_pending());
}

TEST_F(PhotoJob, FailuresSayWhyAndLeaveNothingBehind) {
    PHOTO_TOOLS_OR_SKIP("convert");
    const std::string src = photo("f.jpg", 320, 240);
    const dw::MediaInfo info = dw::probe_photo(src);
    const auto start = start_at("2024-05-06T14:30:05");
    const auto before = listing(photos.path());
    // Runs the job with an explicit output path, or none, and returns the error text. A job that
    // wrongly succeeds gives "no failure", so the comparison shows what happened.
    auto message = [&](const dw::MediaInfo& i, const dw::StampSettings& st, std::optional<std::string> out) {
        try {
            dw::run_job(i, start, st, {}, nullptr, std::nullopt, out);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("no failure");
    };
    EXPECT_EQ(message(info, {}, src), "Refusing to write over the original file.");
    std::ofstream(photos / "taken.jpg") << "x";
    // An explicitly given name is not moved to a free number as a derived one is: a file there, or
    // its part alone as in the next case, is an error.
    EXPECT_THROW(dw::run_photo_job(info, start, {}, {}, nullptr, photos / "taken.jpg"), dw::FileExists);
    std::ofstream(photos / "busy.jpg.part") << "";
    EXPECT_THROW(dw::run_photo_job(info, start, {}, {}, nullptr, photos / "busy.jpg"), dw::FileExists);
    dw::StampSettings none;
    none.date_fmt = none.time_fmt = "none";
    EXPECT_EQ(message(info, none, std::nullopt), "Nothing to stamp: choose a date, a time or both.");
    dw::MediaInfo wrong = info;
    // The file is still 320x240, so the finished picture disagrees with the probed width of 300.
    // The message names the real size.
    wrong.width = 300;
    EXPECT_EQ(message(wrong, {}, std::nullopt), "The stamped copy has the wrong size (320, 240).");
    dw::MediaInfo gone = info;
    gone.path = photos / "gone.jpg";
    EXPECT_THROW(dw::run_job(gone, start, {}), dw::OSError);
    // The two files the test made itself are added to the first listing; anything beyond them
    // would be a leftover of a failed job.
    auto expected = before;
    expected.insert({"taken.jpg", "busy.jpg.part"});
    EXPECT_EQ(listing(photos.path()), expected);
    EXPECT_TRUE(no_pending());
}

TEST_F(PhotoJob, ANameTakenBeforeTheRenameMovesToTheNextPhotoName) {
    PHOTO_TOOLS_OR_SKIP("convert");
    const std::string src = photo("x.jpg", 320, 240);
    Progress p;
    // Another program takes the final name while the picture is drawn.
    p.also = [&](const std::string& status) {
        if (status == "Stamping the photo...") std::ofstream(photos / "x_stamped.jpg") << "other";
    };
    const auto r = dw::run_job(dw::probe_photo(src), start_at("2024-05-06T14:30:05"), {}, p.fn());
    EXPECT_EQ(r.output, photos / "x_stamped (2).jpg");
    EXPECT_EQ(r.message, "Saved x_stamped (2).jpg");
    // The other program's file must keep its bytes: the job gives way and does not replace it.
    EXPECT_EQ(dwtest::file_text(photos / "x_stamped.jpg"), "other");
    EXPECT_EQ(listing(photos.path()), (std::set<std::string>{"x.jpg", "x_stamped.jpg", "x_stamped (2).jpg"}));
}

TEST_F(PhotoJob, TwoJobsAtOnceNeverShareAName) {
    PHOTO_TOOLS_OR_SKIP("convert");
    const std::string src = photo("t.jpg", 640, 480);
    const dw::MediaInfo info = dw::probe_photo(src);
    dw::JobResult a, b;
    // Each thread writes its own result, and these are read after both joins; `info` is shared but
    // const. An exception escaping either job would end the whole test program, not just fail this
    // test.
    std::thread one([&] { a = dw::run_job(info, start_at("2024-05-06T14:30:05"), {}); });
    std::thread two([&] { b = dw::run_job(info, start_at("2024-05-06T14:30:05"), {}); });
    one.join();
    two.join();
    // Either thread may win the plain name, so the test checks that the names differ and that the
    // folder holds exactly the pair.
    EXPECT_NE(a.output, b.output);
    EXPECT_EQ(listing(photos.path()), (std::set<std::string>{"t.jpg", "t_stamped.jpg", "t_stamped (2).jpg"}));
    EXPECT_TRUE(no_pending());
}

TEST_F(PhotoJob, TheCommandLineStampsAPhoto) {
    PHOTO_TOOLS_OR_SKIP("convert");
    const std::string src = photo("photo.jpg", 320, 240);
    int status = 0;
    const std::string out =
        dwtest::shell_output(std::string(DW_CLI_PATH) + " stamp " + dwtest::shell_quote(src) + " 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(fs::exists(photos / "photo_stamped.jpg")) << out;
}

// A JPEG is stamped while it is decoded; the copy is byte for byte the one that
// loading, drawing and saving one after the other make, wherever the stamp sits.
TEST_F(PhotoJob, AJpegStampedWhileDecodedEqualsTheStepByStepCopy) {
    PHOTO_TOOLS_OR_SKIP("convert", "exiftool");
    const std::string src = photo("s.jpg", 1200, 900, "-Make=Cam '-DateTimeOriginal=2024:05:06 14:30:05'");
    const dw::MediaInfo info = dw::probe_photo(src);
    const auto start = start_at("2024-05-06T14:30:05");
    for (const char* pos : {"tl", "c", "br"}) {
        dw::StampSettings st;
        st.position = pos;
        st.box = st.shadow = true;
        const dw::JobResult r = dw::run_job(info, start, st);
        const dw::LoadedPhoto step = dw::render_photo(info, start, st);
        // EXPECT_TRUE with == keeps a mismatch from printing two whole JPEGs into the log, as
        // EXPECT_EQ would.
        EXPECT_TRUE(dwtest::file_text(r.output) == dw::encode_photo(step.picture, ".jpg", step.exif, step.icc)) << pos;
        // Frees the name, so each position starts from the same folder contents.
        fs::remove(r.output);
    }
    // A CMYK JPEG takes the step-by-step road.
    run("convert -size 200x150 gradient:red-blue -colorspace CMYK " + dwtest::shell_quote(photos / "k.jpg"));
    const auto k = dw::run_job(dw::probe_photo(photos / "k.jpg"), start, {});
    EXPECT_EQ(tags_of(k.output).value("ImageWidth", 0), 200);
}

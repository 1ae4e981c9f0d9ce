// Bad input for the probe (it never crashes, hangs or guesses), paths FFmpeg could
// misread, the narrow runs behind a stand-in ffprobe, and the test driver's probe.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>

#include "engine/probe/probe_detail.h"
#include "engine/stamp_engine.h"
#include "tests/engine/test_util.h"

namespace {

using dw::Json;
using Strings = std::vector<std::string>;
using dwtest::media_fixture;
using dwtest::shell_quote;

std::string clip() {
    return media_fixture("clip.mp4",
                         "-f lavfi -i testsrc=s=160x120:r=25 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}
// MPEG-4 with B-frames in AVI carries no presentation times, so the probe needs more narrow runs
// here than for clip(). One second at 25 fps gives the 25 packets and the 0.04 s frame length that
// the tests below expect.
std::string bframes_avi() {
    return media_fixture("bframes.avi", "-f lavfi -i testsrc=s=160x120:r=25 -t 1 -c:v mpeg4 -bf 2");
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the caller's next line runs.
void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Folds an engine error into "Kind: message", so one comparison checks both its type and its
// wording. An exception that is not a dw::Error passes through and fails the test.
std::string what_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const dw::Error& e) {
        return std::string(e.kind()) + ": " + e.what();
    }
    return "";
}

// Puts a stand-in ffprobe into the tool cache for the life of the object.
class StandInFfprobe {
public:
    // `body` is a shell script body; "$REAL" is the real ffprobe and "$LOG" a file to
    // which each call's arguments are appended by the preamble.
    explicit StandInFfprobe(const std::string& body) {
        // The real tools are looked up before the cache is changed; they serve both as $REAL in
        // the script and as the pair the destructor puts back.
        real_ = dw::find_tools();
        script_ = dir_ / "ffprobe";
        log_ = dir_ / "calls.log";
        // Created empty, so calls() returns an empty list when the script has never run.
        write_file(log_, "");
        // The preamble logs the call before the body runs, so a call that the body makes fail is
        // still counted. "$*" joins the arguments with spaces and drops their quoting, which gives
        // one line per call as long as no argument holds a newline.
        write_file(script_, "#!/bin/sh\nREAL=" + shell_quote(real_.ffprobe) + "\nLOG=" + shell_quote(log_) +
                                "\nprintf '%s\\n' \"$*\" >> \"$LOG\"\n" + body + "\n");
        ::chmod(script_.c_str(), 0755);
        dw::TOOLS.set(dw::ToolPair{real_.ffmpeg, script_});
    }
    // The destructor body runs before dir_ is destroyed, so the cache stops naming the script
    // before the script is deleted.
    ~StandInFfprobe() { dw::TOOLS.set(real_); }
    StandInFfprobe(const StandInFfprobe&) = delete;
    StandInFfprobe& operator=(const StandInFfprobe&) = delete;

    Strings calls() const {
        Strings lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    dwtest::TempDir dir_;
    dw::ToolPair real_;
    std::string script_, log_;
};

TEST(ProbeInput, BadInputIsRefusedClearly) {
    dwtest::TempDir dir;
    const std::string jpeg = media_fixture("one.jpg", "-f lavfi -i testsrc=s=64x48 -frames:v 1");
    // The cover picture is a video stream marked attached_pic. The probe must not take it for
    // footage, so this file counts as audio only.
    const std::string m4a_cover =
        media_fixture("cover.m4a", "-f lavfi -i sine=d=1 -i " + shell_quote(jpeg) +
                                       " -map 0 -map 1 -c:a aac -c:v mjpeg -disposition:v:0 attached_pic");
    const std::string pgm = media_fixture("one.pgm", "-f lavfi -i testsrc=s=64x48 -frames:v 1");
    ASSERT_FALSE(jpeg.empty() || m4a_cover.empty() || pgm.empty());

    write_file(dir / "empty.mp4", "");
    write_file(dir / "empty.jpg", "");
    write_file(dir / "short.mp4", "hello");
    std::string readme;
    for (int i = 0; i < 200; ++i) readme += "line " + std::to_string(i) + " of a plain text file with some words\n";
    write_file(dir / "readme.txt", readme);
    write_file(dir / "subs.srt", "1\n00:00:00,000 --> 00:00:01,000\nhello\n\n");
    // The same JPEG under two names takes two routes: as photo.mp4 it is refused as a still
    // picture, as photo.JPG it is accepted by the photo engine at the end of this test.
    std::filesystem::copy_file(jpeg, dir / "photo.mp4");
    std::filesystem::copy_file(jpeg, dir / "photo.JPG");
    // The text of readme.txt under a picture name is turned down by the photo reader, with another
    // message than the one for the .txt file.
    write_file(dir / "readme.png", readme);
    std::filesystem::create_directory(dir / "folder.mp4");
    // Opening a FIFO that has no writer blocks the reader, so the probe has to refuse it by its
    // file type without opening it for reading.
    ASSERT_EQ(::mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
    // A single picture whose name holds a number pattern, beside a series it would match.
    for (const char* name : {"p%d.pgm", "p1.pgm", "p2.pgm", "p3.pgm"}) std::filesystem::copy_file(pgm, dir / name);

    const std::string not_ffmpeg =
        "NotAVideo: Not a video FFmpeg can read (an unknown format, not a video, or badly damaged).";
    const struct {
        std::string path;
        std::string want;
    } cases[] = {
        {dir / "empty.mp4", "NotAVideo: The file is empty (0 bytes)."},
        {dir / "empty.jpg", "NotAVideo: The file is empty (0 bytes)."},
        {dir / "short.mp4", not_ffmpeg},
        {dir / "readme.txt", "NotAVideo: This is a text file, not a video."},
        {dir / "subs.srt", "NotAVideo: This file has no video stream."},
        {dir / "photo.mp4", "NotAVideo: This is a still picture, not a video."},
        {dir / "readme.png", "NotAVideo: Not a photo Date Weave can read (UnsupportedFormatError)."},
        {m4a_cover, "NotAVideo: This file has no video stream (it is audio only)."},
        {dir / "folder.mp4", "NotAVideo: This is a folder, not a video."},
        {dir / "pipe.mp4", "NotAVideo: This is a pipe, a socket or a device, not a video file."},
        {"/dev/null", "NotAVideo: This is a pipe, a socket or a device, not a video file."},
        {"/dev/zero", "NotAVideo: This is a pipe, a socket or a device, not a video file."},
        {dir / "p%d.pgm", "NotAVideo: This is a still picture, not a video."},
        {dir / "missing.mp4", "FileNotFound: Cannot read " + (dir / "missing.mp4") + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(what_of([&] { dw::probe(c.path); }), c.want) << c.path;
        // The limit is checked once the probe has returned; it catches a case that does return its
        // message but only after long reading or waiting.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.path;
    }
    // No tool started for a refused file may remain in the live set.
    EXPECT_EQ(dw::live_set_size(), 0u);

    // A real picture with a photo extension goes to the photo engine, whatever the case.
    dw::MediaInfo photo = dw::probe(dir / "photo.JPG");
    EXPECT_EQ(photo.fmt_name, "photo");
    // The generated picture gives no recording date to go by, so the start falls back to the
    // file's modification time.
    EXPECT_EQ(dw::detect_start(photo).key, "mtime");
}

TEST(ProbeInput, NoToolRunForFilesRefusedUpFront) {
    dwtest::TempDir dir;
    write_file(dir / "empty.mp4", "");
    ASSERT_EQ(::mkfifo((dir / "pipe.mov").c_str(), 0600), 0);
    // The link has a harmless name but leads to the FIFO, so the check must look at the target's
    // type and not at the link.
    ASSERT_EQ(::symlink((dir / "pipe.mov").c_str(), (dir / "link.mp4").c_str()), 0);
    StandInFfprobe ffprobe("exec \"$REAL\" \"$@\"");
    for (const char* name : {"empty.mp4", "pipe.mov", "link.mp4", ".", "photo.jpeg"}) {
        // Written when its turn comes. With a photo extension and text inside, it must be refused
        // without an ffprobe run as well.
        if (std::string(name) == "photo.jpeg") write_file(dir / name, "not really a photo");
        EXPECT_THROW(dw::probe(dir / name), dw::NotAVideo) << name;
    }
    // The log is still empty after five refusals, so none of them started ffprobe.
    EXPECT_EQ(ffprobe.calls(), Strings{});

    // An ordinary MP4 costs the main pass and the 60-packet check, nothing more.
    const std::string mp4 = clip();
    dw::probe(mp4);
    const Strings calls = ffprobe.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "-v error -print_format json -show_format -show_streams " + mp4);
    EXPECT_EQ(calls[1],
              "-v error -select_streams 0 -read_intervals %+#60 -show_entries packet=pts_time -of csv=p=0 " + mp4);
}

TEST(ProbeInput, PathsFfmpegCouldMisread) {
    const std::string mp4 = clip();
    ASSERT_FALSE(mp4.empty());
    const dw::MediaInfo base = dw::probe(mp4);
    dwtest::TempDir dir;
    // With a real folder named "http:", the relative name http:/server.mp4 is a valid path that
    // also looks like a URL.
    std::filesystem::create_directory(dir / "http:");
    // These names look like an option (leading dash), a protocol (http:, file:, concat:) or a
    // numbered picture series (%d), or hold bytes that are not valid UTF-8. Each must reach
    // ffprobe as a plain file name.
    const Strings names{
        "with space 'single' \"double\" $(x) `y`.mp4",
        "new\nline.mp4",
        "bad\xff\xfe name.mp4",
        "-starts-with-dash.mp4",
        "http:/server.mp4",
        "file:clip.mp4",
        "concat:a.mp4|b.mp4",
        "pct%d.mp4",
        "semi;colon&amp.mp4",
    };
    for (const auto& name : names) {
        const std::string path = dir / name;
        std::filesystem::copy_file(mp4, path);
        const dw::MediaInfo info = dw::probe(path);
        EXPECT_EQ(info.path, path);
        // The files are copies of one clip, so any difference from base means that something other
        // than the named file was read.
        EXPECT_EQ(info.duration, base.duration) << name;
        EXPECT_EQ(info.fps_str, base.fps_str) << name;
        EXPECT_EQ(info.nb_frames, base.nb_frames) << name;
        EXPECT_EQ(info.size, base.size) << name;
    }
    // A relative name is made absolute against the current folder first.
    const auto cwd = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is put back before the results are
    // checked.
    std::filesystem::current_path(dir.path());
    const std::string relative = what_of([] { dw::probe("-starts-with-dash.mp4"); });
    // Normalising drops the "./" and lets ".." cancel the first "http:", which leaves
    // http:/server.mp4 under the temporary folder. The double mention also shows that "http:" is
    // treated as a folder name.
    const dw::MediaInfo rel = dw::probe("./http:/../http:/server.mp4");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(relative, "");
    EXPECT_EQ(rel.path, dir / "http:/server.mp4");
}

TEST(ProbeInput, FileVanishingMidProbe) {
    const std::string avi = bframes_avi();
    ASSERT_FALSE(avi.empty());
    dwtest::TempDir dir;
    const std::string path = dir / "vanishing.avi";

    // Gone after the main pass: the narrow runs print nothing and give neutral answers.
    {
        std::filesystem::copy_file(avi, path);
        // The real ffprobe runs first and its exit code is kept. The file is then deleted if the
        // arguments contain -show_format, which marks the main pass, so that pass succeeds and the
        // later runs find nothing.
        StandInFfprobe ffprobe(
            "\"$REAL\" \"$@\"; rc=$?\n"
            "case \"$*\" in *-show_format*) rm -f " +
            shell_quote(path) + ";; esac\nexit $rc");
        const dw::MediaInfo info = dw::probe(path);
        EXPECT_FALSE(info.pts_missing);
        EXPECT_EQ(info.pts_offset, 0.0);
        EXPECT_EQ(info.field_order, "");
        // The duration was already in the main pass's output, so it survives the loss of the file.
        // The missing timestamps, seen on the intact file as pts_missing and a 0.04 s offset, can
        // no longer be detected.
        EXPECT_EQ(info.duration, 1.0);
        EXPECT_TRUE(info.probe_notes.empty());
        EXPECT_GE(ffprobe.calls().size(), 3u);  // main pass, packets, first frame
    }
    // Gone before the main pass: ffprobe's own words.
    {
        std::filesystem::copy_file(avi, path);
        // Here the file is removed before the real ffprobe starts, so its error output is what
        // follows the first line of the message.
        StandInFfprobe ffprobe("rm -f " + shell_quote(path) + "\nexec \"$REAL\" \"$@\"");
        EXPECT_EQ(what_of([&] { dw::probe(path); }),
                  "ValueError: Can't read this file as a video:\n" + path + ": No such file or directory");
    }
    EXPECT_EQ(dw::live_set_size(), 0u);
}

TEST(ProbeInput, NarrowRunsIgnoreExitCodes) {
    const std::string avi = bframes_avi();
    ASSERT_FALSE(avi.empty());
    const dw::MediaInfo real = dw::probe(avi);
    // Without missing timestamps in the real result, the comparison below would say little about
    // the narrow runs.
    ASSERT_TRUE(real.pts_missing);
    // The output stays genuine, but every run except the main pass exits with 1. An equal
    // MediaInfo then shows that the narrow runs are judged by what they print.
    StandInFfprobe ffprobe(
        "\"$REAL\" \"$@\"; rc=$?\n"
        "case \"$*\" in *-show_format*) exit $rc;; esac\nexit 1");
    EXPECT_EQ(dw::probe(avi), real);
    EXPECT_EQ(dw::_count_packets(avi, 0, {}), 25);
    EXPECT_EQ(dw::_decode_delay(avi, 0), 0.04);
}

TEST(ProbeInput, NarrowRunsOnUnusableOutput) {
    const std::string avi = bframes_avi();
    ASSERT_FALSE(avi.empty());
    StandInFfprobe ffprobe("echo 'garbage, not what was asked'\necho 'more garbage' >&2\nexit 3");
    // The output is split at commas and white space, which makes five entries of this line. The 3
    // limits what is asked of ffprobe; the reply is not cut to it.
    EXPECT_EQ(dw::_first_packets(avi, 0, {}, 3), (Strings{"garbage", "not", "what", "was", "asked"}));
    // Output without a usable number must end as zero, not as an exception.
    EXPECT_EQ(dw::_count_packets(avi, 0, {}), 0);
    EXPECT_EQ(dw::scan_duration(avi, 0, 0.0), 0.0);
    EXPECT_EQ(dw::_first_frame_field_order(avi, 0, {}), "");
    EXPECT_EQ(dw::_decode_delay(avi, 0), 0.0);
    // A failed main pass is judged by its error output.
    EXPECT_EQ(what_of([&] { dw::probe(avi); }), "ValueError: Can't read this file as a video:\nmore garbage");
}

TEST(ProbeInput, MainPassPrintingNoJson) {
    const std::string avi = bframes_avi();
    ASSERT_FALSE(avi.empty());
    // The script exits with 0, so the failure has to be noticed while parsing the text and not
    // from the exit code.
    StandInFfprobe ffprobe("echo '{\"streams\": [ oops'");
    // The engine's own error with a sentence for the file list, not the JSON library's.
    try {
        dw::probe(avi);
        ADD_FAILURE() << "no error";
    } catch (const dw::ValueError& e) {
        EXPECT_STREQ(e.what(),
                     "ffprobe's description of this file could not be read (its output is damaged or cut short).");
    }
    EXPECT_EQ(dw::live_set_size(), 0u);
}

TEST(ProbeInput, PacketCountHonoursCancel) {
    const std::string avi = bframes_avi();
    ASSERT_FALSE(avi.empty());
    // With exec the shell becomes the sleep, so ending the child ends the sleep itself and leaves
    // no grandchild holding the output pipe.
    StandInFfprobe ffprobe("exec sleep 30");
    dw::CancelEvent cancel;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel.set();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(dw::_count_packets(avi, 0, {"-f", "avi"}, &cancel), dw::Cancelled);
    // The thread uses cancel by reference, so it must be finished before cancel goes out of scope.
    setter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(dw::live_set_size(), 0u);
}

// ---- the test driver -----------------------------------------------------------------------

std::pair<int, Json> cli_probe(const std::string& path) {
    int status = 0;
    const std::string out = dwtest::shell_output(std::string(DW_CLI_PATH) + " probe " + shell_quote(path), &status);
    // The status is in the form wait() gives and has to be decoded; -1 stands for a driver that
    // did not exit normally. Output that is not JSON makes the parse throw, so errors must be
    // printed as JSON too.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Json::parse(out)};
}

TEST(ProbeInput, DriverPrintsEveryField) {
    const std::string mp4 = clip();
    ASSERT_FALSE(mp4.empty());
    const auto [rc, j] = cli_probe(mp4);
    EXPECT_EQ(rc, 0);
    Strings keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    const Strings fields{"path",
                         "duration",
                         "width",
                         "height",
                         "coded_width",
                         "coded_height",
                         "rotation",
                         "fps",
                         "fps_str",
                         "vcodec",
                         "v_index",
                         "v_start",
                         "f_start",
                         "nb_frames",
                         "audio",
                         "tags",
                         "mtime",
                         "size",
                         "pix_fmt",
                         "bit_depth",
                         "color_transfer",
                         "color_primaries",
                         "color_space",
                         "color_range",
                         "v_duration",
                         "duration_source",
                         "dropped",
                         "fmt_name",
                         "fmt_long",
                         "raw",
                         "fps_source",
                         "pts_missing",
                         "pts_offset",
                         "field_order",
                         "header_duration",
                         "probe_notes",
                         "hints"};
    // Compares the order as well as the names. The list is not alphabetical, so it matches only if
    // the fields are printed in exactly this sequence.
    EXPECT_EQ(keys, fields);
    const dw::MediaInfo info = dw::probe(mp4);
    EXPECT_EQ(j["path"], info.path);
    EXPECT_EQ(j["duration"], info.duration);
    EXPECT_EQ(j["fps_str"], info.fps_str);
    EXPECT_EQ(j["mtime"], info.mtime);
    EXPECT_EQ(j["hints"], (Json{{"fmt_name", info.fmt_name}, {"handlers", Json::array({"VideoHandler"})}}));
    EXPECT_EQ(j["tags"]["handler_name"], "VideoHandler");

    const auto [rc2, err] = cli_probe("/nonexistent/clip.mp4");
    // An engine error gives exit code 3 and an object with the error's kind and message in place
    // of the fields.
    EXPECT_EQ(rc2, 3);
    EXPECT_EQ(err, (Json{{"error", "FileNotFound"},
                         {"message", "Cannot read /nonexistent/clip.mp4: No such file or directory"}}));
    dwtest::TempDir dir;
    write_file(dir / "e.mov", "");
    EXPECT_EQ(cli_probe(dir / "e.mov").second,
              (Json{{"error", "NotAVideo"}, {"message", "The file is empty (0 bytes)."}}));
}

}  // namespace

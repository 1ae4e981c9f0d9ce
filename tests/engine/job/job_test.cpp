/*
 * Runs complete stamping jobs on short clips made with the real ffmpeg, then checks the copy, the
 * report, the messages and what is left on disk. A test makes a clip, probes it and hands the
 * result to run_job with a start time and settings. The fixture redirects the data and temporary
 * folders, so leftovers of a job can be told apart from anything else on the machine. Failures are
 * provoked through cancel events, resource limits that child processes inherit, and wrapper
 * scripts placed in front of ffmpeg and ffprobe.
 */
#include <filesystem>
#include <fstream>
#include <set>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/base/errors.h"
#include "engine/ffmpeg/tools.h"
#include "engine/job/job.h"
#include "engine/job/report.h"
#include "engine/platform/folders.h"
#include "engine/platform/process.h"
#include "engine/probe/probe.h"
#include "engine/time/localtime.h"
#include "tests/engine/test_util.h"

namespace fs = std::filesystem;

namespace {

// Builds the clock start from a local time and an IANA zone name. The parsed time is dereferenced
// without a check, so the text has to be a valid ISO time.
dw::StartInfo start_at(const char* iso, const char* zone) {
    const dw::Zone z = dw::Zone::iana(zone);
    return dw::StartInfo{dw::AwareTime{*dw::WallTime::parse_iso(iso), z, 0}, "typed by the test", "custom", z};
}

// Runs ffmpeg through the shell, so arguments follow shell quoting. ASSERT_EQ needs a void
// function and returns from this helper alone; the calling test is marked as failed but carries
// on.
void make(const std::string& args) {
    int rc = 0;
    const std::string out = dwtest::shell_output("ffmpeg -nostdin -v error -y " + args + " 2>&1", &rc);
    ASSERT_EQ(rc, 0) << args << "\n" << out;
}

std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Full paths of the entries in the temporary folder whose names begin with "dateweave_". Under the
// Job fixture that folder is private, so work folders of other programs are not counted.
std::set<std::string> work_folders() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dw::temp_dir()))
        if (e.path().filename().string().rfind("dateweave_", 0) == 0) names.insert(e.path().string());
    return names;
}

// Writes past `bytes` fail, in this process and the children it starts, while the
// object lives. Only the soft limit is lowered, so it can always be raised again.
class FileSizeLimit {
public:
    // The present hard limit is passed back unchanged, since an unprivileged process that lowers
    // it cannot raise it again.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        const rlimit small{bytes, old_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &small);
        // Crossing the limit normally kills the process with SIGXFSZ. Ignored, the signal does
        // nothing and the write fails with an error instead; an ignored signal stays ignored
        // across exec, so FFmpeg sees the failed write too.
        old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    }
    // The limit is lifted before the old signal action returns, so there is no moment in which a
    // write could meet the small limit with the deadly default action.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_signal_);
    }
    // A copy would put the old limit and signal action back a second time, possibly in the middle
    // of another object's life.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    sighandler_t old_signal_ = SIG_DFL;
};

// A private data folder and temporary folder for each test.
struct Job : ::testing::Test {
    dwtest::TempDir data, tmp, videos;
    // Declared after the folders because it uses their paths. Members are destroyed in reverse
    // order, so the variables are put back before the folders go away.
    dwtest::EnvGuard env{{"LOCALAPPDATA", data.path()}, {"TMPDIR", tmp.path()}};
    std::string pending() const { return data / "DateWeave/pending"; }
    // True when the video folder lists the same names as before, no work folder remains and no
    // pending record is left. The pending folder itself may stay, or may not have been made yet if
    // the job ended early.
    bool nothing_left_behind(const std::set<std::string>& before) {
        return listing(videos.path()) == before && work_folders().empty() &&
               (!fs::exists(pending()) || fs::is_empty(pending()));
    }
};

}  // namespace

TEST_F(Job, StampsEveryKindOfSourceIntoAVerifiedCopy) {
    struct Case {
        const char* name;
        std::string make;
        // Null stands for the default frame rate setting.
        const char* fps;
        const char* start;
        const char* zone;
    };
    const std::string v = " -c:v libx264 -preset ultrafast ";
    // The rows differ in container, codec, rotation, interlacing, bit depth and audio tracks. Two
    // start times matter as well: 23:59:59.5 with a 1 s clip runs over midnight, and 01:59:59 on 8
    // March 2026 in New York with a 2 s clip runs over the jump from 02:00 to 03:00.
    const std::vector<Case> cases = {
        {"plain.mp4", "-f lavfi -i testsrc2=s=192x108:r=25:d=1.5 -f lavfi -i sine=d=1.5" + v + "-c:a aac", nullptr,
         "2026-06-14T09:15:58", "Europe/Berlin"},
        {"rotated.mov", "-f lavfi -i testsrc2=s=192x108:r=30:d=1" + v + "-metadata:s:v rotate=90", nullptr,
         "2026-06-14T23:59:59.5", "Europe/Berlin"},
        {"interlaced.mts",
         "-f lavfi -i testsrc2=s=192x108:r=25:d=1 -vf tinterlace=interleave_top,setfield=tff -c:v mpeg2video "
         "-flags +ilme+ildct -alternate_scan 1 -top 1 -f mpegts",
         nullptr, "2026-01-01T00:00:00", "UTC"},
        {"no_times.avi", "-f lavfi -i testsrc2=s=192x108:r=25:d=1 -c:v mpeg4 -bf 2", nullptr, "2026-05-05T05:05:05",
         "Asia/Tokyo"},
        {"tenbit.mkv",
         "-f lavfi -i testsrc2=s=192x108:r=24:d=1 -pix_fmt yuv420p10le -c:v libx265 -preset ultrafast "
         "-x265-params log-level=none",
         nullptr, "2026-07-01T12:00:00", "Australia/Lord_Howe"},
        {"raw.264", "-f lavfi -i testsrc2=s=192x108:r=30000/1001:d=1" + v + "-f h264", "30000/1001",
         "2026-03-08T12:00:00", "UTC"},
        {"two_audio.mp4",
         "-f lavfi -i testsrc2=s=192x108:r=25:d=1 -f lavfi -i sine=d=1 -f lavfi -i sine=f=200:d=1 -map 0 -map 1 -map "
         "2" +
             v + "-c:a:0 aac -c:a:1 mp3",
         nullptr, "2026-02-02T02:02:02", "Europe/London"},
        {"dst.mp4", "-f lavfi -i testsrc2=s=192x108:r=25:d=2" + v, nullptr, "2026-03-08T01:59:59", "America/New_York"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.make + " " + (videos / c.name));
        // A raw H.264 stream has no container to carry frame times, so that row states its rate,
        // 30000/1001, explicitly.
        const dw::MediaInfo info = dw::probe(videos / c.name, c.fps ? dw::FpsSetting(c.fps) : dw::FpsSetting());
        // Taken after the clip was made, so the source is part of the list and the comparison
        // below shows just what the job added.
        const auto before = listing(videos.path());
        std::vector<double> fractions;
        const dw::JobResult r = dw::run_job(info, start_at(c.start, c.zone), dw::StampSettings{},
                                            [&](double f, double, const std::string&) { fractions.push_back(f); });
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.output, videos / (fs::path(c.name).stem().string() + "_stamped.mp4"));
        // The message names the file without its folder.
        EXPECT_EQ(r.message, "Saved " + fs::path(r.output).filename().string());
        EXPECT_EQ(r.encoder, "libx264");
        EXPECT_GT(r.src_frames, 0);
        EXPECT_EQ(r.out_frames, r.src_frames);
        // Other warnings are let through; one that begins with "Frame" would contradict the equal
        // frame counts checked above.
        for (const auto& w : r.warnings) EXPECT_EQ(w.rfind("Frame", 0), std::string::npos) << w;
        // With default settings no report is asked for, and then no fingerprint of the source is
        // returned either.
        EXPECT_TRUE(r.src_sha256.empty() && r.report.empty());
        EXPECT_FALSE(fractions.empty());
        const std::string tags = dwtest::shell_output(
            "ffprobe -v error -show_entries format_tags=comment -of "
            "default=nw=1:nk=1 '" +
            r.output + "'");
        EXPECT_EQ(tags.rfind("Date/time stamp burned in by Date Weave 1.2.0. Clock start ", 0), 0u) << tags;
        // Exactly one new name may appear. A leftover ".part" file or an unasked report would make
        // the sets differ.
        auto after = before;
        after.insert(fs::path(r.output).filename().string());
        EXPECT_EQ(listing(videos.path()), after);
        EXPECT_TRUE(work_folders().empty());
    }
    // A taken name moves on to " (2)"; the file in the way is untouched.
    const dw::MediaInfo info = dw::probe(videos / "plain.mp4");
    const auto size = fs::file_size(videos / "plain_stamped.mp4");
    // No callback and no cancel event are passed here; both may be left out.
    const dw::JobResult again =
        dw::run_job(info, start_at("2026-06-14T09:15:58", "Europe/Berlin"), dw::StampSettings{});
    EXPECT_EQ(again.output, videos / "plain_stamped (2).mp4");
    EXPECT_EQ(fs::file_size(videos / "plain_stamped.mp4"), size);
}

TEST_F(Job, ReportWithFingerprintsAndTrackNote) {
    // Input 0 is mapped twice, which gives two video tracks, #0 and #1, and the audio as #2. Track
    // #1 is then the extra one that the note must name.
    make(
        "-f lavfi -i testsrc2=s=192x108:r=25:d=1 -f lavfi -i sine=d=1 -map 0 -map 0 -map 1 -c:v libx264 -preset "
        "ultrafast -c:a aac " +
        (videos / "clip.mp4"));
    // Takes the report's first name, so the report has to move on to "(2)" and leave this file as
    // it is.
    std::ofstream(videos / "clip_stamped_report.txt") << "someone else's";
    const dw::MediaInfo info = dw::probe(videos / "clip.mp4");
    dw::StampSettings st;
    st.report = true;
    std::vector<std::string> statuses;
    const dw::JobResult r = dw::run_job(info, start_at("2026-06-14T09:15:58.1239", "Europe/Berlin"), st,
                                        [&](double, double, const std::string& s) {
                                            // The callback may be called many times with one
                                            // status; keeping a status just when it changes leaves
                                            // the order of the stages.
                                            if (statuses.empty() || statuses.back() != s) statuses.push_back(s);
                                        });
    EXPECT_EQ(r.report, videos / "clip_stamped_report (2).txt");
    // sha256sum prints the 64 hexadecimal digits first and the file name after them. It gives a
    // result that does not depend on the program's own hashing.
    auto sha = [](const std::string& p) { return dwtest::shell_output("sha256sum '" + p + "'").substr(0, 64); };
    EXPECT_EQ(r.src_sha256, sha(videos / "clip.mp4"));
    EXPECT_EQ(r.out_sha256, sha(r.output));
    EXPECT_EQ(statuses.front(), "Fingerprinting the original (SHA-256)...");
    EXPECT_EQ(statuses.back(), "Fingerprinting the result (SHA-256)...");
    EXPECT_EQ(r.track_note.rfind("1 extra track(s) not copied: #1 video", 0), 0u) << r.track_note;
    std::ifstream in(r.report);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // Fragments are compared, not the whole text, since the creation time and computer name differ
    // from run to run. The start typed as 58.1239 must appear as 58.123: further digits are cut
    // off, as rounding would give 58.124.
    for (const std::string& expected : std::vector<std::string>{
             std::string("Date Weave 1.2.0 - processing report  (Quillbridge)\n"),
             "\nCreated:            20",
             "\nComputer:           ",
             "  Size:             " +
                 [&] {
                     // Groups the digits by thousands. A comma goes before digit i when the number
                     // of digits from i to the end is a multiple of 3, except at the very front:
                     // 12345 gets one at i = 2, giving 12,345.
                     std::string d = std::to_string(std::filesystem::file_size(videos / "clip.mp4")), g;
                     for (std::size_t i = 0; i < d.size(); ++i)
                         g += (i && (d.size() - i) % 3 == 0 ? "," : "") + d.substr(i, 1);
                     return g;
                 }() +
                 " bytes\n",
             "ORIGINAL (opened read-only; verified unchanged)\n",
             "  SHA-256:          " + r.src_sha256 + "\n",
             "  Unchanged:        YES - identical before and after\n",
             "  Clock start:      2026-06-14 09:15:58.123 CEST (UTC+0200)\n",
             "  Time zone rules:  Europe/Berlin  (this PC: ",
             "  First video frame: +0.000 s after the recording start\n",
             "  Stamp text:       9:15:58 AM\n                    Jun 14, 2026\n",
             "  Encoder:          CPU (x264) [libx264], quality high\n",
             "CHECKS\n  Frame count and length match the original.\n",
             "\nProcessing was done entirely on this computer. Nothing was uploaded.\n",
         }) {
        // On failure the missing fragment and the whole report are printed.
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n---\n" << text;
    }
    // The first letter of "someone else's" is still there, so the file in the way was not
    // overwritten.
    EXPECT_EQ(std::ifstream(videos / "clip_stamped_report.txt").get(), 's');
}

// Once the copy has its final name the job has succeeded: a report that cannot be made,
// for whatever reason, is a warning. Here the first video frame lies 40 days after a
// start on 1 December 9999, past the last date the clock can show.
TEST_F(Job, AReportFailureAfterTheCopyIsFinalIsAWarning) {
    make("-f lavfi -i testsrc2=s=192x108:r=25:d=1 -c:v libx264 -preset ultrafast " + (videos / "clip.mp4"));
    dw::MediaInfo info = dw::probe(videos / "clip.mp4");
    // Only the probed data is changed, not the clip. 40 days after 1 December 9999 would be 10
    // January of the year 10000.
    info.v_start = info.f_start + 40 * 86400;
    dw::StampSettings st;
    st.report = true;
    const dw::JobResult r = dw::run_job(info, start_at("9999-12-01T00:00:00", "UTC"), st);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(fs::exists(r.output));
    // The path of the report stays empty, so a caller can tell that there is none although the job
    // is ok.
    EXPECT_TRUE(r.report.empty());
    ASSERT_FALSE(r.warnings.empty());
    EXPECT_EQ(r.warnings.back().rfind("The report could not be written: ", 0), 0u) << r.warnings.back();
    // The finished copy stays and no half-written report lies beside it.
    EXPECT_EQ(listing(videos.path()), (std::set<std::string>{"clip.mp4", "clip_stamped.mp4"}));
    EXPECT_TRUE(work_folders().empty());
}

TEST_F(Job, CancelAtEveryStageLeavesNothingBehind) {
    make("-f lavfi -i testsrc2=s=192x108:r=25:d=4 -c:v libx264 -preset ultrafast " + (videos / "clip.mp4"));
    const dw::MediaInfo info = dw::probe(videos / "clip.mp4");
    const auto before = listing(videos.path());
    // Each text is the beginning of a status line, and the cancel is set from inside the callback
    // that reports it. The empty text means the event is already set when the job is called.
    for (const std::string stage :
         {"", "Fingerprinting the original", "Encoding", "Checking", "Fingerprinting the result"}) {
        SCOPED_TRACE(stage.empty() ? "before the start" : stage);
        dw::CancelEvent cancel;
        if (stage.empty()) cancel.set();
        dw::StampSettings st;
        // Both fingerprint stages are needed for the list above, and the report setting turns them
        // on.
        st.report = true;
        EXPECT_THROW(dw::run_job(
                         info, start_at("2026-06-14T09:15:58", "Europe/Berlin"), st,
                         [&](double, double, const std::string& s) {
                             if (!stage.empty() && s.rfind(stage, 0) == 0) cancel.set();
                         },
                         &cancel),
                     dw::Cancelled);
        // Checked in every round, because each stage has different things to clear away: a work
        // folder, a part file, a pending record or a copy.
        EXPECT_TRUE(nothing_left_behind(before));
    }
}

TEST_F(Job, FailuresSayWhyAndLeaveNothingBehind) {
    make("-f lavfi -i testsrc2=s=192x108:r=25:d=1 -c:v libx264 -preset ultrafast " + (videos / "clip.mp4"));
    const dw::MediaInfo info = dw::probe(videos / "clip.mp4");
    const auto start = start_at("2026-06-14T09:15:58", "Europe/Berlin");
    const auto before = listing(videos.path());

    dw::StampSettings nothing;
    // Switching off the date alone or the time alone would still leave something to stamp; both
    // must be "none" for the refusal.
    nothing.date_fmt = nothing.time_fmt = "none";
    try {
        dw::run_job(info, start, nothing);
        FAIL();
    } catch (const dw::ValueError& e) {
        EXPECT_STREQ(e.what(), "Nothing to stamp: choose a date, a time or both.");
    }
    EXPECT_TRUE(nothing_left_behind(before));

    // An output folder that cannot be made: a file stands where it would be.
    dw::StampSettings blocked;
    // The path of an existing regular file, so a folder of that name cannot be created.
    blocked.out_dir = videos / "clip.mp4";
    EXPECT_THROW(dw::run_job(info, start, blocked), dw::OSError);
    EXPECT_TRUE(nothing_left_behind(before));

    // A full disk: writes past 20 KiB fail for FFmpeg too (the limit is inherited).
    {
        // Made after the clip, which would not fit under the limit either. The block ends the
        // limit before the folders are checked.
        const FileSizeLimit full_disk(20 * 1024);
        try {
            dw::run_job(info, start, dw::StampSettings{});
            ADD_FAILURE() << "the copy could not fit";
        } catch (const dw::RuntimeError& e) {
            // Only the beginning is compared, since the rest is FFmpeg's own wording.
            EXPECT_EQ(std::string(e.what()).rfind("FFmpeg failed:\n", 0), 0u) << e.what();
        }
    }
    EXPECT_TRUE(nothing_left_behind(before));
}

// FFmpeg ended by a signal (here the file-size limit, which it inherits) prints
// nothing; the error still says what happened.
TEST_F(Job, FfmpegStoppedByTheSystemSaysBySignal) {
    make("-f lavfi -i testsrc2=s=192x108:r=25:d=1 -c:v libx264 -preset ultrafast " + (videos / "clip.mp4"));
    const dw::MediaInfo info = dw::probe(videos / "clip.mp4");
    const auto before = listing(videos.path());
    // FFmpeg inherits the default action of the signal; only the soft limit is lowered,
    // so the limit of this test program can be raised again afterwards.
    const auto old_signal = ::signal(SIGXFSZ, SIG_DFL);
    // Keeps the limits in force so that they can be put back after the run.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    const rlimit small{20 * 1024, old.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
    // Filled inside the handler and checked after the limit and the signal action are restored, so
    // that the checks do not run under the 20 KiB limit. It stays empty if nothing was thrown, and
    // the comparison then fails.
    std::string what;
    try {
        dw::run_job(info, start_at("2026-06-14T09:15:58", "Europe/Berlin"), dw::StampSettings{});
    } catch (const dw::RuntimeError& e) {
        what = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_signal);
    // "FFmpeg failed:" and its line break fill positions 0 to 14, so searching from 15 finds the
    // end of the second line. Anything after that is left out; without a further line break the
    // whole text is compared.
    EXPECT_EQ(what.substr(0, what.find('\n', 15)),
              "FFmpeg failed:\nFFmpeg was stopped by the system (signal 25, file size limit exceeded).");
    EXPECT_TRUE(nothing_left_behind(before));
}

// The real FFmpeg behind scripts that let a test watch the listing of the source's frame
// times: the listing writes its process id into "listing.pid" and, when "slow" exists,
// never ends by itself. The encode waits (up to 10 s) for the listing to start and notes
// in "concurrent" whether it did; when "fail" exists it then fails.
struct WatchedTools {
    // Holds the two scripts and the marker files through which they and the test talk to each
    // other.
    dwtest::TempDir dir;
    // The source must be spelled exactly as the job passes it to ffprobe, because the script
    // compares the text of its last argument. Construct this after probing, so that the first
    // probe uses the real tools.
    explicit WatchedTools(const std::string& source) {
        const std::string mark = dwtest::shell_quote(dir.path());
        // Only a packet listing of the whole source is marked: calls with -read_intervals, or on
        // another file such as the finished copy, go straight to the real ffprobe. Since exec
        // keeps the process id, the number written is that of the sleep or of ffprobe itself.
        write("ffprobe",
              "if [[ \" $* \" == *\" -show_entries packet=\"* && \" $* \" != *\" -read_intervals \"* && \"${@: -1}\" "
              "== " +
                  dwtest::shell_quote(source) + " ]]; then\n  echo $$ > " + mark + "/listing.pid\n  [ -e " + mark +
                  "/slow ] && exec sleep 60\nfi\nexec " + *dw::which("ffprobe") + " \"$@\"\n");
        // The -progress argument singles out the encode; other ffmpeg calls pass straight through.
        // It looks for the marker up to 100 times, 0.1 s apart. The real tool paths are written
        // into both scripts before the variable below points to this folder.
        write("ffmpeg", "if [[ \" $* \" == *\" -progress \"* ]]; then\n  for i in $(seq 100); do [ -e " + mark +
                            "/listing.pid ] && break; sleep 0.1; done\n  if [ -e " + mark +
                            "/listing.pid ]; then echo yes; else echo no; fi > " + mark + "/concurrent\n  [ -e " +
                            mark + "/fail ] && { echo 'made to fail' >&2; exit 1; }\nfi\nexec " + *dw::which("ffmpeg") +
                            " \"$@\"\n");
        // From here on the tool folder of this process, and of the children it starts, is the one
        // with the scripts.
        env.set("DATEWEAVE_FFMPEG_DIR", dir.path());
        // Forgets tools found earlier, so that the next lookup takes the new folder into account.
        dw::TOOLS.clear();
    }
    // The real tools again for the tests that follow in this process.
    ~WatchedTools() {
        // Restored by hand because the member would do it only after this body has ended, and the
        // tools must be cleared after the variable is back, not before.
        env.restore();
        dw::TOOLS.clear();
    }
    WatchedTools(const WatchedTools&) = delete;
    WatchedTools& operator=(const WatchedTools&) = delete;
    dwtest::EnvGuard env;
    void write(const std::string& name, const std::string& body) {
        std::ofstream(dir / name) << "#!/bin/bash\n" << body;
        ::chmod((dir / name).c_str(), 0755);
    }
    // Creates an empty marker file; the scripts test only that it exists.
    void touch(const std::string& name) { std::ofstream(dir / name) << ""; }
    // The first line without its line break, or an empty text if the file is missing.
    std::string text(const std::string& name) {
        std::ifstream in(dir / name);
        std::string line;
        std::getline(in, line);
        return line;
    }
    // The listing's process has ended and been collected.
    bool listing_gone() {
        // If the listing never started the text is empty and stol throws, so the test fails
        // instead of taking "never started" for "gone".
        const pid_t pid = static_cast<pid_t>(std::stol(text("listing.pid")));
        // Signal 0 sends nothing and just asks whether the process exists. A child that has ended
        // but was not collected still exists for kill, so ESRCH shows that it was waited for as
        // well.
        return ::kill(pid, 0) != 0 && errno == ESRCH;
    }
};

TEST_F(Job, TheSourceIsListedWhileTheEncodeRuns) {
    make("-f lavfi -i testsrc2=s=192x108:r=25:d=2 -c:v libx264 -preset ultrafast " + (videos / "clip.mp4"));
    const dw::MediaInfo info = dw::probe(videos / "clip.mp4");
    WatchedTools tools(videos / "clip.mp4");
    const dw::JobResult r = dw::run_job(info, start_at("2026-06-14T09:15:58", "Europe/Berlin"), dw::StampSettings{}, {},
                                        nullptr, "libx264");
    // The encode saw the listing's marker, so the listing had begun before the encode ended. If
    // the job listed the source only after encoding, the wait would run out and this would say
    // "no".
    EXPECT_EQ(tools.text("concurrent"), "yes");
    // 25 frames a second for 2 s.
    EXPECT_EQ(r.src_frames, 50);
    EXPECT_EQ(r.out_frames, 50);
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_TRUE(tools.listing_gone());
}

// However the encode ends early, the listing still running ends with it: no child, no file.
TEST_F(Job, AFailedOrCancelledEncodeStopsTheListing) {
    make("-f lavfi -i testsrc2=s=192x108:r=25:d=2 -c:v libx264 -preset ultrafast " + (videos / "clip.mp4"));
    const dw::MediaInfo info = dw::probe(videos / "clip.mp4");
    WatchedTools tools(videos / "clip.mp4");
    // The listing now sleeps for 60 s, so it is still running when the encode ends and has to be
    // stopped by the job.
    tools.touch("slow");
    const auto start = start_at("2026-06-14T09:15:58", "Europe/Berlin");
    const auto before = listing(videos.path());

    dw::CancelEvent cancel;
    EXPECT_THROW(dw::run_job(
                     info, start, dw::StampSettings{},
                     [&](double, double, const std::string& s) {
                         // Cancels on the first encoding status, while the listing is still
                         // asleep.
                         if (s.rfind("Encoding", 0) == 0) cancel.set();
                     },
                     &cancel, "libx264"),
                 dw::Cancelled);
    EXPECT_EQ(tools.text("concurrent"), "yes");
    EXPECT_TRUE(tools.listing_gone());
    EXPECT_EQ(dw::live_set_size(), 0u);
    EXPECT_TRUE(nothing_left_behind(before));

    // Without this the second encode would find the old marker at once, and the check at the end
    // would look at the process of the first run.
    std::filesystem::remove(tools.dir / "listing.pid");
    // "slow" is still in place, so this run has a sleeping listing as well as an encode that
    // fails.
    tools.touch("fail");
    try {
        dw::run_job(info, start, dw::StampSettings{}, {}, nullptr, "libx264");
        FAIL() << "the encode was made to fail";
    } catch (const dw::RuntimeError& e) {
        // The script's message ends with a line break; the error text does not.
        EXPECT_STREQ(e.what(), "FFmpeg failed:\nmade to fail");
    }
    EXPECT_TRUE(tools.listing_gone());
    EXPECT_EQ(dw::live_set_size(), 0u);
    EXPECT_TRUE(nothing_left_behind(before));
}

// Relies on h264_nvenc failing where the test runs, as it does on a machine without an NVIDIA
// card.
TEST_F(Job, GraphicsCardFailureFallsBackToTheCpu) {
    make("-f lavfi -i testsrc2=s=192x108:r=25:d=1 -c:v libx264 -preset ultrafast " + (videos / "clip.mp4"));
    const dw::MediaInfo info = dw::probe(videos / "clip.mp4");
    std::vector<std::string> statuses;
    const dw::JobResult r = dw::run_job(
        info, start_at("2026-06-14T09:15:58", "Europe/Berlin"), dw::StampSettings{},
        [&](double, double, const std::string& s) {
            if (statuses.empty() || statuses.back() != s) statuses.push_back(s);
        },
        nullptr, "h264_nvenc");
    EXPECT_EQ(r.encoder, "libx264");
    // Exactly one note is expected, so the switch of encoder is told once and nothing else is
    // added.
    EXPECT_EQ(r.notes, std::vector<std::string>{"NVIDIA GPU (NVENC) failed; re-encoded with CPU (x264)."});
    EXPECT_EQ(r.out_frames, r.src_frames);
    // The status must change with the encoder, so that the user sees what the second attempt runs
    // on.
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Encoding with CPU (x264)"), statuses.end());
}

TEST_F(Job, PhotosGoToThePhotoEngine) {
    dw::MediaInfo photo{videos / "p.jpg"};
    // The format name alone sends the job to the photo code; no picture exists at this path.
    photo.fmt_name = "photo";
    EXPECT_THROW(
        dw::run_job(photo, start_at("2026-06-14T09:15:58", "UTC"), dw::StampSettings{}, {}, nullptr, "h264_nvenc"),
        dw::OSError);  // the photo loader's: the file is missing
    EXPECT_TRUE(work_folders().empty());
    EXPECT_TRUE(fs::is_empty(videos.path()));
}

/*
 * Runs the video half of the self-test: it builds a synthetic clip, stamps it through the ordinary
 * job path and compares the copy with its source. selftest owns the work folder and turns
 * exceptions into a failure verdict, while checked_run carries out the steps and picks the status.
 * Most failed checks only clear a shared `ok` flag, so one report can show several problems. The
 * source's probe data, frame times and start are taken once and serve both the automatic encode
 * and the CPU encode. The format samples come last, and their outcome is merged into the same
 * verdict.
 */
#include "engine/selftest/video_selftest.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "engine/base/constants.h"
#include "engine/base/errors.h"
#include "engine/base/numtext.h"
#include "engine/ffmpeg/encoder.h"
#include "engine/ffmpeg/tools.h"
#include "engine/job/job.h"
#include "engine/job/report.h"
#include "engine/platform/file_access.h"
#include "engine/platform/folders.h"
#include "engine/platform/process.h"
#include "engine/probe/probe.h"
#include "engine/selftest/fixtures.h"
#include "engine/selftest/ocr.h"
#include "engine/selftest/readback.h"
#include "engine/selftest/video_selftest_detail.h"
#include "engine/stamp/stamp_text.h"
#include "engine/start/start_time.h"

namespace dw {

namespace {

constexpr double SAMPLE_TIMEOUT = 120;
constexpr double LENGTH_TOLERANCE = 0.05;
// Used only when Tesseract is absent; the change in the stamp region must be strictly above this
// to count as a drawn stamp.
constexpr double PIXEL_CHANGE_MIN = 8.0;
constexpr int COPY_WIDTH = 1280;
constexpr int COPY_HEIGHT = 720;
// At 30 frames a second these lie 0.5 s and 2.5 s into the clip. With the start at 23:59:58 they
// read 23:59:58 and, on the next day, 00:00:00, so the date must roll over between them. The
// `verified < 2` test in checked_run relies on there being two entries.
constexpr std::int64_t READ_FRAMES[] = {15, 75};

std::string pass_fail(bool good) { return good ? "PASS" : "FAIL"; }

// Takes `a` by value, so the caller's list stays as it was. Order is kept, which matters because
// FFmpeg applies options to the input or output that follows them.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Removes the work folder when the run ends, however it ends.
struct FolderGuard {
    std::string path;
    ~FolderGuard() { remove_tree(path); }
};

// Bounds are checked before indexing, so a clip with too few frames gives a readable error instead
// of an invalid read. With 120 frames, 119 is the last index accepted.
double time_of(const std::vector<double>& times, std::int64_t n) {
    if (n < 0 || static_cast<std::size_t>(n) >= times.size())
        throw RuntimeError("the source has no frame " + int_text(n) + " (it has " +
                           int_text(static_cast<std::int64_t>(times.size())) + ")");
    return times[static_cast<std::size_t>(n)];
}

}  // namespace

// Keeps a message with line breaks on one report line. Backslashes are doubled so that a literal
// backslash followed by n in the message still differs from an escaped line break.
std::string _quoted_message(std::string_view message) {
    std::string out = "'";
    for (char c : message) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\'':
                out += "\\'";
                break;
            default:
                out += c;
        }
    }
    return out + "'";
}

// The program's own Error is tested first, so it keeps its own kind whatever else it derives from.
// File system exceptions derive from std::system_error and show as OSError; a type matched by none
// of the tests keeps the default RuntimeError.
std::string error_description(const std::exception& e) {
    std::string kind = "RuntimeError";
    if (const auto* own = dynamic_cast<const Error*>(&e))
        kind = own->kind();
    else if (dynamic_cast<const std::system_error*>(&e))
        kind = "OSError";
    else if (dynamic_cast<const std::out_of_range*>(&e))
        kind = "OverflowError";
    else if (dynamic_cast<const std::bad_alloc*>(&e))
        kind = "MemoryError";
    return kind + "(" + _quoted_message(e.what()) + ")";
}

std::string _warning_list(const std::vector<std::string>& warnings) {
    std::string out = "[";
    for (std::size_t i = 0; i < warnings.size(); ++i) out += (i ? ", " : "") + _quoted_message(warnings[i]);
    return out + "]";
}

std::string _tz_sample() {
    const Zone ny = Zone::iana("America/New_York");
    const auto when = WallTime::from_fields(2006, 3, 20, 16, 0);
    const AwareTime utc{*when, Zone::utc()};
    const AwareTime shown = utc.in_zone(ny);
    const auto two = [](int v) { return std::string(v < 10 ? "0" : "") + int_text(v); };
    return two(shown.wall.hour()) + ":" + two(shown.wall.minute()) + " " + offset_text(shown.utcoffset(), false);
}

// `fails` is overwritten on each call, not accumulated, so the caller must merge it into its own
// result afterwards. A bad verdict on a system FFmpeg leaves it false.
std::string _license_line(const std::pair<bool, std::string>& verdict, bool shipped, bool& fails) {
    fails = shipped && !verdict.first;
    if (!shipped) return "FFmpeg license (system FFmpeg, not shipped with the program): " + verdict.second;
    return pass_fail(verdict.first) + ": FFmpeg license: " + verdict.second;
}

// Both paths are canonicalised first, so links and ".." segments do not spoil the comparison. Only
// the immediate parent counts: a binary in a subfolder of "ffmpeg" is not a match. A path that
// cannot be resolved counts as not shipped.
bool _ffmpeg_is_shipped(const std::string& ffmpeg) {
    std::error_code ec;
    const auto folder = std::filesystem::weakly_canonical(std::filesystem::path(app_dir()) / "ffmpeg", ec);
    if (ec) return false;
    const auto parent = std::filesystem::weakly_canonical(std::filesystem::path(ffmpeg), ec).parent_path();
    return !ec && parent == folder;
}

namespace stamp_verify {

namespace {

StampSettings run_settings() {
    StampSettings st;
    st.box = true;
    st.date_fmt = "short";
    st.time_fmt = "hms12";
    st.font_family = "Arial";
    st.font_style = "Bold";
    st.position = "bl";
    st.report = true;
    st.encoder = "auto";
    return st;
}

// Steps 2 to 25 of the run; errors pass to selftest, which gives the verdict.
int checked_run(const std::string& work, const SelftestLog& log) {
    bool ok = true;
    const ToolPair tools = find_tools();
    log("ffmpeg:  " + tools.ffmpeg);
    log("ffprobe: " + tools.ffprobe);
    log(ffmpeg_version());
    log("time zone: " + local_zone_name());

    // Historical zone rules: the date lies before the 2007 change of the United
    // States' daylight-saving dates, so a table that applies today's rules fails.
    try {
        const std::string text = _tz_sample();
        // 16:00 UTC less five hours of standard time is 11:00. Under the rules in force since
        // 2007, summer time would already apply on 20 March and the text would be "12:00 -0400".
        const bool good = text == "11:00 -0500";
        log(pass_fail(good) + ": tz database (2006-03-20 16:00Z = " + text + " New York)");
        ok = ok && good;
    } catch (const std::exception& e) {
        log("FAIL: tz database unavailable: " + error_description(e));
        ok = false;
    }

    const auto [covered, how] = job_covers_children();
    log(pass_fail(covered) + ": kill-on-close job object really holds ffmpeg children (" + how + ")");
    ok = ok && covered;

    // Information only: the answer does not touch `ok`.
    log(std::string("HDR tone-mapping available (zscale+tonemap): ") + (can_tonemap() ? "True" : "False"));

    const std::string ff = fixture_ffmpeg();
    const std::string clip = work + "/selftest_src.mp4";
    // Four seconds at 30 frames a second give about 120 frames, enough for frame 75, the highest
    // one read. The sine input supplies the sound track that the later audio check looks for.
    const auto cmd = concat(concat({ff, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc2=s=1280x720:r=30:d=4", "-f", "lavfi", "-i", "sine=f=440:d=4"},
                                   h264_args(ff)),
                            {"-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip});
    const Result made = _run(cmd, SAMPLE_TIMEOUT);
    if (made.returncode != 0) {
        log("FAIL: could not create the test clip: " + last_chars(made.stderr, 300));
        return 1;
    }

    // Must be taken before run_job, since the comparison after stamping is what shows whether the
    // source was altered.
    const std::string src_hash = sha256_file(clip);
    const MediaInfo info = probe(clip);
    const StartInfo start = custom_start(*WallTime::from_fields(2026, 12, 31, 23, 59, 58));
    const StampSettings st = run_settings();

    const std::string enc = detect_encoder();
    log("encoder: " + encoder_label(enc) + " [" + enc + "]");

    bool license_fails = false;
    log(_license_line(ffmpeg_license_check(), _ffmpeg_is_shipped(tools.ffmpeg), license_fails));
    ok = ok && !license_fails;

    const auto [cpu_works, cpu_reason] = cpu_encoder_works();
    log(pass_fail(cpu_works) + ": " + std::string(CPU_LABEL) + " H.264 encoder (" + std::string(CPU_ENCODER) +
        ") works" + (cpu_works ? "" : ": " + cpu_reason));
    ok = ok && cpu_works;

    // A steady clock keeps the measured time right even if the system clock is adjusted during the
    // encode.
    const auto t0 = std::chrono::steady_clock::now();
    const JobResult res = run_job(info, start, st);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    log("stamped in " + fixed_text(took, 1) + "s -> " + res.output + " (encoder " + res.encoder + ")");

    // A warning fails the self-test even though the job itself finished and returned a result.
    if (!res.warnings.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < res.warnings.size(); ++i) joined += (i ? " | " : "") + res.warnings[i];
        log("FAIL: warnings: " + joined);
        ok = false;
    }
    if (!job_active()) {
        log("FAIL: " + int_text(job_failures()) +
            " ffmpeg/ffprobe child(ren) could not be put in the kill-on-close job");
        ok = false;
    }
    const MediaInfo out = probe(res.output);
    if (out.width != COPY_WIDTH || out.height != COPY_HEIGHT) {
        log("FAIL: size " + int_text(out.width) + "x" + int_text(out.height));
        ok = false;
    }
    if (std::abs(out.duration - info.duration) > LENGTH_TOLERANCE) {
        log("FAIL: duration " + repr_text(out.duration) + " vs " + repr_text(info.duration));
        ok = false;
    }
    if (out.audio.empty()) {
        log("FAIL: audio missing");
        ok = false;
    }
    if (sha256_file(clip) != src_hash) {
        log("FAIL: original changed!");
        ok = false;
    }

    const std::optional<std::string> tess = tesseract_path();
    // Times come from the source, not the copy, so the expected text does not depend on the output
    // being checked. Subtracting f_start makes elapsed time count from the clip's own beginning.
    const auto [times, f_start] = source_elapsed(clip);
    int verified = 0;
    for (const std::int64_t n : READ_FRAMES) {
        const double elapsed = time_of(times, n) - f_start;
        const std::string expected = expected_text(start, elapsed, st);
        const std::string png = extract_frame(res.output, n, work + "/f" + int_text(n) + ".png");
        const StampBox box = stamp_box(st, static_cast<int>(out.width), static_cast<int>(out.height), expected);
        if (tess) {
            const std::string read = ocr_image(png, box, *tess, expected);
            // Both sides pass through norm before comparison, while the log line shows the raw
            // reading.
            const bool match = norm(read) == norm(expected);
            log(pass_fail(match) + ": frame " + int_text(n) + " t=" + fixed_text(elapsed, 3) + "s OCR '" + read +
                "' expected '" + expected + "'");
            ok = ok && match;
            if (match) ++verified;
        } else {
            const std::string orig = extract_frame(clip, n, work + "/o" + int_text(n) + ".png");
            // The same region is compared in the copy and the source, which proves only that
            // something was drawn. `verified` is not raised here, so the run can end at best as
            // incomplete.
            const double change = region_changed(png, orig, box);
            log("NOT VERIFIED: frame " + int_text(n) + " - a stamp was drawn (pixel change " + fixed_text(change, 1) +
                ") but its time cannot be read without Tesseract OCR; expected '" + expected + "'");
            ok = ok && change > PIXEL_CHANGE_MIN;
        }
    }

    StampSettings cpu_st = st;
    cpu_st.encoder = "cpu";
    cpu_st.report = false;
    const JobResult cpu = run_job(info, start, cpu_st);
    const MediaInfo cpu_out = probe(cpu.output);
    // The encoder name is compared so that a job which ended up on another encoder cannot pass as
    // a CPU encode. Equal frame counts rule out a net loss or gain of frames.
    const bool cpu_good = cpu.encoder == CPU_ENCODER && cpu.warnings.empty() && cpu.src_frames == cpu.out_frames &&
                          cpu_out.width == COPY_WIDTH && cpu_out.height == COPY_HEIGHT;
    log(pass_fail(cpu_good) + ": CPU encode with " + encoder_label(cpu.encoder) + ", " + int_text(cpu.src_frames) +
        " -> " + int_text(cpu.out_frames) + " frames" +
        (cpu.warnings.empty() ? "" : " WARNINGS " + _warning_list(cpu.warnings)));
    ok = ok && cpu_good;

    if (tess) {
        // The expected text may use `st` because cpu_st differs from it only in encoder and
        // report. A mismatch clears `ok`, but a match is not added to `verified`.
        const std::string expected = expected_text(start, time_of(times, 75) - f_start, st);
        const std::string png = extract_frame(cpu.output, 75, work + "/cpu75.png");
        const StampBox box =
            stamp_box(cpu_st, static_cast<int>(cpu_out.width), static_cast<int>(cpu_out.height), expected);
        const std::string read = ocr_image(png, box, *tess, expected);
        const bool match = norm(read) == norm(expected);
        log(pass_fail(match) + ": CPU encode frame 75 OCR '" + read + "' expected '" + expected + "'");
        ok = ok && match;
    }

    const FormatOutcome formats = format_selftest(work, st, tess, log);
    ok = ok && formats.ok;

    // Failure is decided before incompleteness, so a failed check gives 1 even when Tesseract is
    // also missing.
    if (!ok) {
        log(SELFTEST_FAILED);
        return 1;
    }
    if (!tess || verified < 2 || formats.verified < formats.wanted) {
        log(SELFTEST_INCOMPLETE);
        return 2;
    }
    log(SELFTEST_PASSED);
    return 0;
}

}  // namespace

int selftest(const SelftestLog& log) {
    // Created before anything is guarded: a failure here reaches the caller.
    FolderGuard work{make_work_dir("dateweave_selftest_")};
    // The return value is worked out before the guard's destructor runs, so the folder exists for
    // the whole of checked_run and is gone when the caller gets the status.
    try {
        return checked_run(work.path, log);
    } catch (const std::exception& e) {
        log(std::string(SELFTEST_FAILED) + " with error: " + error_description(e));
    } catch (...) {
        log(std::string(SELFTEST_FAILED) + " with error: Error('an unknown error')");
    }
    // Reached only after one of the handlers above has logged the error.
    return 1;
}

}  // namespace stamp_verify
}  // namespace dw

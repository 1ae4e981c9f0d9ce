/*
 * Builds five short sample videos in the work folder, runs the real stamping job on them and
 * checks what comes out. The full list is built first; then each sample is probed, given a start
 * time, stamped, compared by frame count and, when Tesseract is given, read back by OCR at one
 * frame. The checks share one outcome object: its ok flag can turn false but not back to true, and
 * its two counters grow as stamps are read. Findings go to the log callback as PASS or FAIL lines.
 */
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "engine/base/errors.h"
#include "engine/base/numtext.h"
#include "engine/ffmpeg/tools.h"
#include "engine/job/job.h"
#include "engine/job/verify.h"
#include "engine/probe/probe.h"
#include "engine/selftest/fixtures.h"
#include "engine/selftest/ocr.h"
#include "engine/selftest/readback.h"
#include "engine/selftest/video_selftest.h"
#include "engine/selftest/video_selftest_detail.h"
#include "engine/stamp/stamp_text.h"
#include "engine/stamp/video_filters.h"
#include "engine/start/start_detect.h"
#include "engine/start/start_time.h"

namespace dw::stamp_verify {

namespace {

// Limit in seconds for one ffmpeg run that makes a sample.
constexpr double SAMPLE_TIMEOUT = 120;

// The key picks the path in check_sample. With a key, detection must return that key and exactly
// that start, so start must be set too: it is dereferenced there without a test. With an empty key
// the sample gets a fixed custom start.
struct Sample {
    std::string name;
    std::string path;
    FpsSetting fps;
    std::string key;                // the start key expected, "" for a custom start
    std::optional<WallTime> start;  // the camera clock expected with that key
};

// The fields must form a real date and time, because the optional result is dereferenced
// unchecked.
WallTime wall(int y, int mo, int d, int h, int mi, int s) { return *WallTime::from_fields(y, mo, d, h, mi, s); }

// Builds text such as "2026-10-16 02:30:58" for the log; fractions of a second are left out.
std::string clock_text(const WallTime& w) {
    const auto two = [](int v) { return std::string(v < 10 ? "0" : "") + int_text(v); };
    return int_text(w.year()) + "-" + two(w.month()) + "-" + two(w.day()) + " " + two(w.hour()) + ":" +
           two(w.minute()) + ":" + two(w.second());
}

bool ends_with(const std::string& s, std::string_view tail) {
    // The size test must come first: with a shorter s the subtraction would wrap around.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The five samples, built in order; the first failure passes to the caller.
std::vector<Sample> build_samples(const std::string& work, const std::string& ff) {
    // Runs ffmpeg with the given arguments and the output path last, since ffmpeg applies output
    // options to the file that follows them. A non-zero exit becomes an exception carrying the end
    // of ffmpeg's error text, which stops the whole build.
    const auto mk = [&](const std::string& name, std::vector<std::string> args) {
        const std::string path = work + "/" + name;
        std::vector<std::string> cmd{ff, "-hide_banner", "-loglevel", "error", "-y"};
        cmd.insert(cmd.end(), args.begin(), args.end());
        cmd.push_back(path);
        const Result r = _run(cmd, SAMPLE_TIMEOUT);
        if (r.returncode != 0) throw RuntimeError("could not make " + name + ": " + last_chars(r.stderr, 200));
        return path;
    };
    std::vector<Sample> samples;
    // The start clocks stand two seconds before a full minute. The frame checked later lies about
    // two seconds in, so its stamp has to carry over from 02:30:58 to 02:31:00, not just count up
    // the seconds.
    const WallTime dav_clock = wall(2026, 10, 16, 2, 30, 58);
    samples.push_back(
        {"selftest.dav", make_dav(work + "/selftest.dav", dav_clock, 3, 25, {352, 288}), {}, "dvr", dav_clock});

    // The fps setting stays empty for this sample, because check_sample demands that the rate
    // 30000/1001 is found in the bitstream itself.
    std::vector<std::string> raw264{"-f", "lavfi", "-i", "testsrc2=s=640x360:r=30000/1001:d=3"};
    const auto enc = h264_args(ff);
    raw264.insert(raw264.end(), enc.begin(), enc.end());
    raw264.insert(raw264.end(), {"-pix_fmt", "yuv420p", "-f", "h264"});
    samples.push_back({"selftest.264", mk("selftest.264", raw264), {}, "", std::nullopt});

    // A bare MJPEG stream carries no frame rate, so the 15 used to make it is also handed to probe
    // as the setting.
    samples.push_back(
        {"selftest.mjpg",
         mk("selftest.mjpg", {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=15:d=3", "-c:v", "mjpeg", "-f", "mjpeg"}), 15,
         "", std::nullopt});
    // DV allows few formats: 720x480 at 30000/1001 goes with 4:1:1 colour, and the mono sine tone
    // is widened to two channels of 48 kHz PCM.
    samples.push_back({"selftest.dv",
                       mk("selftest.dv", {"-f", "lavfi", "-i", "testsrc2=s=720x480:r=30000/1001:d=3", "-f", "lavfi",
                                          "-i", "sine=f=440:d=3:sample_rate=48000", "-ac", "2", "-pix_fmt", "yuv411p",
                                          "-c:v", "dvvideo", "-c:a", "pcm_s16le", "-f", "dv"}),
                       {},
                       "",
                       std::nullopt});
    const WallTime mts_clock = wall(2026, 10, 16, 9, 15, 58);
    samples.push_back(
        {"selftest.MTS", make_avchd_mts(work + "/selftest.MTS", mts_clock, 3, false), {}, "avchd", mts_clock});
    return samples;
}

// The checks of one sample; an error ends them and passes to the caller.
void check_sample(const Sample& sample, const std::string& work, const StampSettings& st,
                  const std::optional<std::string>& tess, const SelftestLog& log, FormatOutcome& total) {
    const std::string& name = sample.name;
    MediaInfo info = probe(sample.path, sample.fps);
    const StartInfo det = detect_start(info);
    StartInfo start;
    if (!sample.key.empty()) {
        // The wall clock must match exactly, not just the kind of start. After a mismatch the
        // detected start is still used, so the later checks run and report as well.
        const bool good = det.key == sample.key && det.start.wall == *sample.start;
        log(std::string(good ? "PASS" : "FAIL") + ": " + name + " start from " + det.key + ": " +
            clock_text(det.start.wall) + " (" + first_chars(det.source, 70) + ")");
        total.ok = total.ok && good;
        start = det;
    } else {
        // Also two seconds before a full minute, like the clocks of the samples that carry one.
        start = custom_start(wall(2026, 10, 16, 14, 30, 58));
    }
    if (ends_with(name, ".264")) {
        const bool good = info.raw == "h264" && info.fps_source == "stream" && info.fps_str == "30000/1001";
        log(std::string(good ? "PASS" : "FAIL") + ": " + name + " raw H.264, frame rate " + info.fps_str +
            " from the bitstream");
        total.ok = total.ok && good;
    }
    if (ends_with(name, ".dv")) {
        // Both halves matter: the probe must see the interlacing, and the current settings must
        // turn it into at least one filter.
        const bool good = info.interlaced() && !deinterlace_filters(info, st).empty();
        log(std::string(good ? "PASS" : "FAIL") + ": " + name + " interlaced (" + info.field_order +
            ") -> deinterlaced");
        total.ok = total.ok && good;
    }

    const JobResult res = run_job(info, start, st);
    // The test for more than zero frames keeps a run that counted 0 in and 0 out from passing as
    // equal.
    const bool stamped = res.warnings.empty() && res.src_frames == res.out_frames && res.out_frames > 0;
    log(std::string(stamped ? "PASS" : "FAIL") + ": " + name + " [" + info.fmt_name + "] stamped, " +
        int_text(res.src_frames) + " -> " + int_text(res.out_frames) + " frames" +
        (res.warnings.empty() ? "" : " WARNINGS " + _warning_list(res.warnings)));
    total.ok = total.ok && stamped;

    // The time list belongs to the source, so the expected text comes from the real time of the
    // frame and not from its number divided by the rate.
    const std::vector<double> stimes = source_frame_times(info);
    if (stimes.empty()) throw RuntimeError("the sample has no frame times");
    // Picks the frame nearest to two seconds, held within the list. At 30000/1001, 2 * 29.97 =
    // 59.94 gives frame 60, at about 2.002 s; a clip with fewer frames falls back to its last one.
    const auto two_seconds = static_cast<std::int64_t>(std::nearbyint(2 * info.fps));
    const std::int64_t n =
        std::max<std::int64_t>(0, std::min<std::int64_t>(static_cast<std::int64_t>(stimes.size()) - 1, two_seconds));
    // Subtracting f_start makes the time relative to the beginning of the video, which is what the
    // start clock refers to.
    const std::string exp = expected_text(start, stimes[static_cast<std::size_t>(n)] - info.f_start, st);
    const MediaInfo out = probe(res.output);
    // The frame is extracted even without Tesseract, so a stamped file that cannot be decoded at
    // this point still fails the sample.
    const std::string png = extract_frame(res.output, n, work + "/" + name + "_" + int_text(n) + ".png");
    if (tess) {
        // Counted before the read: if OCR throws, wanted stays ahead of verified.
        ++total.wanted;
        const StampBox box = stamp_box(st, static_cast<int>(out.width), static_cast<int>(out.height), exp);
        const std::string got = ocr_image(png, box, *tess, exp);
        // Both sides go through norm, so spacing and stray bars at the ends do not decide the
        // result.
        const bool good = norm(got) == norm(exp);
        log(std::string(good ? "PASS" : "FAIL") + ": " + name + " frame " + int_text(n) + " OCR '" + got +
            "' expected '" + exp + "'");
        total.ok = total.ok && good;
        if (good) ++total.verified;
    }
}

}  // namespace

FormatOutcome format_selftest(const std::string& work, const StampSettings& st, const std::optional<std::string>& tess,
                              const SelftestLog& log) {
    const std::string ff = fixture_ffmpeg();
    FormatOutcome total;
    std::vector<Sample> samples;
    // A failed build ends the test here, since there is no complete list to check.
    try {
        samples = build_samples(work, ff);
    } catch (const std::exception& e) {
        log("FAIL: could not build the format samples: " + error_description(e));
        return {false, 0, 1};
    }
    for (const Sample& sample : samples) {
        // Errors are caught per sample, so one broken format does not hide the results of those
        // after it.
        try {
            check_sample(sample, work, st, tess, log, total);
        } catch (const std::exception& e) {
            log("FAIL: " + sample.name + ": " + error_description(e));
            total.ok = false;
        }
    }
    return total;
}

}  // namespace dw::stamp_verify

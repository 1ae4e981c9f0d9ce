/*
 * Chooses an H.264 encoder that works on this computer and supplies its FFmpeg arguments.
 * detect_encoder walks ENCODER_ORDER, skips names missing from FFmpeg's own list and runs a short
 * real encode with each remaining one until one passes. That name goes into ENC_CACHE, which
 * answers later calls unless a refresh is forced. The test takes its arguments from
 * video_codec_args, so it exercises the same settings that function gives for standard quality.
 */
#include "engine/ffmpeg/encoder.h"
#include "engine/ffmpeg/encoder_detail.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

#include "engine/base/constants.h"
#include "engine/base/errors.h"
#include "engine/base/numtext.h"
#include "engine/ffmpeg/tools.h"

namespace dw {

Guarded<std::string> ENC_CACHE;
EncoderTestTimeouts ENCODER_TEST_TIMEOUTS;

namespace {

// Any text other than "high" or "small" counts as standard, which keeps the index within the
// three-value arrays below.
int quality_index(std::string_view quality) {
    if (quality == "high") return 0;
    if (quality == "small") return 2;
    return 1;
}

}  // namespace

std::string encoder_label(std::string_view name) {
    if (name.empty()) return "none";
    if (name == CPU_ENCODER) return std::string(CPU_LABEL);
    const std::string_view gpu = label_of(GPU_ENCODERS, name);
    return std::string(gpu.empty() ? name : gpu);
}

// Must agree with the -pix_fmt that video_codec_args gives for the same name, because the test's
// filter chain ends in this format.
std::string encoder_pix(std::string_view name) { return name == "h264_qsv" || name == "h264_amf" ? "nv12" : "yuv420p"; }

std::vector<std::string> video_codec_args(std::string_view name, std::string_view quality) {
    // Each triple below is ordered high, standard, small: libx264 with "small" takes index 2, so
    // "veryfast" and CRF 26.
    const int q = quality_index(quality);
    auto pick = [q](std::array<const char*, 3> v) { return std::string(v[static_cast<std::size_t>(q)]); };
    auto num = [q](std::array<int, 3> v) { return int_text(v[static_cast<std::size_t>(q)]); };
    if (name == "libx264")
        return {"-c:v",     "libx264",         "-preset",    pick({"medium", "veryfast", "veryfast"}),
                "-crf",     num({18, 20, 26}), "-profile:v", "high",
                "-pix_fmt", "yuv420p"};
    if (name == "h264_nvenc")
        return {"-c:v",       "h264_nvenc", "-preset",  pick({"p5", "p3", "p2"}),
                "-rc",        "vbr",        "-cq",      num({19, 23, 28}),
                "-b:v",       "0",          "-pix_fmt", "yuv420p",
                "-profile:v", "high"};
    if (name == "h264_qsv")
        return {"-c:v",
                "h264_qsv",
                "-preset",
                pick({"medium", "veryfast", "veryfast"}),
                "-global_quality",
                num({20, 24, 29}),
                "-pix_fmt",
                "nv12"};
    if (name == "h264_amf") {
        const int qp = std::array{18, 23, 28}[static_cast<std::size_t>(q)];
        return {"-c:v",     "h264_amf",
                "-quality", pick({"quality", "balanced", "speed"}),
                "-rc",      "cqp",
                "-qp_i",    int_text(qp),
                "-qp_p",    int_text(qp + 2),
                "-qp_b",    int_text(qp + 4),
                "-pix_fmt", "nv12"};
    }
    // A larger -quality number means a better picture here, the reverse of the CRF, CQ and QP
    // scales above, so this triple falls.
    if (name == "h264_mf")
        return {"-c:v",    "h264_mf",  "-hw_encoding",    "0",        "-profile:v", "100", "-rate_control",
                "quality", "-quality", num({75, 65, 50}), "-pix_fmt", "yuv420p"};
    if (name == "libopenh264") {
        // hardware_concurrency may return 0 for unknown, which counts as one. The limit is four,
        // so 16 processors give 4 threads and 4 slices; the two match because this encoder shares
        // out work by slice.
        const unsigned cpus = std::thread::hardware_concurrency();
        const std::string n = int_text(std::clamp<long long>(cpus == 0 ? 1 : cpus, 1, 4));
        return {"-c:v",
                "libopenh264",
                "-threads",
                n,
                "-slices",
                n,
                "-rc_mode",
                "quality",
                "-b:v",
                pick({"12M", "8M", "4M"}),
                "-qmin",
                "10",
                "-qmax",
                num({26, 30, 36}),
                "-allow_skip_frames",
                "0",
                "-profile:v",
                "high",
                "-pix_fmt",
                "yuv420p"};
    }
    throw ValueError("unknown encoder '" + std::string(name) + "'");
}

std::pair<bool, std::string> _test_encode(const std::string& ffmpeg, std::string_view name, double timeout) {
    try {
        // Generates 15 frames (0.5 s at 30 a second) in 10-bit colour, so the test also covers the
        // conversion to 8 bits and then to the encoder's own format.
        std::vector<std::string> cmd = {ffmpeg,      "-hide_banner",
                                        "-loglevel", "error",
                                        "-f",        "lavfi",
                                        "-i",        "testsrc2=s=640x360:r=30:d=0.5,format=yuv420p10le",
                                        "-vf",       "format=yuv420p,format=" + encoder_pix(name)};
        const auto codec = video_codec_args(name, "standard");
        cmd.insert(cmd.end(), codec.begin(), codec.end());
        cmd.insert(cmd.end(), {"-f", "null", "-"});
        const Result r = _run(cmd, timeout);
        return {r.returncode == 0, last_chars(strip(r.stderr), 300)};
    } catch (const TimeoutExpired&) {
        // The message must begin with TEST_TIMEOUT_MARK: detect_encoder tells a time-out from a
        // real failure by that prefix alone.
        return {false, std::string(TEST_TIMEOUT_MARK) + " after " + fixed_text(std::nearbyint(timeout), 0) + " s"};
    } catch (const Error& e) {
        return {false, std::string(e.kind()) + ": " + e.what()};
    } catch (const std::exception& e) {
        return {false, std::string("Error: ") + e.what()};
    }
}

// A failed run gives an empty text, in which detect_encoder finds no name, so it ends in
// NoEncoder.
std::string _listed_encoders(const std::string& ffmpeg) {
    try {
        return _run({ffmpeg, "-hide_banner", "-encoders"}, 30).stdout;
    } catch (...) {
        return {};
    }
}

// The name must have a blank on both sides, so "libx264" is not found inside "libx264rgb"; after
// such a partial hit the search goes on one character later.
bool _is_listed(std::string_view listing, std::string_view name) {
    if (name.empty()) return false;
    for (std::size_t at = listing.find(name); at != std::string_view::npos; at = listing.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        if (at > 0 && is_ascii_blank(listing[at - 1]) && end < listing.size() && is_ascii_blank(listing[end]))
            return true;
    }
    return false;
}

std::string detect_encoder(bool force_refresh) {
    if (!force_refresh)
        if (auto cached = ENC_CACHE.get(); cached && !cached->empty()) return *cached;
    const std::string ffmpeg = find_tools().ffmpeg;
    const std::string listing = _listed_encoders(ffmpeg);
    std::string why = std::string(CPU_ENCODER) + " is not in this FFmpeg build";
    for (std::string_view name : ENCODER_ORDER) {
        if (!_is_listed(listing, name)) continue;
        auto [ok, msg] = _test_encode(ffmpeg, name, ENCODER_TEST_TIMEOUTS.first);
        // Only the CPU encoder gets a second try with its own time limit, since a time-out there
        // may just mean a busy computer. A GPU encoder that times out is passed over.
        if (name == CPU_ENCODER && !ok && msg.starts_with(TEST_TIMEOUT_MARK)) {
            std::tie(ok, msg) = _test_encode(ffmpeg, name, ENCODER_TEST_TIMEOUTS.retry);
            if (!ok && msg.starts_with(TEST_TIMEOUT_MARK)) {
                // Too busy to tell: use it anyway and test again next time.
                ENC_CACHE.clear();
                return std::string(name);
            }
        }
        if (ok) {
            ENC_CACHE.set(std::string(name));
            return std::string(name);
        }
        // Failures of GPU encoders are dropped; NoEncoder carries the CPU encoder's message, or
        // the initial text when that encoder was not listed.
        if (name == CPU_ENCODER) why = msg;
    }
    throw NoEncoder(why);
}

// Runs one test without the listing, the cache or the retry, so a time-out counts as not working
// and a choice already cached stays as it is.
std::pair<bool, std::string> cpu_encoder_works() {
    return _test_encode(find_tools().ffmpeg, CPU_ENCODER, ENCODER_TEST_TIMEOUTS.first);
}

}  // namespace dw

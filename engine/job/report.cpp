/*
 * Hashes whole files and turns the records of a finished job into a plain-text report beside the
 * stamped copy. The report is gathered as a list of lines in a fixed order (original, copy, stamp,
 * checks, then FFmpeg's messages if there are some) and written in one go at the end, so a failure
 * while gathering leaves no half-written report. The fingerprints must be ready beforehand: the
 * one in the job result and the one taken after the work are only compared here, not computed. The
 * copy must already exist on disk, because its size is read from there.
 */
#include "engine/job/report.h"
#include "engine/job/report_detail.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <openssl/evp.h>

#include "engine/base/constants.h"
#include "engine/base/digest.h"
#include "engine/base/errors.h"
#include "engine/base/numtext.h"
#include "engine/base/os_text.h"
#include "engine/ffmpeg/encoder.h"
#include "engine/ffmpeg/tools.h"
#include "engine/platform/file_access.h"
#include "engine/stamp/stamp_text.h"
#include "engine/stamp/video_filters.h"
#include "engine/time/localtime.h"

namespace dw {

namespace {

// Also the most that is read between two looks at the cancel event, so a larger block makes
// cancelling slower to take effect.
constexpr std::size_t BLOCK = 4 * 1024 * 1024;

// For calendar and clock fields, which are never negative: 7 gives "07", 12 stays "12".
std::string two(int v) { return (v < 10 ? "0" : "") + int_text(v); }

std::string date_time_text(const WallTime& w) {
    std::string year = int_text(w.year());
    // Pads the year to four digits (987 becomes "0987"); the count is 0 for longer years, as the
    // unsigned subtraction would otherwise wrap.
    year.insert(0, year.size() < 4 ? 4 - year.size() : 0, '0');
    return year + "-" + two(w.month()) + "-" + two(w.day()) + " " + two(w.hour()) + ":" + two(w.minute()) + ":" +
           two(w.second());
}

// 1234567 -> "1,234,567".
std::string grouped(std::int64_t v) {
    const std::string digits = int_text(v < 0 ? -v : v);
    std::string out = v < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left, that one included, are a multiple of
        // three: in 1234567 at i = 1 (6 left) and i = 4 (3 left). Without i > 0, "123456" would
        // start with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The label padded to 20 characters, so every value starts in column 21.
std::string padded(std::string label, const std::string& value) {
    // A label of 20 characters or more is kept whole, and its value then follows without a space.
    if (label.size() < 20) label.append(20 - label.size(), ' ');
    return label + value;
}

// The two-space indent counts towards the 20 characters, so indented and unindented labels share
// one value column.
std::string line(std::string_view label, const std::string& value) { return padded("  " + std::string(label), value); }

std::string or_q(const std::string& s) { return s.empty() ? "?" : s; }

// An unknown source is passed through as it stands, so a new kind still shows up in the report.
std::string fps_source_text(const std::string& s) {
    if (s == "user") return "set by you";
    if (s == "stream") return "from the stream";
    if (s == "assumed") return "ASSUMED - not in the file";
    return s;
}

}  // namespace

std::string sha256_file(const std::string& path, const CancelEvent* cancel) {
    const UniqueFd fd = open_for_reading(path);
    // The deleter frees the context on every way out, including the throws for cancelling and for
    // a read error.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<unsigned char> buf(BLOCK);
    for (;;) {
        if (cancel && cancel->is_set()) throw Cancelled();
        // One read may return fewer bytes than asked for. Filling the block until it is full or a
        // read gives 0 means that a short block can only be the end of the file.
        std::size_t got = 0;
        while (got < buf.size()) {
            const long n = read_some(fd.get(), buf.data() + got, buf.size() - got);
            // A negative result carries the error number with its sign turned.
            if (n < 0) throw os_error(static_cast<int>(-n), "Cannot read", path);
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        // Reached by an empty file, which gets the digest of no data, and by a file that is an
        // exact multiple of the block: 8 MiB gives two full blocks, then nothing.
        if (got == 0) break;
        EVP_DigestUpdate(ctx.get(), buf.data(), got);
        if (got < buf.size()) break;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    return hex_text(md, len);
}

std::string _computer_name() { return host_name(); }

std::string _user_name() { return user_name(); }

std::string aware_text(const AwareTime& t) { return date_time_text(t.wall) + " " + offset_text(t.utcoffset(), false); }

std::string _write_report(const MediaInfo& info, const StartInfo& start, const StampSettings& st, const JobResult& res,
                          const std::string& after_hash) {
    // A plain text comparison, so both fingerprints must be in the same form, as sha256_file gives
    // them.
    const bool unchanged = after_hash == res.src_sha256;
    const double off = info.first_frame_offset();
    std::vector<std::string> L;
    L.push_back(std::string(APP_NAME) + " " + std::string(APP_VERSION) + " - processing report  (" +
                std::string(APP_ORG) + ")");
    const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    L.push_back(padded("Created:", aware_text(AwareTime::from_instant(now, local_zone()))));
    L.push_back(padded("Computer:", _computer_name() + "  user " + _user_name()));
    L.push_back("");

    L.push_back(unchanged ? "ORIGINAL (opened read-only; verified unchanged)"
                          : "ORIGINAL (WARNING: its fingerprint changed while it was being processed)");
    L.push_back(line("File:", info.path));
    L.push_back(line("Size:", grouped(info.size) + " bytes"));
    L.push_back(line("SHA-256:", res.src_sha256));
    L.push_back(line("SHA-256 after:", after_hash));
    L.push_back(line("Unchanged:", unchanged ? "YES - identical before and after"
                                             : "NO - THE ORIGINAL CHANGED DURING PROCESSING (another program?)"));
    L.push_back(line("Video:", int_text(info.width) + "x" + int_text(info.height) + " " + info.vcodec + " " +
                                   info.pix_fmt + " " + int_text(info.bit_depth) + "-bit, " + fixed_text(info.fps, 3) +
                                   " fps, " + fixed_text(info.duration, 3) + " s (" + info.duration_source +
                                   "), rotation " + int_text(info.rotation)));
    std::string color = "transfer " + or_q(info.color_transfer) + ", primaries " + or_q(info.color_primaries);
    if (const std::string note = color_prefix(info).second; !note.empty()) color += "  -> " + note;
    L.push_back(line("Color:", color));
    L.push_back(line("Video frames:", int_text(res.src_frames) + "  (" + fixed_text(res.src_video_seconds, 3) + " s)"));
    std::string format = or_q(info.fmt_long) + " [" + or_q(info.fmt_name) + "]";
    if (!info.raw.empty())
        format += ", raw stream, frame rate " + info.fps_str + " (" + fps_source_text(info.fps_source) + ")";
    // The offset is held in seconds and shown in milliseconds: 0.08 reads "80 ms".
    if (info.pts_missing)
        format += ", no presentation times in the file (decode order used, " + fixed_text(info.pts_offset * 1000, 0) +
                  " ms decoder delay taken off the clock)";
    L.push_back(line("Format:", format));
    std::string scan = info.interlaced() ? "interlaced (" + info.field_order + ")"
                                         : (info.field_order.empty() ? "unknown" : info.field_order);
    // The filter builder itself is asked, so the conditions for deinterlacing are not repeated
    // here.
    if (!deinterlace_filters(info, st).empty()) scan += " -> deinterlaced (yadif, one frame per frame)";
    L.push_back(line("Scan:", scan));
    for (const auto& n : info.probe_notes) L.push_back(line("Input note:", n));
    std::string dropped;
    for (const auto& d : info.dropped) dropped += (dropped.empty() ? "" : "; ") + d;
    L.push_back(line("Not copied:", info.dropped.empty() ? "(nothing - every track copied)" : dropped));
    L.push_back("");

    L.push_back("STAMPED COPY");
    L.push_back(line("File:", res.output));
    std::error_code ec;
    // The error_code form keeps the standard library's own exception out, so that a missing copy
    // is reported as an OSError with its path.
    const auto out_size = std::filesystem::file_size(res.output, ec);
    if (ec)
        throw OSError(ec.value(), "Cannot read the size of " + res.output + ": " + errno_text(ec.value()), res.output);
    L.push_back(line("Size:", grouped(static_cast<std::int64_t>(out_size)) + " bytes"));
    L.push_back(line("SHA-256:", res.out_sha256));
    L.push_back(line("Encoder:", encoder_label(res.encoder) + " [" + res.encoder + "], quality " + st.quality));
    L.push_back(line("Video frames:", int_text(res.out_frames) + "  (" + fixed_text(res.out_video_seconds, 3) +
                                          " s), every frame's time within " + fixed_text(res.timing_drift * 1000, 1) +
                                          " ms of the original"));
    for (const auto& n : res.notes) L.push_back(line("Note:", n));
    L.push_back("");

    L.push_back("STAMP");
    const WallTime& w = start.start.wall;
    // Adding 1000 and dropping the first digit keeps the leading zeros: 45678 microseconds give
    // 1045, then "045".
    const std::string ms = int_text(1000 + w.microsecond() / 1000).substr(1);  // truncated, not rounded
    L.push_back(line("Clock start:", date_time_text(w) + "." + ms + " " + start.start.tzname() + " (UTC" +
                                         offset_text(start.start.utcoffset(), false) + ")"));
    L.push_back(line("Start source:", start.source));
    if (start.needs_check()) L.push_back(line("CONFIDENCE:", "LOW - " + std::string(LOW_CONFIDENCE_NOTE)));
    const Zone zone = start.zone();
    L.push_back(line("Time zone rules:",
                     (zone.is_fixed() ? zone.text() : zone.key()) + "  (this PC: " + local_zone_name() + ")"));
    // The sign is written by hand so that a positive offset shows its "+"; the number is therefore
    // made absolute, and -0.04 reads "-0.040".
    L.push_back("  First video frame: " + std::string(off >= 0 ? "+" : "-") + fixed_text(std::abs(off), 3) +
                " s after the recording start");
    // The stamp text is the one expected on the first frame; a frame before the recording start is
    // treated as being at 0.
    const auto stamp = split_lines(expected_text(start, off < 0 ? 0.0 : off, st));
    for (std::size_t i = 0; i < stamp.size(); ++i)
        L.push_back(i == 0 ? line("Stamp text:", stamp[i]) : std::string(20, ' ') + stamp[i]);
    // The wording follows what this FFmpeg's drawtext can do, so the report describes the picture
    // really drawn. Left alignment needs no such test, since lines start at the left edge either
    // way.
    const std::string col = column_of(st.position);
    std::string layout = "time on line 1, date on line 2 (one line if only one is shown); aligned ";
    if (col == "l")
        layout += "left";
    else if (drawtext_has_text_align())
        layout += col == "c" ? "centre" : "right";
    else  // the lines of a drawtext without text_align start at the block's left edge
        layout += std::string("left within a block placed ") + (col == "c" ? "in the centre" : "on the right") +
                  " (this FFmpeg's drawtext cannot align the lines themselves)";
    L.push_back(line("Layout:", layout));
    L.push_back(line("Date format:", st.date_fmt + "   Time format: " + st.time_fmt));
    L.push_back("  Every frame shows the clock start + (frame time - recording start time).");
    L.push_back("");

    L.push_back("CHECKS");
    for (const auto& wtext : res.warnings) L.push_back("  WARNING: " + wtext);
    // Claimed only when the job left no warnings of any kind.
    if (res.warnings.empty()) L.push_back("  Frame count and length match the original.");
    if (!res.ffmpeg_log.empty()) {
        L.push_back("");
        L.push_back("FFMPEG MESSAGES");
        const auto log = split_lines(res.ffmpeg_log);
        // Keeps the last 60 lines: a log of 200 starts at line index 140. The size is tested first
        // because the unsigned subtraction would wrap for a shorter log.
        for (std::size_t i = log.size() > 60 ? log.size() - 60 : 0; i < log.size(); ++i) L.push_back("  " + log[i]);
    }
    L.push_back("");
    L.push_back("Processing was done entirely on this computer. Nothing was uploaded.");

    std::string text;
    for (const auto& l : L) text += l + "\n";

    const std::string& out = res.output;
    const auto dot = out.find_last_of('.');
    const auto slash = out.find_last_of('/');
    // Cuts the extension only when the dot lies in the file name and is not its first character.
    // "/v/clip.mp4" gives "/v/clip", while "/v.1/clip" and "/v/.clip" stay whole.
    const std::string base =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? out.substr(0, dot) : out;
    // Tries "_report.txt", then "_report (2).txt", "_report (3).txt" and so on until a name is
    // free.
    for (std::int64_t n = 1;; ++n) {
        const std::string path = n == 1 ? base + "_report.txt" : base + "_report (" + int_text(n) + ").txt";
        try {
            // Creating the file exclusively is itself the test for a free name, so a file that
            // another program makes in the meantime is not overwritten. Only FileExists leads to
            // the next number; other errors, such as a full disk, go to the caller.
            write_file(path, text, WriteMode::exclusive);
        } catch (const FileExists&) {
            continue;
        }
        return path;
    }
}

}  // namespace dw

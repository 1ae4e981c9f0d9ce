/*
 * Turns ffprobe's packet listings into sorted frame times and compares the source's list with the
 * copy's. The source is listed in a way that suits its kind, while the copy is read by its
 * presentation times alone. The command builder and the parser have to agree on the columns, so
 * both work from the same fill and fields flags. Differences come back as warning texts beside the
 * statistics, not as exceptions.
 */
#include "engine/job/verify.h"
#include "engine/job/verify_detail.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/base/numtext.h"
#include "engine/ffmpeg/tools.h"
#include "engine/probe/probe.h"

namespace dw {

namespace {

// ffprobe has to walk through the whole file to list its packets, so this is far longer than a
// preview's limit.
constexpr double LISTING_TIMEOUT = 3600;

// ffprobe prints "N/A" for a value the packet does not have.
bool usable(std::string_view field) { return !field.empty() && field != "N/A"; }

// Empty fields in the middle are kept, so that a column's index stays right: ",1.5" gives "" and
// "1.5". Only commas at the end are dropped.
std::vector<std::string_view> split_fields(std::string_view record) {
    record = strip(record);
    while (!record.empty() && record.back() == ',') record.remove_suffix(1);
    std::vector<std::string_view> fields;
    for (std::size_t at = 0;;) {
        const auto comma = record.find(',', at);
        fields.push_back(
            strip(record.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at)));
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    return fields;
}

}  // namespace

// Reads one record per packet, in the order listed, and hands each usable time to add, which pairs
// fields into frames.
std::vector<double> _parse_packet_times(std::string_view listing, bool fill, double frame_dur, bool fields) {
    // Fields are told apart by comparing with the frame's length, so without one there is no
    // pairing.
    fields = fields && frame_dur > 0;
    std::vector<double> times;
    // The highest time so far, not the last one, because packets come in decode order and their
    // presentation times can jump back.
    std::optional<double> latest;
    // The first field of a frame whose second field has not come yet.
    std::optional<double> open_field;
    // Takes a whole frame as it is and holds a first field back until its partner comes: at 25
    // fps, fields at 0.00 and 0.02 become one entry at 0.00.
    auto add = [&](double t, bool field) {
        latest = latest ? std::max(*latest, t) : t;
        if (!field) {
            if (open_field) times.push_back(*open_field);  // a lone field still makes a frame
            open_field.reset();
            times.push_back(t);
        } else if (open_field) {
            times.push_back(std::min(*open_field, t));
            open_field.reset();
        } else {
            open_field = t;
        }
    };
    for (std::size_t at = 0; at < listing.size();) {
        const auto start = listing.find_first_not_of(" \t\r\n\v\f", at);
        if (start == std::string_view::npos) break;
        auto end = listing.find_first_of(" \t\r\n\v\f", start);
        if (end == std::string_view::npos) end = listing.size();
        // Moved on before the record is looked at, so that the continue below cannot meet the same
        // record again.
        at = end;
        const auto record = split_fields(listing.substr(start, end - start));
        const std::string_view first = record.empty() ? std::string_view() : record[0];
        // A packet lasting clearly less than a frame holds one field of it: the
        // picture of a field-coded interlaced stream (most 1080i camcorders).
        bool field = false;
        // The length follows one time column, or two when decode times are listed as well.
        if (const std::size_t d = fill ? 2 : 1; fields && record.size() > d && usable(record[d])) {
            const auto len = parse_double(record[d]);
            // At 25 fps the limit is 0.03 s: a packet of 0.02 s is a field, one of 0.04 s a frame.
            // A missing or zero length counts as a whole frame.
            field = len && *len > 0 && *len < 0.75 * frame_dur;
        }
        if (usable(first)) {
            if (const auto v = parse_double(first); v && std::isfinite(*v)) add(*v, field);
        } else if (fill && record.size() > 1 && usable(record[1])) {
            const auto d = parse_double(record[1]);
            if (!d || !std::isfinite(*d)) continue;
            // With the latest time at 1.00 and frames of 0.04 s, a decode time of 0.96 becomes
            // 1.04, while 1.20 is kept. A field moves on by half a frame only, so that a pair
            // still spans one frame.
            add(latest ? std::max(*d, *latest + (field ? frame_dur / 2 : frame_dur)) : *d, field);
        }
    }
    // A field still waiting when the listing ends counts as a frame too.
    if (open_field) times.push_back(*open_field);
    std::sort(times.begin(), times.end());
    return times;
}

std::vector<double> packet_times(const std::string& path, const std::string& stream, const CancelEvent* cancel,
                                 const std::vector<std::string>& pre, bool dts, double frame_dur, bool fields) {
    const std::string ffprobe = find_tools().ffprobe;
    // When decode times are what is being read, there is nothing to fill in.
    const bool fill = frame_dur > 0 && !dts;
    fields = fields && frame_dur > 0;
    // The parser finds values by position: presentation time, decode time, then length.
    std::string entries = dts ? "packet=dts_time" : fill ? "packet=pts_time,dts_time" : "packet=pts_time";
    if (fields) entries += ",duration_time";
    std::vector<std::string> cmd{ffprobe, "-v", "error"};
    cmd.insert(cmd.end(), pre.begin(), pre.end());
    cmd.insert(cmd.end(), {"-select_streams", stream, "-show_entries", entries, "-of", "csv=p=0", path});
    return _parse_packet_times(_run(cmd, LISTING_TIMEOUT, std::nullopt, cancel).stdout, fill, frame_dur, fields);
}

std::vector<double> source_frame_times(const MediaInfo& info, const CancelEvent* cancel) {
    if (!info.raw.empty()) {
        const std::int64_t n = _count_packets(info.path, info.v_index, info.probe_args(), cancel);
        std::vector<double> times;
        // A negative count would turn into a huge size, hence the floor of 0.
        times.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, n)));
        // Without a frame rate the list stays empty, and the later count comparison is then
        // skipped.
        for (std::int64_t i = 0; i < n && info.fps > 0; ++i) times.push_back(static_cast<double>(i) / info.fps);
        return times;
    }
    // For interlaced video the packets' lengths tell field pictures from frames; the
    // frame rate is the average rate, which counts frames, not fields.
    return packet_times(info.path, int_text(info.v_index), cancel, info.probe_args(), info.pts_missing,
                        info.fps > 0 ? 1.0 / info.fps : 0.0, info.interlaced());
}

std::vector<std::string> _compare_frames(const std::vector<double>& s, const std::vector<double>& t, double fps,
                                         double sdur, double odur, VerifyStats& stats) {
    std::vector<std::string> warnings;
    stats.src_frames = static_cast<std::int64_t>(s.size());
    stats.out_frames = static_cast<std::int64_t>(t.size());
    stats.src_video_seconds = sdur;
    stats.out_video_seconds = odur;
    double drift = 0.0;
    // Frames are paired by index, which means nothing once the counts differ; the drift then stays
    // 0 and the count check has to speak.
    if (!s.empty() && s.size() == t.size()) {
        // Both lists are measured from their own first frame, so a constant shift does not count:
        // 0.08 and 0.12 against 0.00 and 0.041 drift by 0.001 s.
        for (std::size_t i = 0; i < s.size(); ++i) drift = std::max(drift, std::abs((t[i] - t[0]) - (s[i] - s[0])));
        if (drift > TIMING_TOL)
            warnings.push_back("Frame timing differs from the original by up to " + fixed_text(drift * 1000, 0) +
                               " ms.");
    }
    stats.timing_drift = drift;
    const double fd = fps > 0 ? 1.0 / fps : 0.04;
    // Half a percent of the frames, but at least 3: 400 frames allow 3, 10000 allow 50.
    const std::int64_t tol =
        std::max<std::int64_t>(3, static_cast<std::int64_t>(static_cast<double>(s.size()) * 0.005));
    if (stats.src_frames > 0 && std::llabs(stats.out_frames - stats.src_frames) > tol)
        warnings.push_back("Frame count differs: original " + int_text(stats.src_frames) + ", stamped copy " +
                           int_text(stats.out_frames) + ".");
    // The limit is 1 s unless three frames last longer: at 2 fps it is 1.5 s. A source length of 0
    // is unknown and not compared.
    if (sdur > 0 && std::abs(odur - sdur) > std::max(1.0, 3 * fd)) {
        std::string w =
            "Length differs: original video " + fixed_text(sdur, 2) + " s, stamped copy " + fixed_text(odur, 2);
        w += odur < sdur ? " s - the original looks truncated or damaged (its header promises more than can be read); "
                           "everything that could be read was stamped."
                         : " s.";
        warnings.push_back(w);
    }
    return warnings;
}

std::pair<std::vector<std::string>, VerifyStats> verify_output(const MediaInfo& info, const std::string& out_file,
                                                               const CancelEvent* cancel) {
    return verify_output(info, out_file, source_frame_times(info, cancel), cancel);
}

std::pair<std::vector<std::string>, VerifyStats> verify_output(const MediaInfo& info, const std::string& out_file,
                                                               const std::vector<double>& src_times,
                                                               const CancelEvent* cancel) {
    const MediaInfo copy = probe(out_file);
    // The defaults apply: a packet without a presentation time is not counted, and fields are not
    // paired.
    const auto t = packet_times(out_file, "v:0", cancel);
    // A video length of 0 means unknown, and the duration of the whole file stands in for it, on
    // both sides alike.
    const double sdur = info.v_duration != 0 ? info.v_duration : info.duration;
    const double odur = copy.v_duration != 0 ? copy.v_duration : copy.duration;
    VerifyStats stats;
    auto warnings = _compare_frames(src_times, t, info.fps, sdur, odur, stats);
    return {warnings, stats};
}

}  // namespace dw

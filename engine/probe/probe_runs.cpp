// The narrow ffprobe and ffmpeg runs of the probe and their parsers. A run is judged
// only by what it printed; its exit code is never looked at.
#include <algorithm>
#include <cmath>

#include <QRegularExpression>
#include <QString>

#include "engine/base/errors.h"
#include "engine/base/numtext.h"
#include "engine/ffmpeg/tools.h"
#include "engine/probe/probe.h"
#include "engine/probe/probe_detail.h"

namespace dw {

namespace {

// The pieces of a text split at white space; empty pieces are dropped.
std::vector<std::string_view> split_blank(std::string_view text) {
    // The pieces are views into `text`, so they hold only as long as the text they were cut from.
    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_ascii_blank(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_ascii_blank(text[i])) ++i;
        // Trailing white space leaves i equal to start, and this test keeps an empty last piece
        // out.
        if (i > start) pieces.push_back(text.substr(start, i - start));
    }
    return pieces;
}

// Takes off the separators that a csv listing can leave at the end of a line: "0.040000,," becomes
// "0.040000", and a piece made only of commas becomes empty. Commas between fields stay.
std::string_view strip_trailing_commas(std::string_view s) {
    while (!s.empty() && s.back() == ',') s.remove_suffix(1);
    return s;
}

// Unlike split_blank, this keeps empty fields, because the caller reads them by position:
// "1.0,,0.04" gives "1.0", "" and "0.04". Empty input gives one empty field, so the result is
// never an empty list.
std::vector<std::string_view> split_commas(std::string_view s) {
    std::vector<std::string_view> fields;
    while (true) {
        const auto comma = s.find(',');
        fields.push_back(s.substr(0, comma));
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
    }
    return fields;
}

double number_of(std::string_view text, double dflt = 0.0) { return _f(Json(std::string(text)), dflt); }

// ffprobe with "-v error", the source's input options, and the stream selected.
std::vector<std::string> ffprobe_args(const std::string& ffprobe, const std::vector<std::string>& pre,
                                      std::int64_t v_index) {
    // `pre` has to stand ahead of the input path, so callers add their own entries behind this
    // list and the path last.
    std::vector<std::string> args{ffprobe, "-v", "error"};
    args.insert(args.end(), pre.begin(), pre.end());
    args.emplace_back("-select_streams");
    args.push_back(int_text(v_index));
    return args;
}

// An integer read from decimal digits, or none when it does not fit.
std::optional<unsigned __int128> digits_value(const QString& digits) {
    // The bound of 2^100 is tested after each digit, so the next step of times 10 plus 9 stays far
    // below 2^128. It also leaves room for the doubling that _parse_trace_fps does on the result.
    unsigned __int128 v = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c.unicode() - u'0');
        if (v > (static_cast<unsigned __int128>(1) << 100)) return std::nullopt;
    }
    return v;
}

}  // namespace

// ---- parsers -----------------------------------------------------------------------------

std::vector<std::string> _parse_first_packets(std::string_view out) {
    std::vector<std::string> times;
    for (const std::string_view piece : split_blank(out)) {
        // A packet whose line holds only commas still gets an entry, so positions keep matching
        // packets: "0.000000," and "," give "0.000000" and "N/A".
        const std::string_view t = strip_trailing_commas(strip(piece));
        times.emplace_back(t.empty() ? std::string_view("N/A") : t);
    }
    return times;
}

std::int64_t _parse_packet_count(std::string_view out) {
    std::string_view s = strip(out);
    // Cuts at the first comma and then takes the first piece, so "250," gives 250, and a count
    // printed again on a later line is ignored. Empty or unreadable output gives 0.
    s = s.substr(0, s.find(','));
    const auto pieces = split_blank(s);
    if (pieces.empty()) return 0;
    return parse_int(pieces.front()).value_or(0);
}

// The end is the largest value of time plus duration over all lines, not that of the last line,
// since with reordered frames the last packet printed need not be shown last. With f_start 0 and
// frame_dur 0.04, the lines "0.08,0.04,0.04" and "0.04,0.08,0.04" end at 0.12 and 0.08, which
// gives 0.12.
double _parse_scan_duration(std::string_view out, double f_start, double frame_dur) {
    std::optional<double> end;
    while (!out.empty()) {
        const auto nl = out.find('\n');
        const std::string_view line = strip_trailing_commas(strip(out.substr(0, nl)));
        out = nl == std::string_view::npos ? std::string_view() : out.substr(nl + 1);
        const auto fields = split_commas(line);
        std::optional<std::string_view> t;
        // Field 0 is the presentation time and field 1 the decode time, which stands in when the
        // first is empty or "N/A". A line with neither is passed over.
        for (std::size_t i = 0; i < 2 && i < fields.size(); ++i) {
            if (!fields[i].empty() && fields[i] != "N/A") {
                t = fields[i];
                break;
            }
        }
        if (!t) continue;
        // A packet lasts at least frame_dur, so one with a missing or zero duration still extends
        // the end by a frame.
        const double d = std::max(fields.size() > 2 ? number_of(fields[2]) : 0.0, frame_dur);
        const double packet_end = number_of(*t) + d;
        // A time that is not a finite number ("inf") tells nothing about the length.
        if (!std::isfinite(packet_end)) continue;
        end = end ? std::max(*end, packet_end) : packet_end;
    }
    // An end that lies before f_start gives 0.0 rather than a negative length.
    return std::max(0.0, end.value_or(0.0) - f_start);
}

std::string _parse_frame_field_order(std::string_view out) {
    // Blank output is read as an empty object and so ends as "" through the missing "frames".
    // Malformed JSON does not throw here: parse is called with exceptions off and returns a
    // discarded value.
    const std::string_view text = strip(out).empty() ? std::string_view("{}") : out;
    const Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return {};
    const auto it = doc.find("frames");
    const Json frame = (it == doc.end() || !it->is_array() || it->empty()) ? Json::object() : (*it)[0];
    if (!frame.is_object() || !frame.contains("interlaced_frame")) return {};
    // The flags are accepted as JSON numbers or as strings of digits; other types give none.
    const auto int_of = [](const Json& v) -> std::optional<std::int64_t> {
        if (v.is_number_integer()) return v.get<std::int64_t>();
        if (v.is_number_unsigned()) return 1;
        if (v.is_string()) return parse_int(v.get<std::string>());
        return std::nullopt;
    };
    const auto interlaced = int_of(frame["interlaced_frame"]);
    if (!interlaced) return {};
    if (*interlaced == 0) return "progressive";
    // Reached only for an interlaced frame. A missing or unreadable top_field_first counts as 0,
    // so the answer is then "bb"; flags of 1 and 1 give "tt".
    const auto tff =
        frame.contains("top_field_first") ? int_of(frame["top_field_first"]) : std::optional<std::int64_t>(0);
    return tff.value_or(0) != 0 ? "tt" : "bb";
}

std::optional<double> _parse_first_time(std::string_view out) {
    const auto pieces = split_blank(out);
    if (pieces.empty()) return std::nullopt;
    // Only the first printed value matters; the lines after it are ignored. An unset optional is
    // the fallback, which keeps "no number" apart from a real time of 0.
    return _f(Json(std::string(strip_trailing_commas(strip(pieces.front())))), std::optional<double>());
}

double _delay_between(std::optional<double> be, std::optional<double> dts) {
    if (!be || !dts) return 0.0;
    // A frame time before the decode time is no delay and becomes 0.0. The finite check after it
    // catches an infinite difference.
    const double delay = std::max(0.0, *be - *dts);
    if (!std::isfinite(delay)) return 0.0;
    // Rounds by way of six-decimal text, so the result is the double that reads back from that
    // text: 0.1 behind 0.033367 gives 0.066633.
    return parse_double(fixed_text(delay, 6)).value_or(0.0);
}

std::string _parse_trace_fps(std::string_view trace, std::string_view raw) {
    if (raw != "h264" && raw != "hevc") return {};
    // The HEVC trace puts "vui_" before these field names and the H.264 trace does not.
    const QString prefix = raw == "hevc" ? QStringLiteral("vui_") : QString();
    const QString text = QString::fromUtf8(trace.data(), static_cast<qsizetype>(trace.size()));
    const auto first = [&](const QString& tail) -> std::optional<QString> {
        // The leading white space ties the match to the start of a name, so a search for
        // "num_units_in_tick" does not hit the tail of "vui_num_units_in_tick". The first match in
        // the log counts.
        const QRegularExpression re(QStringLiteral("\\s") + prefix + tail);
        const auto m = re.match(text);
        if (!m.hasMatch()) return std::nullopt;
        // The flag pattern has no group, so its match returns an empty string; only nullopt means
        // that nothing was found.
        return m.lastCapturedIndex() >= 1 ? m.captured(1) : QString();
    };
    // A trace line shows a field's bits and then its decimal value, so "1 = 1" is the flag when
    // set. Without it the stream states no timing and there is no rate to read.
    if (!first(QStringLiteral("timing_info_present_flag\\s+1 = 1"))) return {};
    const auto units = first(QStringLiteral("num_units_in_tick\\s+[01]+ = (\\d+)"));
    const auto scale = first(QStringLiteral("time_scale\\s+[01]+ = (\\d+)"));
    if (!units || !scale) return {};
    const auto u = digits_value(*units);
    const auto t = digits_value(*scale);
    // Zero units would become the denominator of the rate, so they count as no rate.
    if (!u || !t || *u == 0) return {};
    // H.264 counts in half-frame ticks, HEVC in pictures.
    unsigned __int128 num = *t;
    // An H.264 stream with 1 unit and a time scale of 50 gives 50/2, reduced below to 25/1. HEVC
    // with 1001 and 30000 stays 30000/1001.
    unsigned __int128 den = raw == "h264" ? *u * 2 : *u;
    unsigned __int128 a = num, b = den;
    // Euclid's algorithm leaves the greatest common divisor in `a`. The denominator is not zero
    // here, so `a` is at least 1.
    while (b != 0) {
        const unsigned __int128 r = a % b;
        a = b;
        b = r;
    }
    if (a > 1) {
        num /= a;
        den /= a;
    }
    return fps_text(std::string_view(wide_int_text(num) + "/" + wide_int_text(den)));
}

// ---- runs ----------------------------------------------------------------------------------

std::vector<std::string> _first_packets(const std::string& path, std::int64_t v_index,
                                        const std::vector<std::string>& pre, int n) {
    auto args = ffprobe_args(find_tools().ffprobe, pre, v_index);
    args.emplace_back("-read_intervals");
    // For n = 3 this is "%+#3": read from the start and stop after three packets, so a long file
    // is not read through.
    args.push_back("%+#" + int_text(n));
    for (const char* a : {"-show_entries", "packet=pts_time", "-of", "csv=p=0"}) args.emplace_back(a);
    args.push_back(path);
    return _parse_first_packets(_run(args, PROBE_TIMEOUT).stdout);
}

std::int64_t _count_packets(const std::string& path, std::int64_t v_index, const std::vector<std::string>& pre,
                            const CancelEvent* cancel) {
    // ffprobe has to read through the whole file to count, though it decodes nothing, hence the
    // separate time-out and the cancel event handed to the run. A time-out is not caught here.
    auto args = ffprobe_args(find_tools().ffprobe, pre, v_index);
    for (const char* a : {"-count_packets", "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0"})
        args.emplace_back(a);
    args.push_back(path);
    return _parse_packet_count(_run(args, COUNT_TIMEOUT, std::nullopt, cancel).stdout);
}

double scan_duration(const std::string& path, std::int64_t v_index, double f_start, const std::vector<std::string>& pre,
                     double frame_dur) {
    // _parse_scan_duration reads the fields by position, so the set of entries asked for here and
    // the parser must change together.
    auto args = ffprobe_args(find_tools().ffprobe, pre, v_index);
    for (const char* a : {"-show_entries", "packet=pts_time,dts_time,duration_time", "-of", "csv=p=0"})
        args.emplace_back(a);
    args.push_back(path);
    return _parse_scan_duration(_run(args, SCAN_TIMEOUT).stdout, f_start, frame_dur);
}

std::string _first_frame_field_order(const std::string& path, std::int64_t v_index,
                                     const std::vector<std::string>& pre) {
    auto args = ffprobe_args(find_tools().ffprobe, pre, v_index);
    // One frame is enough, and JSON lets the parser find both flags by name instead of by
    // position.
    for (const char* a :
         {"-read_intervals", "%+#1", "-show_entries", "frame=interlaced_frame,top_field_first", "-of", "json"})
        args.emplace_back(a);
    args.push_back(path);
    try {
        return _parse_frame_field_order(_run(args, SHORT_RUN_TIMEOUT).stdout);
    } catch (const TimeoutExpired&) {
        // A time-out gives the same answer as a frame that does not tell; other errors pass to the
        // caller.
        return {};
    }
}

double _decode_delay(const std::string& path, std::int64_t v_index) {
    const std::string ffprobe = find_tools().ffprobe;
    // The first printed value of a run, or nothing when it printed nothing or timed out.
    const auto first_value = [&](const char* count, const char* entries) -> std::optional<std::optional<double>> {
        // The outer optional says whether the run printed anything, the inner one whether that was
        // a number. No source options are passed, unlike in the other ffprobe runs.
        auto args = ffprobe_args(ffprobe, {}, v_index);
        for (const char* a : {"-read_intervals", count, "-show_entries", entries, "-of", "csv=p=0"})
            args.emplace_back(a);
        args.push_back(path);
        try {
            const Result r = _run(args, SHORT_RUN_TIMEOUT);
            if (strip(r.stdout).empty()) return std::nullopt;
            return _parse_first_time(r.stdout);
        } catch (const TimeoutExpired&) {
            return std::nullopt;
        }
    };
    // A decoder may need several packets before it hands out its first frame when frames are
    // reordered, so up to 16 are read. The decode time needs only the first packet.
    const auto be = first_value("%+#16", "frame=best_effort_timestamp_time");
    // Without a frame time the second run could not change the answer, so it is not started.
    if (!be) return 0.0;
    const auto dts = first_value("%+#1", "packet=dts_time");
    if (!dts) return 0.0;
    return _delay_between(*be, *dts);
}

std::string _raw_bitstream_fps(const std::string& path, std::string_view raw, const Json& v) {
    if (raw == "mpegvideo") {
        // ffprobe already read the sequence header's rate.
        std::string r;
        if (v.is_object()) {
            const auto it = v.find("r_frame_rate");
            if (it != v.end() && it->is_string()) r = it->get<std::string>();
        }
        // `r` stays empty when the rate is missing or not a string. A rate that does not come out
        // above zero is reported as "".
        return _rate(r) > 0 ? fps_text(std::string_view(r)) : std::string();
    }
    if (raw != "h264" && raw != "hevc") return {};
    // The trace_headers filter writes the parsed headers to ffmpeg's log, so the answer is taken
    // from stderr, and no option may quiet the log. The stream is copied, not decoded, one frame
    // is enough, and the null output writes no file. `raw` also names the input format, so ffmpeg
    // does not have to guess it.
    const std::vector<std::string> args{find_tools().ffmpeg,
                                        "-hide_banner",
                                        "-nostdin",
                                        "-f",
                                        std::string(raw),
                                        "-i",
                                        path,
                                        "-map",
                                        "0:v:0",
                                        "-c",
                                        "copy",
                                        "-bsf:v",
                                        "trace_headers",
                                        "-frames:v",
                                        "1",
                                        "-f",
                                        "null",
                                        "-"};
    try {
        return _parse_trace_fps(_run(args, SHORT_RUN_TIMEOUT).stderr, raw);
    } catch (const TimeoutExpired&) {
        return {};
    }
}

}  // namespace dw

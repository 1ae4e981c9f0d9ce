#include "engine/stamp/video_filters.h"
#include "engine/platform/file_access.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string_view>

#include "engine/base/constants.h"
#include "engine/base/errors.h"
#include "engine/base/numtext.h"
#include "engine/ffmpeg/tools.h"
#include "engine/stamp/drawtext.h"
#include "engine/stamp/filter_text.h"
#include "engine/stamp/fonts.h"
#include "engine/stamp/stamp_text.h"
#include "engine/start/start_time.h"

namespace dw {

namespace {

// ffprobe colour names -> the names setparams takes, for an HDR source.
constexpr std::pair<std::string_view, std::string_view> ZS_T[] = {{"smpte2084", "smpte2084"},
                                                                  {"arib-std-b67", "arib-std-b67"}};
constexpr std::pair<std::string_view, std::string_view> ZS_P[] = {
    {"bt2020", "bt2020"}, {"bt709", "bt709"}, {"smpte432", "smpte432"}, {"smpte431", "smpte431"}};
constexpr std::pair<std::string_view, std::string_view> ZS_M[] = {
    {"bt2020nc", "bt2020nc"}, {"bt2020_ncl", "bt2020nc"}, {"bt2020c", "bt2020c"}, {"bt709", "bt709"}};

template <std::size_t N>
std::string map_name(const std::pair<std::string_view, std::string_view> (&table)[N], std::string_view name,
                     std::string_view dflt) {
    for (const auto& [from, to] : table)
        if (from == name) return std::string(to);
    return std::string(dflt);
}

// The stream's coded field first decides the parity; anything else lets yadif look.
std::string_view yadif_parity(std::string_view field_order) {
    if (field_order == "tt" || field_order == "tb") return "tff";
    if (field_order == "bb" || field_order == "bt") return "bff";
    return "auto";
}

bool already_8bit_420(const MediaInfo& info) {
    if (info.bit_depth > 8) return false;
    const std::string_view pix = info.pix_fmt;
    if (pix == "yuv420p10le" || pix == "yuv420p12le") return false;
    for (std::string_view ok : {"yuv420p", "yuvj420p", "nv12"})
        if (pix.starts_with(ok)) return true;
    return false;
}

// ---- the drawtext filters --------------------------------------------------------

constexpr std::string_view NOTHING_TO_STAMP = "Nothing to stamp: choose a date, a time or both.";
// Margins past any picture size are held here, so that the sums below cannot overflow.
constexpr std::int64_t MARGIN_LIMIT = 1'000'000'000;
constexpr double DEFAULT_INTERVAL = 5;
constexpr double MIN_INTERVAL = 0.5;
// EPS as it is written into expressions.
constexpr std::string_view EPS_TEXT = "0.0001";
constexpr std::string_view SHADOW_COLOR = "0x000000@0.75";

std::int64_t rounded(double v) { return static_cast<std::int64_t>(std::nearbyint(v)); }

using Option = std::pair<std::string, std::string>;

// Each value escaped for the option list, then the whole list for the graph.
std::string drawtext_filter(const std::vector<Option>& opts) {
    std::string list;
    for (const auto& [name, value] : opts) {
        if (!list.empty()) list += ':';
        list += name + "=" + _eo(value);
    }
    return "drawtext=" + _eg(list);
}

struct Placement {
    std::string x, y;
};

Placement placement(const StampSettings& st, std::int64_t mx, std::int64_t my, std::int64_t pad) {
    const std::string a = int_text(mx + pad);
    const std::string b = int_text(my + pad);
    const std::string_view key = has_key(POSITIONS, st.position) ? std::string_view(st.position) : "bl";
    const char row = key == "c" ? 'm' : key[0];
    const char col = key == "c" ? 'c' : key[1];

    Placement p;
    p.x = col == 'l' ? a : col == 'c' ? "(w-tw)/2" : "(w-tw-" + a + ")";
    p.y = row == 't' ? b : row == 'm' ? "(h-th)/2" : "(h-th-" + b + ")";

    double n = st.interval == 0 ? DEFAULT_INTERVAL : st.interval;
    if (!std::isfinite(n)) n = DEFAULT_INTERVAL;
    n = std::max(n, MIN_INTERVAL);
    const std::string span_x = "max(0,w-tw-" + int_text(2 * (mx + pad)) + ")";
    const std::string span_y = "max(0,h-th-" + int_text(2 * (my + pad)) + ")";
    const std::string tri = "(1-abs(mod(t/" + _num(n) + ",2)-1))";

    if (st.motion == "random") {
        const std::string k = "floor(t/" + _num(n) + ")";
        p.x = a + "+" + span_x + "*mod(abs(sin(" + k + "*12.9898+1.7)*43758.5453),1)";
        p.y = b + "+" + span_y + "*mod(abs(sin(" + k + "*78.233+4.1)*24634.6345),1)";
    } else if (st.motion == "move_h") {
        p.x = a + "+" + span_x + "*" + tri;
    } else if (st.motion == "move_v") {
        p.y = b + "+" + span_y + "*" + tri;
    } else if (st.motion == "move_d") {
        p.x = a + "+" + span_x + "*" + tri;
        p.y = b + "+" + span_y + "*" + tri;
    }
    return p;
}

std::string upper_column(std::string_view position) {
    const std::string c = column_of(position);
    return c == "l" ? "L" : c == "c" ? "C" : "R";
}

// The options every drawtext of one chain shares, in their fixed order.
std::vector<Option> common_options(const MediaInfo& info, const StampSettings& st, const std::string& font_path) {
    const std::int64_t size = auto_font_size(st, info.width, info.height);
    const std::int64_t outline_w = std::max<std::int64_t>(2, rounded(static_cast<double>(size) / 8));
    std::int64_t pad = 0;
    if (st.box)
        pad = std::max<std::int64_t>(4, rounded(static_cast<double>(size) * 0.28));
    else if (st.outline)
        pad = outline_w;
    const std::int64_t mx = std::clamp<std::int64_t>(st.margin_x, 0, MARGIN_LIMIT);
    const std::int64_t my = std::clamp<std::int64_t>(st.margin_y, 0, MARGIN_LIMIT);
    const Placement pos = placement(st, mx, my, pad);

    // The path goes in as it is: on this platform a backslash is a character of a file
    // name, not a separator, and the escaping below carries it through intact.
    std::vector<Option> opts{
        {"fontfile", font_path},
        {"fontsize", int_text(size)},
        {"fontcolor", _hex(st.color)},
        {"expansion", "normal"},
        {"line_spacing", int_text(line_spacing_px(size))},
    };
    if (drawtext_has_text_align()) opts.emplace_back("text_align", upper_column(st.position));
    opts.emplace_back("x", pos.x);
    opts.emplace_back("y", pos.y);
    if (st.box) {
        const double opacity = static_cast<double>(std::clamp<std::int64_t>(st.box_opacity, 0, 100)) / 100;
        opts.emplace_back("box", "1");
        opts.emplace_back("boxcolor", _hex(st.box_color) + "@" + fixed_text(opacity, 2));
        opts.emplace_back("boxborderw", int_text(pad));
    }
    if (st.outline) {
        opts.emplace_back("borderw", int_text(outline_w));
        opts.emplace_back("bordercolor", _hex(st.outline_color));
    }
    if (st.shadow) {
        const std::string sh = int_text(std::max<std::int64_t>(1, rounded(static_cast<double>(size) / 16)));
        opts.emplace_back("shadowx", sh);
        opts.emplace_back("shadowy", sh);
        opts.emplace_back("shadowcolor", std::string(SHADOW_COLOR));
    }
    return opts;
}

// The frames one segment draws. The bounds compare the elapsed time plus EPS, the same
// time the text adds EPS to before it cuts seconds: a frame that the text already shows
// at the new offset is drawn by the new segment, so no frame reads an hour that the
// clocks skipped (or repeats one they did not).
std::string enable_condition(const OffsetSegment& seg, double t_origin) {
    const std::string elapsed = "t-(" + _num(t_origin) + ")+" + std::string(EPS_TEXT);
    std::vector<std::string> terms;
    if (seg.elapsed_from > 0) terms.push_back("gte(" + elapsed + "," + _num(seg.elapsed_from) + ")");
    if (!std::isinf(seg.elapsed_to)) terms.push_back("lt(" + elapsed + "," + _num(seg.elapsed_to) + ")");
    std::string cond;
    for (std::size_t i = 0; i < terms.size(); ++i) cond += (i ? "*" : "") + terms[i];
    return cond;
}

}  // namespace

std::pair<std::vector<std::string>, std::string> color_prefix(const MediaInfo& info) {
    const std::string hdr = info.hdr();
    if (!hdr.empty()) {
        if (!can_tonemap())
            return {{"format=yuv420p"},
                    "HDR (" + hdr + ") but this FFmpeg has no tone-mapping (zscale): colors may look flat"};
        // hdr() is only set for the two transfers the map holds.
        const std::string t = map_name(ZS_T, info.color_transfer, info.color_transfer);
        const std::string p = map_name(ZS_P, info.color_primaries, "bt2020");
        const std::string m = map_name(ZS_M, info.color_space, "bt2020nc");
        const std::string r = info.color_range == "pc" ? "pc" : "tv";
        std::vector<std::string> filters{
            "setparams=color_primaries=" + p + ":color_trc=" + t + ":colorspace=" + m + ":range=" + r,
            "zscale=t=linear:npl=100:p=bt709",
            "format=gbrpf32le",
            "tonemap=tonemap=mobius:param=0.5:desat=0",
            "zscale=t=bt709:m=bt709:r=tv",
            "format=yuv420p",
        };
        const std::string primaries = info.color_primaries.empty() ? "bt2020" : info.color_primaries;
        return {filters, "HDR (" + hdr + ", " + primaries + ") tone-mapped to SDR BT.709"};
    }
    if (already_8bit_420(info)) return {{}, ""};
    return {{"format=yuv420p"},
            (info.pix_fmt.empty() ? std::string("?") : info.pix_fmt) + " " + int_text(info.bit_depth) +
                "-bit converted to 8-bit 4:2:0"};
}

std::vector<std::string> deinterlace_filters(const MediaInfo& info, const StampSettings& st) {
    const std::string mode = (st.deinterlace == "on" || st.deinterlace == "off") ? st.deinterlace : "auto";
    if (mode == "off") return {};
    if (mode == "auto" && !info.interlaced()) return {};
    return {"yadif=mode=send_frame:parity=" + std::string(yadif_parity(info.field_order)) + ":deint=all"};
}

std::string build_vf(const MediaInfo& info, const StartInfo& start, const StampSettings& st, double t_origin,
                     const std::string& textdir, std::int64_t preview_width, const std::string& out_pix) {
    if (!has_stamp(st)) throw ValueError(std::string(NOTHING_TO_STAMP));
    // The font first: a missing font must fail before any text file is written.
    const std::vector<Option> common = common_options(info, st, font_file(st.font_family, st.font_style));

    std::vector<std::string> chain = deinterlace_filters(info, st);
    const auto colour = color_prefix(info).first;
    chain.insert(chain.end(), colour.begin(), colour.end());

    const double base_wall = start.start.timestamp();
    const auto segs = offset_segments(base_wall, info.duration + 5, start.zone());
    for (std::size_t i = 0; i < segs.size(); ++i) {
        const std::string name = "stamp" + int_text(static_cast<std::int64_t>(i)) + ".txt";
        const double wall_offset = base_wall + static_cast<double>(segs[i].utc_offset_seconds);
        write_file(textdir + "/" + name, drawtext_template(st, wall_offset, t_origin));

        std::vector<Option> opts{{"textfile", name}};
        opts.insert(opts.end(), common.begin(), common.end());
        if (segs.size() > 1) {
            if (std::string cond = enable_condition(segs[i], t_origin); !cond.empty())
                opts.emplace_back("enable", std::move(cond));
        }
        chain.push_back(drawtext_filter(opts));
    }

    if (preview_width != 0) {
        // The backslash escapes the comma for the graph; it is written here, not escaped again.
        chain.push_back("scale=w=min(" + int_text(preview_width) + "\\,iw):h=-2");
    } else {
        if (info.width % 2 != 0 || info.height % 2 != 0) chain.push_back("pad=ceil(iw/2)*2:ceil(ih/2)*2");
        if (!out_pix.empty()) chain.push_back("format=" + _eg(_eo(out_pix)));
    }

    std::string out;
    for (std::size_t i = 0; i < chain.size(); ++i) out += (i ? "," : "") + chain[i];
    return out;
}

}  // namespace dw

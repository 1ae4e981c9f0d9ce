// Helpers of the stamp-plan tests: reading a filter chain back the way FFmpeg's parser
// does, and building starts and probe records by hand.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/records.h"
#include "engine/start/start_time.h"
#include "engine/time/localtime.h"
#include "engine/time/start_info.h"

namespace dwtest {

// One level of FFmpeg's backslash escaping: `text` cut at every `sep` that no backslash
// escapes, each piece with that level's backslashes taken out.
inline std::vector<std::string> ffmpeg_split(const std::string& text, char sep) {
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            out.back() += text[++i];
        } else if (c == sep) {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

struct ParsedFilter {
    std::string name;
    std::vector<std::pair<std::string, std::string>> options;  // in order, values unescaped

    // The value of option `key`, or "<absent>".
    std::string operator[](const std::string& key) const {
        for (const auto& [k, v] : options)
            if (k == key) return v;
        return "<absent>";
    }
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const auto& kv : options) out.push_back(kv.first);
        return out;
    }
};

// The filters of a "-vf" chain with their options, read as FFmpeg reads them.
inline std::vector<ParsedFilter> parse_chain(const std::string& chain) {
    std::vector<ParsedFilter> out;
    for (const auto& desc : ffmpeg_split(chain, ',')) {
        ParsedFilter f;
        const auto eq = desc.find('=');
        f.name = desc.substr(0, eq);
        if (eq != std::string::npos) {
            for (const auto& opt : ffmpeg_split(desc.substr(eq + 1), ':')) {
                const auto e = opt.find('=');
                f.options.emplace_back(opt.substr(0, e), e == std::string::npos ? "" : opt.substr(e + 1));
            }
        }
        out.push_back(std::move(f));
    }
    return out;
}

inline std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A start typed as a wall clock in `zone` (the first reading of a repeated hour).
inline dw::StartInfo start_at(const std::string& wall_iso, const std::string& zone) {
    return dw::custom_start(*dw::WallTime::parse_iso(wall_iso), 0, dw::Zone::iana(zone));
}

// A progressive 8-bit 4:2:0 source of this size and duration.
inline dw::MediaInfo plain_source(std::int64_t w, std::int64_t h, double duration = 10) {
    dw::MediaInfo m;
    m.path = "/nonexistent/clip.mp4";
    m.width = w;
    m.height = h;
    m.duration = duration;
    m.pix_fmt = "yuv420p";
    m.field_order = "progressive";
    return m;
}

}  // namespace dwtest

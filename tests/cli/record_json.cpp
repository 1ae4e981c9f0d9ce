/*
 * Copies the engine's probe records into JSON field by field. media_info_json builds the whole
 * object and calls on the other functions for its audio streams and hints; each hint value goes
 * through hint_json. Nothing is derived or left out on the way, and a field added to a record
 * appears in the output only once it is added here as well.
 */
#include "tests/cli/record_json.h"

#include <type_traits>
#include <variant>

namespace dwcli {

Json audio_stream_json(const dw::AudioStream& a) {
    return Json{{"index", a.index}, {"codec", a.codec}, {"channels", a.channels}, {"sample_rate", a.sample_rate}};
}

// A hint is a variant: visit calls the lambda with the type it holds now, and the JSON library
// picks the matching JSON type.
Json hint_json(const dw::HintValue& v) {
    return std::visit(
        [](const auto& x) -> Json {
            using T = std::decay_t<decltype(x)>;
            // Decided at compile time for each type, so Json(x) is never compiled for
            // std::monostate, the "none" case.
            if constexpr (std::is_same_v<T, std::monostate>)
                return nullptr;
            else
                return Json(x);
        },
        v);
}

Json hints_json(const dw::Hints& hints) {
    // Made an object from the start: with no hints the result is {}, where a default Json would
    // print null.
    Json out = Json::object();
    for (const auto& [key, value] : hints) out[key] = hint_json(value);
    return out;
}

Json media_info_json(const dw::MediaInfo& m) {
    // For the same reason, a file without audio gives [] and one without tags gives {}.
    Json audio = Json::array();
    for (const auto& a : m.audio) audio.push_back(audio_stream_json(a));
    Json tags = Json::object();
    for (const auto& [key, value] : m.tags) tags[key] = value;
    return Json{
        {"path", m.path},
        {"duration", m.duration},
        {"width", m.width},
        {"height", m.height},
        {"coded_width", m.coded_width},
        {"coded_height", m.coded_height},
        {"rotation", m.rotation},
        {"fps", m.fps},
        {"fps_str", m.fps_str},
        {"vcodec", m.vcodec},
        {"v_index", m.v_index},
        {"v_start", m.v_start},
        {"f_start", m.f_start},
        {"nb_frames", m.nb_frames},
        {"audio", std::move(audio)},
        {"tags", std::move(tags)},
        {"mtime", m.mtime},
        {"size", m.size},
        {"pix_fmt", m.pix_fmt},
        {"bit_depth", m.bit_depth},
        {"color_transfer", m.color_transfer},
        {"color_primaries", m.color_primaries},
        {"color_space", m.color_space},
        {"color_range", m.color_range},
        {"v_duration", m.v_duration},
        {"duration_source", m.duration_source},
        {"dropped", m.dropped},
        {"fmt_name", m.fmt_name},
        {"fmt_long", m.fmt_long},
        {"raw", m.raw},
        {"fps_source", m.fps_source},
        {"pts_missing", m.pts_missing},
        {"pts_offset", m.pts_offset},
        {"field_order", m.field_order},
        {"header_duration", m.header_duration},
        {"probe_notes", m.probe_notes},
        {"hints", hints_json(m.hints)},
    };
}

}  // namespace dwcli

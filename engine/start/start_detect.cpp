#include "engine/start/start_detect.h"
#include "engine/start/start_detect_detail.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "engine/base/errors.h"
#include "engine/base/numtext.h"
#include "engine/probe/photo_route.h"
#include "engine/start/name_time.h"
#include "engine/start/readers/dhav.h"
#include "engine/start/readers/gpmf.h"
#include "engine/start/readers/mdpm.h"
#include "engine/start/readers/srt_log.h"
#include "engine/start/start_time.h"
#include "engine/start/start_time_detail.h"
#include "engine/time/localtime.h"

namespace dw {

namespace {

constexpr std::int64_t MICROS = 1000000;

// 2000-01-01 00:00:00 in seconds from 1970: a container start later than this is
// taken as the Dahua recorder's own wall clock.
constexpr double DVR_EPOCH_FLOOR = 946684800.0;
// 10000-01-01 00:00:00 in seconds from 1970: no wall-clock time lies beyond it.
constexpr double WALL_CEILING = 253402300800.0;
// GoPro: the camera clock's zone is whole quarter hours from UTC, at most 14 hours.
constexpr double QUARTER_HOUR = 900.0;
constexpr double MAX_ZONE_OFFSET = 50400.0;
constexpr double SAME_CLOCK_SLACK = 3.0;

// The cached forms: a wall-clock time as its ISO text, the GPS instant as its UTC
// wall clock's ISO text. Anything else counts as a stored none.
HintValue wall_hint(const std::optional<WallTime>& w) {
    if (!w) return std::monostate{};
    return w->iso();
}
std::optional<WallTime> hint_wall(const HintValue& v) {
    if (const auto* text = std::get_if<std::string>(&v)) return WallTime::parse_iso(*text);
    return std::nullopt;
}

// "" when the chosen zone is the local zone, else where the time was recorded.
std::string zone_note(const Zone& z, const Zone& local, const AwareTime& recorded) {
    if (z == local) return {};
    return " - recorded at UTC" + offset_text(recorded.utcoffset(), false) + ", shown in that zone";
}

std::string tag_of(const MediaInfo& info, const char* name) {
    const auto it = info.tags.find(name);
    return it == info.tags.end() ? std::string() : it->second;
}

std::string last_component(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

StartInfo make(AwareTime start, std::string source, std::string key, Zone tz, std::string confidence = "normal") {
    return StartInfo{std::move(start), std::move(source), std::move(key), std::move(tz), std::move(confidence)};
}

// The container start taken as a recorder's wall clock counted from 1970; none when
// it is not after 2000 or beyond every wall-clock time.
std::optional<WallTime> container_wall_clock(double f_start) {
    if (!(f_start > DVR_EPOCH_FLOOR) || !(f_start < WALL_CEILING)) return std::nullopt;
    try {
        return WallTime{}.plus_micros(static_cast<std::int64_t>(std::nearbyint(f_start * 1e6)));
    } catch (const std::out_of_range&) {  // rounded up onto the year 10000
        return std::nullopt;
    }
}

std::string replace_marker(std::string text, const std::string& value) {
    if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, value);
    return text;
}

std::string signed_whole(double v) {
    const std::string digits = fixed_text(v, 0);
    return digits.starts_with('-') ? digits : "+" + digits;
}

}  // namespace

std::string tag_words(std::string_view tag) {
    if (tag == "creation_time") return "creation time";
    if (tag == "date_recorded") return "recording date";
    if (tag == "datetimeoriginal") return "original date";
    return std::string(tag);
}

HintValue _cached(MediaInfo& info, std::string_view key, const std::function<HintValue()>& fn) {
    const std::string name = "_" + std::string(key);
    if (const auto it = info.hints.find(name); it != info.hints.end()) return it->second;
    HintValue value;
    try {
        value = fn();
    } catch (const Cancelled&) {
        throw;
    } catch (const std::runtime_error&) {
        // The engine's own errors, failed system calls, and damaged data the reader
        // gave up on: this file has no such clock.
        value = std::monostate{};
    } catch (const nlohmann::json::exception&) {
        value = std::monostate{};
    }
    info.hints[name] = value;
    return value;
}

std::string _first_time_value(std::string_view v) {
    std::size_t from = 0;
    while (true) {
        const std::size_t semi = v.find(';', from);
        const std::string_view part = strip(v.substr(from, semi == std::string_view::npos ? v.npos : semi - from));
        if (parse_meta_time(part)) return std::string(part);
        if (semi == std::string_view::npos) return {};
        from = semi + 1;
    }
}

std::pair<std::string, std::string> _creation_tag(const MediaInfo& info) {
    for (const char* tag : {"creation_time", "date_recorded", "date", "datetimeoriginal"}) {
        const auto it = info.tags.find(tag);
        if (it == info.tags.end()) continue;
        if (std::string value = _first_time_value(it->second); !value.empty()) return {tag, std::move(value)};
    }
    return {};
}

StartInfo detect_start(MediaInfo& info) {
    // 1. Photos have their own road.
    if (info.fmt_name == "photo") return detect_photo_start(info);

    // One zone for the whole decision, fetched afresh.
    const Zone local = local_zone();
    const auto local_wall = [&](const WallTime& w) { return resolve_local(w, local).first; };

    // 2. The QuickTime/Apple creation date carries its own offset.
    if (const auto apple = parse_meta_time(_first_time_value(tag_of(info, "com.apple.quicktime.creationdate")))) {
        const Zone z = _zone_for_offset(*apple);
        return make(apple->in_zone(z),
                    "QuickTime/Apple creation date (has its own time zone)" + zone_note(z, local, *apple), "apple", z,
                    "high");
    }

    // 3. A per-frame subtitle log beside the video.
    if (const std::string srt = sidecar_srt(info.path); !srt.empty()) {
        const auto when = hint_wall(_cached(info, "srt", [&] { return wall_hint(srt_start_time(srt)); }));
        if (when)
            return make(local_wall(*when),
                        "Flight/camera log " + last_component(srt) +
                            " next to the video (per-frame date/time, the drone's or camera's local clock)",
                        "srt", local);
    }

    // 4. The container's creation tag, as written.
    const auto [ct_key, ct_val] = _creation_tag(info);
    const std::optional<AwareTime> ct = ct_val.empty() ? std::nullopt : parse_meta_time(ct_val);
    const WallTime naive = ct ? ct->wall : WallTime{};

    // 5. GoPro: GPS time, alone or fixing the zone of the camera clock.
    if (is_gopro(info)) {
        const auto gps_wall = hint_wall(_cached(info, "gps", [&]() -> HintValue {
            const auto gps = gopro_gps_start(info);
            if (!gps) return std::monostate{};
            return gps->in_zone(Zone::utc()).wall.iso();
        }));
        const std::optional<AwareTime> gps =
            gps_wall ? std::optional<AwareTime>(AwareTime{*gps_wall, Zone::utc(), 0}) : std::nullopt;
        if (gps && ct) {
            const double diff = static_cast<double>(naive.micros() - gps_wall->micros()) / MICROS;
            const double off = std::nearbyint(diff / QUARTER_HOUR) * QUARTER_HOUR;
            if (std::fabs(off) <= MAX_ZONE_OFFSET) {
                const Zone tz = Zone::fixed(static_cast<std::int64_t>(off));
                AwareTime s;
                std::string why;
                if (std::fabs(diff - off) <= SAME_CLOCK_SLACK) {
                    s = AwareTime{naive, tz, 0};
                    why = "GoPro camera clock; its time zone (UTC%s) worked out from the GPS time in the file";
                } else {
                    s = gps->in_zone(tz);
                    why = "GPS time in the GoPro file (the camera clock was " + signed_whole(diff - off) +
                          " s off); time zone UTC%s from the camera clock";
                }
                const Zone z = _zone_for_offset(s);
                return make(s.in_zone(z), replace_marker(why, offset_text(s.utcoffset(), false)), "gopro_gps", z,
                            "high");
            }
        }
        if (gps)
            return make(gps->in_zone(local), "GPS time in the GoPro file (UTC, converted to local)", "gopro_gps", local,
                        "high");
        if (ct)
            return make(local_wall(naive),
                        "GoPro camera clock (GoPro stores its LOCAL clock time even though the file calls it UTC; "
                        "read in this PC's time zone - no GPS time in the file)",
                        "gopro", local);
    }

    // 6. The camcorder date block in the H.264 stream.
    if (info.vcodec == "h264") {
        const auto when = hint_wall(_cached(info, "mdpm", [&] { return wall_hint(avchd_time(info.path)); }));
        if (when)
            return make(local_wall(*when),
                        "Camcorder recording date in the video stream (AVCHD 'MDPM'; the camera's own clock, read in "
                        "this PC's time zone)",
                        "avchd", local);
    }

    // 7. The Dahua recorder clock, else its container start as that clock.
    if (info.fmt_name == "dhav") {
        auto when = hint_wall(_cached(info, "dhav", [&] { return wall_hint(dhav_header_time(info.path)); }));
        if (!when) when = container_wall_clock(info.f_start);
        if (when)
            return make(local_wall(*when),
                        "DVR/NVR clock in the .dav file (Dahua frame headers) - the recorder's own clock: make sure "
                        "it was set right",
                        "dvr", local);
    }

    // 8. The file name's time, wanted by step 9 as evidence and by step 10 as a start.
    const std::optional<NameTime> name = filename_time(info.path);

    // 9. The creation time by the shape of its zone.
    if (ct) {
        const std::string kind = _meta_zone_kind(ct_val);
        const std::string words = tag_words(ct_key);
        bool android = false;
        for (const auto& [tag, value] : info.tags) android = android || tag.starts_with("com.android.");
        if (kind == "naive")
            return make(local_wall(naive),
                        "Video metadata " + words +
                            " (no time zone recorded: the camera's local clock, read in this PC's time zone)",
                        "camera_local", local);
        if (kind == "offset") {
            const Zone z = _zone_for_offset(*ct);
            return make(ct->in_zone(z),
                        "Video metadata " + words + " (has its own time zone)" + zone_note(z, local, *ct),
                        "creation_time", z);
        }
        const AwareTime converted = ct->in_zone(local);
        if (android)
            return make(converted, "Android phone recording time (stored in UTC, converted to local)", "android", local,
                        "high");
        if (name && !name->utc && std::llabs(name->when.micros() - naive.micros()) <= 3 * MICROS &&
            std::llabs(name->when.micros() - converted.wall.micros()) > 60 * MICROS)
            return make(local_wall(naive),
                        "Video metadata " + words +
                            " - the camera wrote its LOCAL clock time labelled as UTC (it equals the time in the file "
                            "name '" +
                            name->text + "'), read in this PC's time zone",
                        "camera_local", local);
        return make(converted, "Video metadata " + words + " (UTC, converted to local)", "creation_time", local);
    }

    // 10. The file name.
    if (name) {
        const std::string tail = " - no date recorded inside the video";
        if (name->utc)
            return make(AwareTime{name->when, Zone::utc(), 0}.in_zone(local),
                        "File name '" + name->text + "' (Google Pixel names are UTC, converted to local)" + tail,
                        "filename", local, "low");
        return make(local_wall(name->when),
                    "File name '" + name->text + "' (date/time in the name, read in this PC's time zone)" + tail,
                    "filename", local, "low");
    }

    // 11. The file's modified time.
    return make(AwareTime::from_timestamp(info.mtime, local),
                "File modified time (no date in the video; this is often when recording ENDED)", "mtime", local, "low");
}

}  // namespace dw

// Local time: this computer's zone, wall-clock classification, conversions, offset
// segments and metadata times.
#include <cmath>

#include "engine/stamp_engine.h"
#include "engine/start/start_time_detail.h"
#include "tests/cli/cli.h"

namespace {

// The length is tested before any character is read, and `out` is left alone on failure, so a
// caller's default survives.
bool two_digits(const std::string& s, std::size_t at, int& out) {
    if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
    out = (s[at] - '0') * 10 + (s[at + 1] - '0');
    return true;
}

// "+02:00", "-0530", "+05:45:30" as seconds east of UTC; none for other text.
std::optional<std::int64_t> offset_arg(const std::string& s) {
    // The sign is required: "02:00" is no offset, which lets zone_arg go on to try such text as a
    // zone key.
    if (s.empty() || (s[0] != '+' && s[0] != '-')) return std::nullopt;
    // Minutes and seconds stay 0 when left out, so "+02" gives 7200.
    int h = 0, m = 0, sec = 0;
    std::size_t i = 1;
    if (!two_digits(s, i, h)) return std::nullopt;
    i += 2;
    if (i < s.size()) {
        // The colon is optional before each group, so "+0530" and "+05:30" give the same value.
        if (s[i] == ':') ++i;
        if (!two_digits(s, i, m)) return std::nullopt;
        i += 2;
        if (i < s.size()) {
            if (s[i] == ':') ++i;
            // Seconds must end the text; "+05:45:30x" gives none.
            if (!two_digits(s, i, sec) || i + 2 != s.size()) return std::nullopt;
        }
    }
    // The groups are not limited to clock ranges: "+99:00" gives 356400, so callers must check the
    // range themselves. "-0530" is 5 * 3600 + 30 * 60 = 19800, then negated.
    const std::int64_t v = h * 3600 + m * 60 + sec;
    return s[0] == '-' ? -v : v;
}

// "local", "UTC", an offset ("+02:00", "UTC-07:00") or an IANA key.
dw::Zone zone_arg(const std::string& s) {
    if (s == "local") return dw::local_zone();
    if (s == "UTC" || s == "Z") return dw::Zone::utc();
    // "UTC-07:00" is cut to "-07:00" and gives -25200. If the rest is no offset, the uncut text is
    // used as the key below.
    const std::string rest = s.rfind("UTC", 0) == 0 ? s.substr(3) : s;
    if (const auto off = offset_arg(rest)) {
        // An offset must stay under one day either way: "+23:59:59" (86399) passes, "+24:00"
        // (86400) does not.
        if (*off <= -86400 || *off >= 86400) throw dwcli::UsageError{"offset out of range: " + s};
        return dw::Zone::fixed(*off);
    }
    return dw::Zone::iana(s);
}

// Turns an unreadable time into a usage error, so the commands below can use the result without a
// check.
dw::WallTime wall_arg(const std::string& s) {
    const auto w = dw::WallTime::parse_iso(s);
    if (!w) throw dwcli::UsageError{"not a wall-clock time YYYY-MM-DDTHH:MM:SS[.ffffff]: " + s};
    return *w;
}

// A wall time with "Z" or an offset: "2026-11-01T05:30:00Z", "...T01:30:00-04:00".
dw::AwareTime instant_arg(const std::string& s) {
    // Fold 0 is enough in this function, as UTC and fixed offsets have no repeated hour.
    if (!s.empty() && s.back() == 'Z') return dw::AwareTime{wall_arg(s.substr(0, s.size() - 1)), dw::Zone::utc(), 0};
    const auto sign = s.find_last_of("+-");
    // YYYY-MM-DDTHH:MM:SS is 19 characters long, so a sign at index 19 or later cannot be a dash
    // of the date. In "2026-11-01T01:30:00-04:00" it is at 19; in a bare "2026-11-01" the last
    // dash is at 7 and the text is refused. An offset of a day or more ends in the same error.
    if (sign != std::string::npos && sign >= 19) {
        if (const auto off = offset_arg(s.substr(sign)); off && *off > -86400 && *off < 86400)
            return dw::AwareTime{wall_arg(s.substr(0, sign)), dw::Zone::fixed(*off), 0};
    }
    throw dwcli::UsageError{"not an instant with Z or an offset: " + s};
}

// The wall text has no zone mark of its own, hence the added "Z".
std::string utc_iso(const dw::AwareTime& t) { return t.in_zone(dw::Zone::utc()).wall.iso() + "Z"; }

}  // namespace

DW_COMMAND("zone", "[ZONE]") {
    const dw::Zone z = args.empty() ? dw::local_zone() : zone_arg(args[0]);
    return dwcli::Json{{"key", z.key()},
                       {"zone_text", dw::zone_text(z)},
                       {"foreign", dw::is_foreign_zone(z)},
                       {"local_zone_name", dw::local_zone_name()}};
}

DW_COMMAND("resolve", "ZONE WALL") {
    const dw::Zone z = zone_arg(dwcli::arg(args, 0, "ZONE"));
    const dw::Resolution r = dw::resolve_local(wall_arg(dwcli::arg(args, 1, "WALL")), z);
    // The UTC texts tell the two readings apart where the wall texts are equal: 01:30 on
    // 2026-11-01 in America/New_York is 05:30Z or 06:30Z.
    return dwcli::Json{{"kind", r.kind},
                       {"earlier", r.first.iso()},
                       {"later", r.second.iso()},
                       {"earlier_utc", utc_iso(r.first)},
                       {"later_utc", utc_iso(r.second)}};
}

DW_COMMAND("to-local", "INSTANT_ISO [ZONE]") {
    const dw::AwareTime in = instant_arg(dwcli::arg(args, 0, "INSTANT_ISO"));
    const dw::AwareTime t = args.size() > 1 ? in.in_zone(zone_arg(args[1])) : dw::to_local(in);
    return dwcli::Json{
        {"wall", t.wall.iso()}, {"offset", t.utcoffset()}, {"offset_text", dw::offset_text(t.utcoffset())},
        {"fold", t.fold},       {"abbrev", t.tzname()},    {"zone_text", dw::zone_text(t.zone)}};
}

DW_COMMAND("segments", "ZONE START_WALL FOLD DURATION_S") {
    const dw::Zone z = zone_arg(dwcli::arg(args, 0, "ZONE"));
    const dw::WallTime wall = wall_arg(dwcli::arg(args, 1, "START_WALL"));
    const auto fold = dw::parse_int(dwcli::arg(args, 2, "FOLD"));
    if (!fold || (*fold != 0 && *fold != 1)) throw dwcli::UsageError{"FOLD must be 0 or 1"};
    const auto duration = dw::parse_double(dwcli::arg(args, 3, "DURATION_S"));
    if (!duration) throw dwcli::UsageError{"DURATION_S must be a number"};
    // The fold settles which pass of a repeated hour is meant before timestamp() turns the wall
    // time into one instant.
    const dw::AwareTime start{wall, z, static_cast<int>(*fold)};
    dwcli::Json list = dwcli::Json::array();
    for (const auto& s : dw::offset_segments(start.timestamp(), *duration, z)) {
        // JSON has no infinity, so a segment without an end gets null.
        dwcli::Json to = std::isinf(s.elapsed_to) ? dwcli::Json(nullptr) : dwcli::Json(s.elapsed_to);
        list.push_back(dwcli::Json{{"from", s.elapsed_from}, {"to", to}, {"offset", s.utc_offset_seconds}});
    }
    return list;
}

DW_COMMAND("meta-time", "TEXT [local]") {
    const std::string& text = dwcli::arg(args, 0, "TEXT");
    // Only the exact word "local" turns the UTC assumption off; other text in that place leaves it
    // on.
    const bool assume_utc = !(args.size() > 1 && args[1] == "local");
    const auto t = dw::parse_meta_time(text, assume_utc);
    // Set before the check on `t`, so the kind is reported even for text that gives no time.
    dwcli::Json out{{"kind", dw::_meta_zone_kind(text)}};
    if (!t) {
        out["time"] = nullptr;
        return out;
    }
    out["time"] = t->iso();
    out["zone"] = dw::zone_text(t->zone);
    out["utc"] = utc_iso(*t);
    return out;
}

// Finding this computer's zone on Linux: the TZ variable, then what /etc/localtime is
// (a link into the zone folder names the zone; a plain copy is matched byte for byte
// against the zone files). Windows' registry does not exist here: its reader is a
// stand-in that finds nothing.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <date/tz.h>

#include "engine/base/numtext.h"
#include "engine/platform/folders.h"
#include "engine/time/localtime.h"
#include "engine/time/localtime_detail.h"

namespace dw {

namespace {

constexpr std::size_t MAX_ZONE_FILE = 1 << 20;

std::string tz_variable() {
    const char* v = std::getenv("TZ");
    return v ? v : "";
}

// Names listed in a column of a zone table file, or in the "Z" lines of tzdata.zi.
std::set<std::string> listed_names(const std::string& file, bool zi) {
    std::set<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (zi) {
            if (line.rfind("Z ", 0) != 0) continue;
            const auto end = line.find(' ', 2);
            out.insert(line.substr(2, end == std::string::npos ? std::string::npos : end - 2));
        } else {
            // country codes, coordinates, zone, comments: separated by tabs
            const auto t1 = line.find('\t');
            const auto t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
            if (t2 == std::string::npos) continue;
            const auto t3 = line.find('\t', t2 + 1);
            out.insert(line.substr(t2 + 1, t3 == std::string::npos ? std::string::npos : t3 - t2 - 1));
        }
    }
    return out;
}

std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

std::string _windows_zone_key() { return {}; }

std::pair<std::string, std::string> _linux_zone_name() {
    std::string t = tz_variable();
    t.erase(0, std::min(t.find_first_not_of(':'), t.size()));
    // A TZ that names a file is never taken as a zone name.
    if (!t.empty() && t.front() != '/') {
        try {
            Zone::iana(t);
            return {t, "TZ environment variable"};
        } catch (const ZoneNotFound&) {}
    }
    const std::string path = detail::localtime_path();
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        const std::string target = std::filesystem::canonical(path, ec).string();
        const auto at = ec ? std::string::npos : target.find("/zoneinfo/");
        if (at != std::string::npos && at + 10 < target.size()) return {target.substr(at + 10), "/etc/localtime link"};
    }
    return {};
}

ZoneSignature _zone_signature() {
    ZoneSignature s;
    s.hook = dev_env("DATEWEAVE_TZ");
    s.windows_key = _windows_zone_key();
    // The daylight-saving switch lives in the registry too: empty here.
    s.tz_variable = tz_variable();
    s.localtime = detail::localtime_fingerprint();
    return s;
}

namespace detail {

std::string localtime_path() {
    std::string p = dev_env("DATEWEAVE_LOCALTIME_PATH");
    return p.empty() ? "/etc/localtime" : p;
}

std::string lookup_zone_name() {
    const std::string bytes = read_prefix(localtime_path(), MAX_ZONE_FILE);
    if (bytes.size() < 44 || bytes.compare(0, 4, "TZif") != 0) return {};

    // Several names share one file (links, old names): prefer the geographic zones,
    // then the other zones of the database, then links, each in name order.
    const std::string dir = ZONEINFO_DIR;
    const auto geographic = listed_names(dir + "/zone1970.tab", false);
    const auto zones = listed_names(dir + "/tzdata.zi", true);
    std::vector<std::pair<int, std::string>> candidates;
    for (const auto& z : date::get_tzdb().zones) {
        const std::string& name = z.name();
        if (name == "localtime" || name == "posixrules" || name == "Factory") continue;
        const int rank = geographic.count(name) ? 0 : zones.count(name) ? 1 : 2;
        candidates.emplace_back(rank, name);
    }
    std::sort(candidates.begin(), candidates.end());
    for (const auto& [rank, name] : candidates) {
        const std::string file = dir + "/" + name;
        std::error_code ec;
        const auto size = std::filesystem::file_size(file, ec);
        if (ec || size != bytes.size()) continue;
        if (read_prefix(file, MAX_ZONE_FILE) == bytes) return name;
    }
    return {};
}

Zone fallback_zone() {
    ::tzset();
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (!::localtime_r(&now, &tm) || tm.tm_gmtoff <= -86400 || tm.tm_gmtoff >= 86400) return Zone::utc();
    return Zone::fixed(tm.tm_gmtoff, tm.tm_zone ? tm.tm_zone : "");
}

std::string localtime_fingerprint() {
    const std::string path = localtime_path();
    std::error_code ec;
    const auto st = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::exists(st)) return "none";
    if (std::filesystem::is_symlink(st)) {
        const auto target = std::filesystem::canonical(path, ec);
        if (!ec) return "link:" + target.string();
        return "dangling:" + std::filesystem::read_symlink(path, ec).string();
    }
    const std::string bytes = read_prefix(path, MAX_ZONE_FILE);
    std::string hash(16, '0');
    std::uint64_t h = fnv1a(bytes);
    for (int i = 15; i >= 0; --i, h >>= 4) hash[static_cast<std::size_t>(i)] = "0123456789abcdef"[h & 15];
    return "file:" + int_text(static_cast<std::int64_t>(bytes.size())) + ":" + hash;
}

}  // namespace detail

}  // namespace dw

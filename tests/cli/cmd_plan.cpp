// The stamp plan: the stamp text of one moment and the filter chain of one file.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <unistd.h>

#include "engine/stamp_engine.h"
#include "tests/cli/cli.h"

namespace {

// "local" or "" for this computer's zone, else an IANA key.
std::optional<dw::Zone> zone_arg(const std::string& text) {
    if (text.empty() || text == "local") return std::nullopt;
    return dw::Zone::iana(text);
}

// A start typed as a wall clock in the zone (the first reading of a repeated hour; a
// skipped time is refused), or as a time with an offset or "Z", shown in the zone.
dw::StartInfo start_arg(const std::string& iso, const std::optional<dw::Zone>& tz) {
    // A text this parser rejects goes on to the next one. The 0 is the fold: 01:30 on 1 November
    // 2026 in New York gives the earlier of its two instants.
    if (const auto wall = dw::WallTime::parse_iso(iso)) return dw::custom_start(*wall, 0, tz);
    // No fold is needed, since an offset already fixes the instant.
    if (const auto aware = dw::parse_meta_time(iso)) return dw::custom_start(*aware, std::nullopt, tz);
    throw dwcli::UsageError{"START_ISO is no date and time: " + iso};
}

// Turns an unreadable number into a usage error that names the argument, so the command ends with
// exit code 2.
double number_arg(const std::string& text, const char* what) {
    const auto v = dw::parse_double(text);
    if (!v) throw dwcli::UsageError{std::string(what) + " is no number: " + text};
    return *v;
}

dwcli::Json start_json(const dw::StartInfo& start) {
    return dwcli::Json{{"start", start.start.iso()}, {"zone", dw::zone_text(start.zone())}};
}

// A private work folder, removed with everything in it.
class WorkDir {
public:
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and templ then holds the
    // real name. If it fails, the constructor throws and no destructor runs, so nothing is
    // removed.
    WorkDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "dateweave_plan_XXXXXX").string();
        if (!::mkdtemp(templ.data())) throw dw::os_error(errno, "Cannot create a folder in", templ);
        path_ = templ;
    }
    // The error_code form reports a failed removal without throwing; an exception leaving a
    // destructor would end the program.
    ~WorkDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

DW_COMMAND("stamp-text", "START_ISO ZONE ELAPSED_S SETTINGS_JSON   (ZONE: an IANA key, or local)") {
    // The zone is read before the start, which needs it to interpret a wall clock.
    const auto tz = zone_arg(dwcli::arg(args, 1, "ZONE"));
    const dw::StartInfo start = start_arg(dwcli::arg(args, 0, "START_ISO"), tz);
    const double elapsed = number_arg(dwcli::arg(args, 2, "ELAPSED_S"), "ELAPSED_S");
    const auto st = dw::StampSettings::from_json(dwcli::arg(args, 3, "SETTINGS_JSON"));
    const std::string text = dw::expected_text(start, elapsed, st);
    dwcli::Json lines = dwcli::Json::array();
    // Splits at line feeds and keeps empty lines: "a\n\nb" gives "a", "" and "b". An empty text
    // skips the loop, so lines is [] rather than one empty string.
    for (std::size_t from = 0; !text.empty();) {
        const std::size_t lf = text.find('\n', from);
        lines.push_back(text.substr(from, lf == std::string::npos ? std::string::npos : lf - from));
        if (lf == std::string::npos) break;
        from = lf + 1;
    }
    dwcli::Json out = start_json(start);
    out["elapsed"] = elapsed;
    out["has_stamp"] = dw::has_stamp(st);
    out["column"] = dw::column_of(st.position);
    out["lines"] = lines;
    return out;
}

DW_COMMAND("chain",
           "FILE START_ISO SETTINGS_JSON [--zone Z] [--t-origin S] [--preview W] [--out-pix FMT]\n"
           "      (defaults: this computer's zone, the source's pts_offset as time origin, out-pix yuv420p)") {
    const std::string& file = dwcli::arg(args, 0, "FILE");
    const std::string& start_iso = dwcli::arg(args, 1, "START_ISO");
    const auto st = dw::StampSettings::from_json(dwcli::arg(args, 2, "SETTINGS_JSON"));
    std::map<std::string, std::string> flags;
    // Options come in pairs, hence the step of two. A missing value ends in arg's UsageError, and
    // a repeated option keeps its last value.
    for (std::size_t i = 3; i < args.size(); i += 2) {
        if (args[i] != "--zone" && args[i] != "--t-origin" && args[i] != "--preview" && args[i] != "--out-pix")
            throw dwcli::UsageError{"unknown option " + args[i]};
        flags[args[i]] = dwcli::arg(args, i + 1, args[i].c_str());
    }

    const dw::StartInfo start = start_arg(start_iso, zone_arg(flags.count("--zone") ? flags["--zone"] : ""));
    const dw::MediaInfo info = dw::probe(file);
    // The default comes from the probed file, so the probe has to run first.
    const double t_origin = flags.count("--t-origin") ? number_arg(flags["--t-origin"], "--t-origin") : info.pts_offset;
    // The cast drops any fraction, so 640.9 becomes 640. Without the option the value is 0.
    const auto preview =
        static_cast<std::int64_t>(flags.count("--preview") ? number_arg(flags["--preview"], "--preview") : 0);
    const std::string out_pix = flags.count("--out-pix") ? flags["--out-pix"] : "yuv420p";

    // Must outlive the reading loop below: build_vf gets this folder, and its files are gone once
    // work is destroyed.
    WorkDir work;
    const std::string chain = dw::build_vf(info, start, st, t_origin, work.path(), preview, out_pix);
    dwcli::Json files = dwcli::Json::object();
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(work.path())) names.push_back(entry.path());
    // Directory iteration has no defined order; sorting keeps the printed files in the same order
    // from run to run.
    std::sort(names.begin(), names.end());
    for (const auto& p : names) {
        std::ifstream in(p, std::ios::binary);
        files[p.filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    dwcli::Json out = start_json(start);
    out["size"] = {info.width, info.height};
    out["t_origin"] = t_origin;
    out["chain"] = chain;
    out["files"] = files;
    return out;
}

// Start-time detection: the start of a probed file, and the time in a file name.
#include <chrono>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "engine/stamp_engine.h"
#include "tests/cli/cli.h"

namespace {

dwcli::Json start_json(const dw::StartInfo& s) {
    return dwcli::Json{{"start", s.start.iso()},
                       {"utc", s.start.in_zone(dw::Zone::utc()).wall.iso() + "Z"},
                       {"tz", s.tz ? dwcli::Json(dw::zone_text(*s.tz)) : dwcli::Json(nullptr)},
                       {"tz_key", s.tz && !s.tz->is_fixed() ? dwcli::Json(s.tz->key()) : dwcli::Json(nullptr)},
                       {"fold", s.start.fold},
                       {"key", s.key},
                       {"source", s.source},
                       {"confidence", s.confidence},
                       {"needs_check", s.needs_check()}};
}

dw::FpsSetting fps_arg(const dwcli::Args& args) {
    if (args.size() < 2) return {};
    if (const auto number = dw::parse_double(args[1]); number && args[1].find('/') == std::string::npos)
        return dw::FpsSetting(*number);
    return dw::FpsSetting(args[1]);
}

// Bytes this process has read so far (children not counted), from /proc/self/io.
long long bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

}  // namespace

DW_COMMAND("start", "FILE [FPS]") {
    dw::MediaInfo info = dw::probe(dwcli::arg(args, 0, "FILE"), fps_arg(args));
    return start_json(dw::detect_start(info));
}

// For the benchmark: the start, and how many bytes the detection itself read (the
// probe before it and the child processes are not counted), for a first and a second
// detection on the same record. With FMT and VCODEC the probe is skipped and the
// record holds only the path, those two names and the file's modified time, so a
// huge file that FFmpeg would scan to its end can be measured too.
DW_COMMAND("start-io", "FILE [FMT VCODEC]") {
    const std::string& file = dwcli::arg(args, 0, "FILE");
    dw::MediaInfo info;
    if (args.size() >= 3) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) throw dwcli::UsageError{"cannot examine " + file};
        info.path = file;
        info.fmt_name = args[1];
        info.vcodec = args[2];
        info.mtime = static_cast<double>(st.st_mtime);
        info.size = st.st_size;
    } else {
        info = dw::probe(file);
    }
    const long long before = bytes_read_so_far();
    const auto t0 = std::chrono::steady_clock::now();
    dwcli::Json out = start_json(dw::detect_start(info));
    const auto t1 = std::chrono::steady_clock::now();
    const long long between = bytes_read_so_far();
    dw::detect_start(info);
    const auto t2 = std::chrono::steady_clock::now();
    const long long after = bytes_read_so_far();
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    out["file_bytes"] = info.size;
    out["first_detection_bytes"] = between - before;
    out["first_detection_ms"] = ms(t1 - t0);
    out["second_detection_bytes"] = after - between;
    out["second_detection_ms"] = ms(t2 - t1);
    return out;
}

DW_COMMAND("name-time", "NAME") {
    const auto t = dw::filename_time(dwcli::arg(args, 0, "NAME"));
    if (!t) return dwcli::Json(nullptr);
    return dwcli::Json{{"when", t->when.iso()}, {"text", t->text}, {"utc", t->utc}};
}

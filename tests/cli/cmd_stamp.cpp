/*
 * Runs whole stamp jobs and preview images from the command line, and removes stale part files. A
 * stamp and a preview take the same path: options are read into a map, the file is probed,
 * settings come from JSON, the start time is fixed, and the engine gets all of it. The probe has
 * to come first because start detection works on the probed record. Progress goes to stderr, so
 * stdout carries only the JSON result.
 */
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>

#include <sys/stat.h>

#include "engine/base/numtext.h"
#include "engine/job/job.h"
#include "engine/job/part_files.h"
#include "engine/job/preview.h"
#include "engine/probe/probe.h"
#include "engine/start/start_detect.h"
#include "engine/time/localtime.h"
#include "tests/cli/cli.h"
#include "tests/cli/record_json.h"

namespace {

// At file scope because a signal handler gets no context pointer; run_job watches it through its
// address.
dw::CancelEvent CANCEL;

// Replaces the default action, which would end the process at once; here the job is told to stop
// instead.
extern "C" void on_stop_signal(int) { CANCEL.set(); }

// Reads name and value pairs from index `from`: {"a.mp4", "--out", "d"} from 1 gives {"--out":
// "d"}. A name outside `known` or a last name without a value is a usage error, and a repeated
// option keeps its last value.
std::map<std::string, std::string> options(const dwcli::Args& args, std::size_t from,
                                           std::initializer_list<const char*> known) {
    std::map<std::string, std::string> out;
    for (std::size_t i = from; i < args.size(); i += 2) {
        if (std::find_if(known.begin(), known.end(), [&](const char* k) { return args[i] == k; }) == known.end())
            throw dwcli::UsageError{"unknown option " + args[i]};
        out[args[i]] = dwcli::arg(args, i + 1, args[i].c_str());
    }
    return out;
}

// --start WALL read in --zone (this computer's zone when none); without --start the
// start is detected from the file, as the window does.
dw::StartInfo start_of(dw::MediaInfo& info, std::map<std::string, std::string>& o) {
    // --zone is looked at only in this branch, so without --start it changes nothing.
    if (o.count("--start")) {
        const dw::Zone zone = o.count("--zone") ? dw::Zone::iana(o["--zone"]) : dw::local_zone();
        const auto wall = dw::WallTime::parse_iso(o["--start"]);
        if (!wall) throw dwcli::UsageError{"--start takes YYYY-MM-DDTHH:MM:SS[.ffffff]"};
        // The fold is fixed at 0, so the second pass of a repeated hour cannot be chosen here.
        return dw::StartInfo{dw::AwareTime{*wall, zone, 0}, "Set on the command line", "custom", zone};
    }
    return dw::detect_start(info);
}

// A job that ends with "ok" false is still an ordinary result and the process exits with 0, so
// callers must read "ok" and "message".
dwcli::Json job_result_json(const dw::JobResult& r) {
    return dwcli::Json{{"ok", r.ok},
                       {"output", r.output},
                       {"report", r.report},
                       {"message", r.message},
                       {"encoder", r.encoder},
                       {"seconds", r.seconds},
                       {"src_sha256", r.src_sha256},
                       {"out_sha256", r.out_sha256},
                       {"warnings", r.warnings},
                       {"ffmpeg_log", r.ffmpeg_log},
                       {"src_frames", r.src_frames},
                       {"out_frames", r.out_frames},
                       {"src_video_seconds", r.src_video_seconds},
                       {"out_video_seconds", r.out_video_seconds},
                       {"timing_drift", r.timing_drift},
                       {"notes", r.notes},
                       {"track_note", r.track_note}};
}

}  // namespace

DW_COMMAND("stamp", "FILE [--settings JSON] [--start WALL [--zone ZONE]] [--fps RATE] [--out DIR]") {
    const std::string& file = dwcli::arg(args, 0, "FILE");
    auto o = options(args, 1, {"--settings", "--start", "--zone", "--fps", "--out"});
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    dw::MediaInfo info = dw::probe(file, o.count("--fps") ? dw::FpsSetting(o["--fps"]) : dw::FpsSetting());
    dw::StampSettings st = dw::StampSettings::from_json(o.count("--settings") ? o["--settings"] : "");
    // Comes after from_json so that --out wins over a folder named in the settings.
    if (o.count("--out")) st.out_dir = o["--out"];
    const dw::JobResult r = dw::run_job(
        info, start_of(info, o), st,
        [](double f, double left, const std::string& status) {
            // f is a fraction of 1: 0.256 is shown as 25.6%.
            std::fprintf(stderr, "%s %s%% %ss left\n", status.c_str(), dw::fixed_text(f * 100, 1).c_str(),
                         dw::fixed_text(left, 0).c_str());
        },
        &CANCEL);
    return job_result_json(r);
}

DW_COMMAND("cleanup-parts", "") { return dwcli::Json{{"removed", dw::cleanup_stale_parts()}}; }

DW_COMMAND("preview", "FILE SECONDS OUT.png [--settings JSON] [--start WALL] [--zone ZONE] [--fps RATE]") {
    const std::string& file = dwcli::arg(args, 0, "FILE");
    const auto at = dw::parse_double(dwcli::arg(args, 1, "SECONDS"));
    // Checked before the probe, so a bad number fails without touching the file.
    if (!at) throw dwcli::UsageError{"SECONDS must be a number"};
    const std::string& png = dwcli::arg(args, 2, "OUT.png");
    auto o = options(args, 3, {"--settings", "--start", "--zone", "--fps"});
    dw::MediaInfo info = dw::probe(file, o.count("--fps") ? dw::FpsSetting(o["--fps"]) : dw::FpsSetting());
    const dw::StampSettings st = dw::StampSettings::from_json(o.count("--settings") ? o["--settings"] : "");
    return dwcli::Json{{"png", dw::render_preview(info, start_of(info, o), st, *at, png, 1600)}};
}

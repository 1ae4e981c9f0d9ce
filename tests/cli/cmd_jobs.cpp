/*
 * Runs the engine's part-file claim, encoder detection and check of a finished copy as separate
 * subcommands. They share no state; each turns its arguments into one engine call or a short chain
 * and returns the result as JSON.
 */
#include "engine/ffmpeg/encoder.h"
#include "engine/job/part_files.h"
#include "engine/job/verify.h"
#include "engine/probe/probe.h"
#include "engine/stamp_engine.h"
#include "tests/cli/cli.h"

DW_COMMAND("claim", "DIR NAME") {
    const std::string src = dwcli::arg(args, 0, "DIR") + "/" + dwcli::arg(args, 1, "NAME");
    // Default settings are used, so the command line can't influence the claim beyond the source
    // path.
    const auto [final, part] = dw::_claim_part(src, dw::StampSettings{});
    return dwcli::Json{{"final", final}, {"part", part}};
}

DW_COMMAND("encoder", "") {
    const std::string name = dw::detect_encoder();
    return dwcli::Json{{"encoder", name}, {"label", dw::encoder_label(name)}};
}

DW_COMMAND("verify", "SRC COPY [FPS]") {
    const dw::MediaInfo info =
        dw::probe(dwcli::arg(args, 0, "SRC"), args.size() > 2 ? dw::FpsSetting(args[2]) : dw::FpsSetting());
    // The source is probed first because the copy is checked against that result.
    const auto [warnings, stats] = dw::verify_output(info, dwcli::arg(args, 1, "COPY"));
    return dwcli::Json{{"warnings", warnings},
                       {"src_frames", stats.src_frames},
                       {"out_frames", stats.out_frames},
                       {"timing_drift", stats.timing_drift},
                       {"src_video_seconds", stats.src_video_seconds},
                       {"out_video_seconds", stats.out_video_seconds}};
}

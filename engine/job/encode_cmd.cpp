/*
 * Builds the argument list in the order FFmpeg needs: global options, input options before -i,
 * output options, then the output path. The tool search comes first, so its FileNotFound is thrown
 * before build_vf runs. _run_ffmpeg can run the list and parse the progress lines.
 */
#include "engine/job/encode_cmd.h"

#include "engine/base/constants.h"
#include "engine/base/numtext.h"
#include "engine/ffmpeg/encoder.h"
#include "engine/ffmpeg/tools.h"
#include "engine/job/output_names.h"
#include "engine/job/report.h"
#include "engine/platform/file_access.h"
#include "engine/platform/folders.h"
#include "engine/stamp/video_filters.h"

namespace dw {

std::string stamp_comment(const StartInfo& start) {
    return "Date/time stamp burned in by " + std::string(APP_NAME) + " " + std::string(APP_VERSION) + ". Clock start " +
           aware_text(start.start) + " (" + start.source + ").";
}

std::vector<std::string> build_encode_cmd(const MediaInfo& info, const StartInfo& start, const StampSettings& st,
                                          const std::string& enc, const std::string& part_path,
                                          const std::string& workdir) {
    const std::string ffmpeg = find_tools().ffmpeg;
    const std::string vf = build_vf(info, start, st, info.pts_offset, workdir, 0, encoder_pix(enc));
    std::vector<std::string> cmd{ffmpeg,  "-hide_banner", "-nostdin",  "-y",    "-loglevel",
                                 "error", "-nostats",     "-progress", "pipe:1"};
    const auto in = info.in_args();
    cmd.insert(cmd.end(), in.begin(), in.end());
    // Absolute, because _run_ffmpeg starts the child in workdir, where a relative path would point
    // elsewhere. A v_index of 1 gives "0:1", stream 1 of the first input.
    cmd.insert(cmd.end(), {"-i", absolute_path(info.path), "-map", "0:" + int_text(info.v_index), "-vf", vf});
    const auto codec = video_codec_args(enc, st.quality);
    cmd.insert(cmd.end(), codec.begin(), codec.end());
    // Only an HDR source asks can_tonemap, whose first call may run ffmpeg.
    if (!info.hdr().empty() && can_tonemap())
        cmd.insert(cmd.end(), {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"});
    // Keeps each frame's timestamp, so variable frame rates survive; the option needs FFmpeg 5.1,
    // the MIN_FFMPEG gate.
    cmd.insert(cmd.end(), {"-fps_mode", "passthrough"});
    const auto audio = audio_args(info);
    cmd.insert(cmd.end(), audio.begin(), audio.end());
    // The explicit comment replaces one copied by -map_metadata; -f mp4 sets the format whatever
    // the part file's extension.
    cmd.insert(cmd.end(), {"-map_metadata", "0", "-metadata", "comment=" + stamp_comment(start), "-movflags",
                           "+faststart+use_metadata_tags", "-max_muxing_queue_size", "4096", "-f", "mp4",
                           absolute_path(part_path)});
    return cmd;
}

}  // namespace dw

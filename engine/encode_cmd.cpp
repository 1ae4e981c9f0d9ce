/*
 * Builds the FFmpeg argument list that stamps one video, and the comment text stored in the
 * result; it runs nothing itself. Order matters in the list: the clip's own input options stand
 * before -i, and what follows the input applies to the single output, whose path comes last.
 */
#include "engine/encode_cmd.h"

#include <cstdlib>
#include <filesystem>

#include "engine/constants.h"
#include "engine/encoder.h"
#include "engine/localtime.h"
#include "engine/numtext.h"
#include "engine/output_names.h"
#include "engine/tools.h"
#include "engine/video_filters.h"

namespace dw {

namespace {

std::string two(int v) { return (v < 10 ? "0" : "") + int_text(v); }

// An absolute output path cannot be mistaken for an option, as a bare "-a.mp4" would be. If the
// lookup fails, the path is returned unchanged.
std::string absolute(const std::string& p) {
    std::error_code ec;
    const auto a = std::filesystem::absolute(p, ec);
    return ec ? p : a.lexically_normal().string();
}

// "%Y-%m-%d %H:%M:%S %z" of an aware time, without any locale.
std::string start_text(const AwareTime& t) {
    const WallTime& w = t.wall;
    std::string year = int_text(w.year());
    year.insert(0, year.size() < 4 ? 4 - year.size() : 0, '0');
    const std::int64_t off = t.utcoffset();
    const std::int64_t mag = std::llabs(off);
    // The sign is split off first so that the divisions work on a positive number: -12600 s gives
    // 3 hours and 210 % 60 = 30 minutes, hence "-0330".
    std::string z = (off < 0 ? "-" : "+") + two(static_cast<int>(mag / 3600)) + two(static_cast<int>(mag / 60 % 60));
    if (mag % 60) z += two(static_cast<int>(mag % 60));
    return year + "-" + two(w.month()) + "-" + two(w.day()) + " " + two(w.hour()) + ":" + two(w.minute()) + ":" +
           two(w.second()) + " " + z;
}

}  // namespace

std::string stamp_comment(const StartInfo& start) {
    return "Date/time stamp burned in by " + std::string(APP_NAME) + " " + std::string(APP_VERSION) +
           ". Clock start " + start_text(start.start) + " (" + start.source + ").";
}

std::vector<std::string> build_encode_cmd(const MediaInfo& info, const StartInfo& start, const StampSettings& st,
                                          const std::string& enc, const std::string& part_path,
                                          const std::string& workdir) {
    const std::string ffmpeg = find_tools().ffmpeg;
    const std::string vf = build_vf(info, start, st, info.pts_offset, workdir, 0, encoder_pix(enc));
    std::vector<std::string> cmd{ffmpeg, "-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-nostats",
                                 "-progress", "pipe:1"};
    const auto in = info.in_args();
    cmd.insert(cmd.end(), in.begin(), in.end());
    // An explicit -map ends FFmpeg's automatic stream choice, so other streams reach the output
    // only when later arguments map them.
    cmd.insert(cmd.end(), {"-i", absolute(info.path), "-map", "0:" + int_text(info.v_index), "-vf", vf});
    const auto codec = video_codec_args(enc, st.quality);
    cmd.insert(cmd.end(), codec.begin(), codec.end());
    if (!info.hdr().empty() && can_tonemap())
        cmd.insert(cmd.end(), {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"});
    // Passes frames on with their own timestamps; a constant rate would repeat or drop frames in
    // clips of variable rate.
    cmd.insert(cmd.end(), {"-fps_mode", "passthrough"});
    const auto audio = audio_args(info);
    cmd.insert(cmd.end(), audio.begin(), audio.end());
    // The source's tags are copied, with the comment replaced by the stamp's. The format is named
    // outright so that it does not depend on the extension of part_path.
    cmd.insert(cmd.end(), {"-map_metadata", "0", "-metadata", "comment=" + stamp_comment(start), "-movflags",
                           "+faststart+use_metadata_tags", "-max_muxing_queue_size", "4096", "-f", "mp4",
                           absolute(part_path)});
    return cmd;
}

}  // namespace dw

#include "engine/job/preview.h"

#include <algorithm>
#include <filesystem>

#include "engine/base/errors.h"
#include "engine/base/numtext.h"
#include "engine/base/os_text.h"
#include "engine/ffmpeg/tools.h"
#include "engine/platform/file_access.h"
#include "engine/platform/folders.h"
#include "engine/stamp/video_filters.h"

namespace dw {

namespace fs = std::filesystem;

namespace {

// How far before the position the accurate retry starts decoding: it has to reach back
// to a keyframe, and camcorder groups of pictures last well under this.
constexpr double TS_PREROLL = 10.0;

struct WorkDir {
    std::string path = make_work_dir("dateweave_pv_");
    ~WorkDir() { remove_tree(path); }
};
}  // namespace

std::string render_preview(const MediaInfo& info, const StartInfo& start, const StampSettings& st, double at,
                           const std::string& png_path, std::int64_t max_width, double timeout,
                           const CancelEvent* cancel) {
    if (info.fmt_name == "photo") return render_photo_preview(info, start, st, png_path, max_width);
    const std::string ffmpeg = find_tools().ffmpeg;
    const std::string png = absolute_path(png_path);
    create_parent_folders(png);

    const WorkDir work;
    at = std::max(0.0, std::min(at, std::max(0.0, info.duration - 0.05)));
    const std::string pos = fixed_text(at, 3);
    const std::string stream = "0:" + int_text(info.v_index);
    const auto in = info.in_args();
    const std::vector<std::string> head{ffmpeg, "-hide_banner", "-nostdin", "-y", "-loglevel", "error"};
    const std::vector<std::string> tail{"-frames:v", "1", "-update", "1", png};
    auto command = [&](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> cmd = head;
        for (const auto& part : parts) cmd.insert(cmd.end(), part.begin(), part.end());
        cmd.insert(cmd.end(), tail.begin(), tail.end());
        return cmd;
    };
    // FFmpeg can exit 0 without writing a picture, and the window reuses its file
    // names: a picture left from an earlier render must never pass for this one.
    auto render = [&](const std::vector<std::string>& cmd) {
        std::error_code old;
        fs::remove(png, old);
        if (old)
            throw OSError(old.value(), "Cannot replace the old preview " + png + ": " + errno_text(old.value()), png);
        Result r = _run(cmd, timeout, work.path, cancel);
        return std::pair{r.returncode == 0 && fs::exists(png), std::move(r)};
    };
    const std::string source = absolute_path(info.path);
    std::pair<bool, Result> done;
    if (!info.raw.empty()) {
        // A raw stream has no frame times of its own: decode from the start, drop frames
        // before the position, and count the clock from frame 0.
        const std::string vf = build_vf(info, start, st, 0.0, work.path, max_width);
        done = render(command({in, {"-i", source, "-map", stream, "-ss", pos, "-vf", vf}}));
    } else {
        const std::string vf = build_vf(info, start, st, info.f_start + info.pts_offset, work.path, max_width);
        done = render(command({{"-ss", pos, "-copyts"}, in, {"-i", source, "-map", stream, "-vf", vf}}));
        // The fast seek can find no frame and still exit 0: in an MPEG-TS it lands on
        // the next keyframe, so in the last group of pictures there is none; a DVR
        // recording whose container starts at the recorder's clock finds none at all.
        // Once more with an accurate seek: decode from a little earlier (from the start
        // when the position is near it) and drop the frames before the one on screen at
        // the position (with the copied frame times the position lies the container start
        // later). Taking the frame on screen rather than the next one keeps the clip's
        // very end, where the audio may outlast the last frame, previewable.
        if (!done.first && done.second.returncode == 0) {
            const double frame = info.fps > 0 ? 1.0 / info.fps : 0.04;
            const std::string shown = fixed_text(info.f_start + std::max(0.0, at - frame + 0.001), 3);
            std::vector<std::string> seek_in{"-copyts"};
            if (at > TS_PREROLL) seek_in = {"-ss", fixed_text(at - TS_PREROLL, 3), "-copyts"};
            done = render(command({seek_in, in, {"-i", source, "-map", stream, "-ss", shown, "-vf", vf}}));
        }
    }
    if (done.first) return png;
    throw RuntimeError("Preview failed:\n" + last_chars(strip(done.second.stderr), 800));
}

}  // namespace dw

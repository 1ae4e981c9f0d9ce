#include "engine/job/preview.h"

#include <algorithm>
#include <filesystem>

#include "engine/base/errors.h"
#include "engine/base/numtext.h"
#include "engine/ffmpeg/tools.h"
#include "engine/platform/file_access.h"
#include "engine/platform/folders.h"
#include "engine/stamp/video_filters.h"

namespace dw {

namespace fs = std::filesystem;

namespace {
struct WorkDir {
    std::string path = make_work_dir("dateweave_pv_");
    ~WorkDir() { remove_tree(path); }
};
}  // namespace

std::string render_photo_preview(const MediaInfo&, const StartInfo&, const StampSettings&, const std::string&,
                                 std::int64_t) {
    throw NotAVideo("Not a photo Date Weave can read (photo stamping is not built yet).");
}

std::string render_preview(const MediaInfo& info, const StartInfo& start, const StampSettings& st, double at,
                           const std::string& png_path, std::int64_t max_width, double timeout,
                           const CancelEvent* cancel) {
    if (info.fmt_name == "photo") return render_photo_preview(info, start, st, png_path, max_width);
    const std::string ffmpeg = find_tools().ffmpeg;
    const std::string png = absolute_path(png_path);
    std::error_code ec;
    fs::create_directories(fs::path(png).parent_path(), ec);
    if (ec)
        throw OSError(ec.value(),
                      "Cannot create the folder " + fs::path(png).parent_path().string() + ": " + ec.message());

    const WorkDir work;
    at = std::max(0.0, std::min(at, std::max(0.0, info.duration - 0.05)));
    const std::string pos = fixed_text(at, 3);
    const std::string stream = "0:" + int_text(info.v_index);
    const auto in = info.in_args();
    std::vector<std::string> cmd{ffmpeg, "-hide_banner", "-nostdin", "-y", "-loglevel", "error"};
    if (!info.raw.empty()) {
        // A raw stream has no frame times of its own: decode from the start, drop frames
        // before the position, and count the clock from frame 0.
        const std::string vf = build_vf(info, start, st, 0.0, work.path, max_width);
        cmd.insert(cmd.end(), in.begin(), in.end());
        cmd.insert(cmd.end(), {"-i", absolute_path(info.path), "-map", stream, "-ss", pos, "-vf", vf});
    } else {
        const std::string vf = build_vf(info, start, st, info.f_start + info.pts_offset, work.path, max_width);
        cmd.insert(cmd.end(), {"-ss", pos, "-copyts"});
        cmd.insert(cmd.end(), in.begin(), in.end());
        cmd.insert(cmd.end(), {"-i", absolute_path(info.path), "-map", stream, "-vf", vf});
    }
    cmd.insert(cmd.end(), {"-frames:v", "1", "-update", "1", png});
    const Result r = _run(cmd, timeout, work.path, cancel);
    if (r.returncode == 0 && fs::exists(png)) return png;
    throw RuntimeError("Preview failed:\n" + last_chars(strip(r.stderr), 800));
}

}  // namespace dw

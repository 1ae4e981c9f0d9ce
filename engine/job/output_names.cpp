/*
 * Builds the names and audio options a stamped copy is made with. output_path_for adds "_stamped"
 * to the stem and counts up until a name is free, while is_stamped_name recognises that pattern
 * again, so both must change together. A returned name is not reserved: the caller still has to
 * create the file. audio_args stands apart and works from the stream list alone.
 */
#include "engine/job/output_names.h"

#include <algorithm>
#include <filesystem>

#include "engine/base/numtext.h"
#include "engine/base/paths.h"
#include "engine/platform/file_access.h"
#include "engine/platform/folders.h"

namespace dw {

namespace fs = std::filesystem;

namespace {

}  // namespace

std::string file_stem(std::string_view path) { return std::string(name_parts(path).stem); }

bool is_stamped_name(std::string_view path) {
    std::string stem = file_stem(path);
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    constexpr std::string_view tag = "_stamped";
    if (stem.ends_with(tag)) return true;
    // "_stamped (N)" with at least one decimal digit.
    if (stem.size() < tag.size() + 4 || stem.back() != ')') return false;
    const auto open = stem.rfind(" (");
    if (open == std::string::npos || open < tag.size()) return false;
    // For "a_stamped (12)" `open` is 9 and the size 14: the digits start at 11 and are 14 - 9 - 3
    // = 2 long, without the bracket.
    const std::string_view digits = std::string_view(stem).substr(open + 2, stem.size() - open - 3);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
    return std::string_view(stem).substr(0, open).ends_with(tag);
}

std::string output_path_for(const std::string& src, const std::string& out_dir) {
    const std::string source = absolute_path(src);
    const fs::path folder = out_dir.empty() ? fs::path(source).parent_path() : fs::path(absolute_path(out_dir));
    const std::string base = (folder / (file_stem(source) + "_stamped")).string();
    for (std::int64_t n = 1;; ++n) {
        const std::string candidate = n == 1 ? base + ".mp4" : base + " (" + int_text(n) + ").mp4";
        // Without the ".part" test, _claim_part would be handed the same name again after losing
        // its exclusive create.
        if (!path_taken(candidate) && !path_taken(candidate + ".part") && absolute_path(candidate) != source)
            return candidate;
    }
}

std::vector<std::string> audio_args(const MediaInfo& info) {
    std::vector<std::string> args;
    for (std::size_t i = 0; i < info.audio.size(); ++i) {
        const AudioStream& a = info.audio[i];
        // Output audio streams count from 0: source streams 1 and 3 become "-c:a:0" and "-c:a:1".
        const std::string n = int_text(static_cast<std::int64_t>(i));
        args.insert(args.end(), {"-map", "0:" + int_text(a.index)});
        if (std::find(std::begin(AUDIO_COPY_OK), std::end(AUDIO_COPY_OK), a.codec) != std::end(AUDIO_COPY_OK)) {
            args.insert(args.end(), {"-c:a:" + n, "copy"});
            continue;
        }
        const char* rate = a.channels >= 3 ? "384k" : a.channels == 2 ? "256k" : "128k";
        args.insert(args.end(), {"-c:a:" + n, "aac", "-b:a:" + n, rate});
        // AAC sample rates end at 96 kHz, so 192000 Hz has to be resampled.
        if (a.sample_rate > 96000) args.insert(args.end(), {"-ar:a:" + n, "48000"});
    }
    return args;
}

}  // namespace dw

#include "engine/stamp/fonts.h"
#include "engine/stamp/fonts_detail.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "engine/base/constants.h"
#include "engine/base/errors.h"
#include "engine/platform/file_access.h"
#include "engine/platform/folders.h"

namespace dw {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view SYSTEM_FONTS = "/usr/share/fonts";
constexpr std::string_view LOCAL_FONTS = "/usr/local/share/fonts";
constexpr std::string_view USER_FONTS = ".local/share/fonts";  // below the home folder

// Tried after the requested family, in this order.
constexpr std::array<std::string_view, 4> FALLBACK_FAMILIES{"Arial", "Segoe UI", "Tahoma", "Verdana"};

// Free fonts that stand in for the Windows families, which a Linux system rarely has,
// each of the same kind of letter: metric-compatible where one exists (Liberation for
// Arial, Times New Roman and Courier New; Carlito for Calibri), else DejaVu's sans,
// serif or monospaced face. Files in STYLES order.
struct Substitute {
    std::string_view family;
    std::array<std::string_view, 4> files;
};
constexpr std::array<std::string_view, 4> DEJAVU_SANS{"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
                                                      "DejaVuSans-BoldOblique.ttf"};
constexpr std::array<Substitute, 9> SUBSTITUTES{{
    {"Arial",
     {"LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf", "LiberationSans-Italic.ttf",
      "LiberationSans-BoldItalic.ttf"}},
    {"Segoe UI", DEJAVU_SANS},
    {"Calibri", {"Carlito-Regular.ttf", "Carlito-Bold.ttf", "Carlito-Italic.ttf", "Carlito-BoldItalic.ttf"}},
    {"Verdana", DEJAVU_SANS},
    {"Tahoma", DEJAVU_SANS},
    {"Consolas",
     {"DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf", "DejaVuSansMono-Oblique.ttf", "DejaVuSansMono-BoldOblique.ttf"}},
    {"Courier New",
     {"LiberationMono-Regular.ttf", "LiberationMono-Bold.ttf", "LiberationMono-Italic.ttf",
      "LiberationMono-BoldItalic.ttf"}},
    {"Times New Roman",
     {"LiberationSerif-Regular.ttf", "LiberationSerif-Bold.ttf", "LiberationSerif-Italic.ttf",
      "LiberationSerif-BoldItalic.ttf"}},
    {"Georgia", {"DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf", "DejaVuSerif-Italic.ttf", "DejaVuSerif-BoldItalic.ttf"}},
}};

// The substitute file of `entry` for style `index`, or nullopt for a family without
// one. A family whose table repeats a file for a style (Tahoma has no italics)
// repeats the substitute's file the same way, so its substitute resolves the style
// like the original would.
std::optional<std::string_view> substitute_file(const FontFamilyFiles& entry, std::size_t index) {
    for (const auto& s : SUBSTITUTES) {
        if (s.family != entry.family) continue;
        const auto same = std::find(entry.files.begin(), entry.files.end(), entry.files[index]);
        return s.files[static_cast<std::size_t>(same - entry.files.begin())];
    }
    return std::nullopt;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
}

// The files of one font folder and its subfolders by lower-case name. Candidates for a
// name are kept shallowest first, then in path order, so a lookup does not depend on
// the order the file system lists a folder in.
class FolderIndex {
public:
    explicit FolderIndex(const std::string& dir) {
        std::error_code ec;
        // Links to folders are not followed: a link loop cannot make the walk endless.
        fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code file_ec;
            if (!it->is_regular_file(file_ec)) continue;  // follows file links; a dangling one is skipped
            const fs::path& path = it->path();
            files_[ascii_lower(path.filename().string())].push_back({it.depth(), path.string()});
        }
        for (auto& [name, candidates] : files_) std::sort(candidates.begin(), candidates.end());
    }

    // The file called `name`: one spelled exactly so when there is one, else any case.
    std::optional<std::string> find(std::string_view name) const {
        const auto it = files_.find(ascii_lower(name));
        if (it == files_.end()) return std::nullopt;
        for (const auto& [depth, path] : it->second)
            if (fs::path(path).filename() == name) return path;
        return it->second.front().second;
    }

private:
    std::unordered_map<std::string, std::vector<std::pair<int, std::string>>> files_;
};

// The font folders of one call, each read the first time a lookup needs it.
class FontIndex {
public:
    FontIndex() : dirs_(_font_dirs()), folders_(dirs_.size()) {}

    const std::vector<std::string>& dirs() const { return dirs_; }

    std::optional<std::string> find(std::string_view name) {
        for (std::size_t i = 0; i < dirs_.size(); ++i) {
            if (!folders_[i]) folders_[i].emplace(dirs_[i]);
            if (auto path = folders_[i]->find(name)) return path;
        }
        return std::nullopt;
    }

    // The family's file for style `index`: its own file, else its substitute.
    std::optional<std::string> find_style(const FontFamilyFiles& entry, std::size_t index) {
        if (auto path = find(entry.files[index])) return path;
        if (const auto substitute = substitute_file(entry, index)) return find(*substitute);
        return std::nullopt;
    }

private:
    std::vector<std::string> dirs_;
    std::vector<std::optional<FolderIndex>> folders_;
};

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += separator;
        out += p;
    }
    return out;
}

}  // namespace

std::string fonts_dir() { return std::string(SYSTEM_FONTS); }

std::vector<std::string> _font_dirs() {
    std::vector<std::string> dirs;
    const std::string hook = dev_env("DATEWEAVE_FONT_DIRS");
    for (std::size_t start = 0; start <= hook.size() && !hook.empty();) {
        std::size_t end = hook.find(':', start);
        if (end == std::string::npos) end = hook.size();
        if (end > start) dirs.push_back(hook.substr(start, end - start));
        start = end + 1;
    }
    if (!dirs.empty()) return dirs;

    dirs = {fonts_dir(), std::string(LOCAL_FONTS)};
    if (std::string home = home_dir(); !home.empty()) {
        if (home.back() != '/') home += '/';
        dirs.push_back(home + std::string(USER_FONTS));
    }
    return dirs;
}

std::optional<std::string> _font_path(std::string_view name) { return FontIndex().find(name); }

std::vector<std::string> available_fonts() {
    FontIndex index;
    std::vector<std::string> names;
    for (const auto& entry : FONT_FILES)
        if (index.find_style(entry, 0)) names.emplace_back(entry.family);
    return names;
}

std::string font_file(std::string_view family, std::string_view style) {
    const auto style_it = std::find(STYLES.begin(), STYLES.end(), style);
    const std::size_t index = style_it == STYLES.end() ? 0 : static_cast<std::size_t>(style_it - STYLES.begin());

    FontIndex fonts;
    std::array<std::string_view, 1 + FALLBACK_FAMILIES.size()> candidates{family};
    std::copy(FALLBACK_FAMILIES.begin(), FALLBACK_FAMILIES.end(), candidates.begin() + 1);
    for (const std::string_view candidate : candidates) {
        const FontFamilyFiles* entry = font_files_of(candidate);
        if (!entry) continue;
        if (auto path = fonts.find_style(*entry, index)) return *path;
        if (auto path = fonts.find_style(*entry, 0)) return *path;
    }
    throw FileNotFound("No usable TrueType font found in " + joined(fonts.dirs(), ", "));
}

}  // namespace dw

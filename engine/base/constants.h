// The engine's shared vocabulary: identity, display tables, extension sets,
// encoder names and a few constants several layers read.
//
// Tables whose entries never change with the platform are constexpr. The date and
// time tables are adapted to glibc's no-leading-zero flag while the engine loads,
// so they are ordinary objects: do not read them from another static initialiser.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dw {

// ---- application identity -------------------------------------------------
inline constexpr std::string_view APP_NAME = "Date Weave";
inline constexpr std::string_view APP_VERSION = "1.2.0";
inline constexpr std::string_view APP_ORG = "Quillbridge";
inline constexpr std::string_view APP_ORG_URL = "https://quillbridge.example/dateweave";

// ---- date and time formats --------------------------------------------------
struct FormatEntry {
    std::string key;
    std::string label;
    std::string format;  // strftime pattern, a marker, or empty (no line)
};

// Adapts a pattern written with "%#" (no leading zero) to this platform:
// glibc spells that flag "%-".
std::string nz(std::string_view pattern);

// Pins the time-formatting and number locales to "C", so month names, AM/PM and
// decimal points stay what FFmpeg burns whatever the desktop's locale is. Called when
// the engine loads and again by the shell after the GUI toolkit set the user locale.
void pin_time_locale();

inline constexpr std::string_view ELAPSED_MS = "ELAPSED_MS";
inline constexpr std::string_view ELAPSED_HMS = "ELAPSED_HMS";

extern const std::vector<FormatEntry> DATE_FORMATS;  // nz applied, table order
extern const std::vector<FormatEntry> TIME_FORMATS;
// key -> format, in table order.
extern const std::vector<std::pair<std::string, std::string>> DATE_FMT;
extern const std::vector<std::pair<std::string, std::string>> TIME_FMT;

// The format of `key` in one of the maps above, or nullptr when the key is not there.
const std::string* format_for(const std::vector<std::pair<std::string, std::string>>& table, std::string_view key);

// ---- colours, fonts, styles ------------------------------------------------
using NamePair = std::pair<std::string_view, std::string_view>;

inline constexpr std::array<NamePair, 16> NAMED_COLORS{{
    {"White", "#FFFFFF"},
    {"Black", "#000000"},
    {"Yellow", "#FFFF00"},
    {"Red", "#FF0000"},
    {"Lime", "#00FF00"},
    {"Aqua", "#00FFFF"},
    {"Blue", "#0000FF"},
    {"Fuchsia", "#FF00FF"},
    {"Silver", "#C0C0C0"},
    {"Gray", "#808080"},
    {"Maroon", "#800000"},
    {"Olive", "#808000"},
    {"Green", "#008000"},
    {"Teal", "#008080"},
    {"Navy", "#000080"},
    {"Purple", "#800080"},
}};

struct FontFamilyFiles {
    std::string_view family;
    std::array<std::string_view, 4> files;  // regular, bold, italic, bold italic
};

inline constexpr std::array<FontFamilyFiles, 9> FONT_FILES{{
    {"Arial", {"arial.ttf", "arialbd.ttf", "ariali.ttf", "arialbi.ttf"}},
    {"Segoe UI", {"segoeui.ttf", "segoeuib.ttf", "segoeuii.ttf", "segoeuiz.ttf"}},
    {"Calibri", {"calibri.ttf", "calibrib.ttf", "calibrii.ttf", "calibriz.ttf"}},
    {"Verdana", {"verdana.ttf", "verdanab.ttf", "verdanai.ttf", "verdanaz.ttf"}},
    {"Tahoma", {"tahoma.ttf", "tahomabd.ttf", "tahoma.ttf", "tahomabd.ttf"}},
    {"Consolas", {"consola.ttf", "consolab.ttf", "consolai.ttf", "consolaz.ttf"}},
    {"Courier New", {"cour.ttf", "courbd.ttf", "couri.ttf", "courbi.ttf"}},
    {"Times New Roman", {"times.ttf", "timesbd.ttf", "timesi.ttf", "timesbi.ttf"}},
    {"Georgia", {"georgia.ttf", "georgiab.ttf", "georgiai.ttf", "georgiaz.ttf"}},
}};

// The FONT_FILES entry of a family, or nullptr.
const FontFamilyFiles* font_files_of(std::string_view family);

inline constexpr std::array<std::string_view, 4> STYLES{"Normal", "Bold", "Italic", "Bold Italic"};
inline constexpr std::string_view DEFAULT_FONT = FONT_FILES[0].family;

// ---- positions, motions, qualities, deinterlace modes -----------------------
inline constexpr std::array<NamePair, 9> POSITIONS{{
    {"tl", "Top left"},
    {"tc", "Top center"},
    {"tr", "Top right"},
    {"ml", "Middle left"},
    {"c", "Center"},
    {"mr", "Middle right"},
    {"bl", "Bottom left"},
    {"bc", "Bottom center"},
    {"br", "Bottom right"},
}};
inline constexpr std::array<NamePair, 5> MOTIONS{{
    {"fixed", "Fixed position"},
    {"random", "Random (jumps around)"},
    {"move_h", "Moving - horizontal"},
    {"move_v", "Moving - vertical"},
    {"move_d", "Moving - diagonal"},
}};
inline constexpr std::array<NamePair, 3> QUALITIES{{
    {"high", "High quality"},
    {"standard", "Standard"},
    {"small", "Small file"},
}};
inline constexpr std::array<NamePair, 3> DEINTERLACE_MODES{{
    {"auto", "Automatic (only interlaced video)"},
    {"on", "Always"},
    {"off", "Never"},
}};

// ---- source kinds -------------------------------------------------------------
inline constexpr std::array<NamePair, 13> SOURCE_SHORT{{
    {"exif", "photo"},
    {"apple", "video"},
    {"creation_time", "video"},
    {"android", "phone"},
    {"camera_local", "camera clock"},
    {"gopro", "GoPro clock"},
    {"gopro_gps", "GoPro GPS"},
    {"srt", "drone/SRT log"},
    {"avchd", "camcorder"},
    {"dvr", "DVR clock"},
    {"filename", "file name"},
    {"mtime", "file date"},
    {"custom", "custom"},
}};

// The label of `key` in a (key, label) table, or an empty view when it is not there.
template <std::size_t N>
constexpr std::string_view label_of(const std::array<NamePair, N>& table, std::string_view key) {
    for (const auto& [k, v] : table)
        if (k == key) return v;
    return {};
}
template <std::size_t N>
constexpr bool has_key(const std::array<NamePair, N>& table, std::string_view key) {
    for (const auto& entry : table)
        if (entry.first == key) return true;
    return false;
}

// ---- file extensions (lower case, with the dot) -----------------------------
inline constexpr std::array<std::string_view, 64> INPUT_EXTS{
    ".mp4",    ".m4v",  ".avi", ".mkv",  ".mov",  ".wmv", ".webm", ".3gp",  ".3g2", ".asf",  ".divx", ".m2ts", ".mpeg",
    ".mpg",    ".mts",  ".ts",  ".rm",   ".rmvb", ".vob", ".flv",  ".dav",  ".264", ".h264", ".265",  ".h265", ".hevc",
    ".mjpeg",  ".mjpg", ".mod", ".tod",  ".m2t",  ".m2v", ".m1v",  ".mp2v", ".dv",  ".mxf",  ".vro",  ".trp",  ".tp",
    ".insv",   ".lrv",  ".lrf", ".f4v",  ".ogv",  ".ogg", ".ogm",  ".nut",  ".ivf", ".y4m",  ".qt",   ".mpe",  ".wtv",
    ".dvr-ms", ".xvid", ".jpg", ".jpeg", ".jpe",  ".png", ".heic", ".heif", ".tif", ".tiff", ".webp", ".bmp",
};
inline constexpr std::array<std::string_view, 10> PHOTO_EXTS{
    ".bmp", ".heic", ".heif", ".jpe", ".jpeg", ".jpg", ".png", ".tif", ".tiff", ".webp",
};
inline constexpr std::array<std::string_view, 76> NON_VIDEO_EXTS{
    ".7z",   ".aac", ".aif",  ".aiff", ".amr", ".arw", ".ass", ".bak",  ".bat",  ".bdm",  ".bup",      ".cfg",  ".clpi",
    ".cmd",  ".cpi", ".cr2",  ".cr3",  ".csv", ".db",  ".dll", ".dng",  ".doc",  ".docx", ".ds_store", ".eml",  ".exe",
    ".flac", ".gz",  ".htm",  ".html", ".ico", ".idx", ".ifo", ".ini",  ".json", ".lnk",  ".log",      ".m4a",  ".md",
    ".mp3",  ".mpl", ".mpls", ".msg",  ".msi", ".nef", ".odt", ".opus", ".part", ".pdf",  ".ppt",      ".pptx", ".ps1",
    ".psd",  ".py",  ".rar",  ".raw",  ".rtf", ".sbv", ".srt", ".ssa",  ".sub",  ".svg",  ".sys",      ".tar",  ".thm",
    ".tmp",  ".txt", ".url",  ".vtt",  ".wav", ".wma", ".xls", ".xlsx", ".xml",  ".xmp",  ".zip",
};

// The lower-cased extension of a path's file name, with the dot ("" when none), by the
// rule of name_parts (engine/base/paths.h): ".jpg" alone has none.
std::string lower_ext(std::string_view path);
bool is_photo_ext(std::string_view ext);  // ext as lower_ext gives it
bool is_input_ext(std::string_view ext);
bool is_non_video_ext(std::string_view ext);

// ---- encoders -------------------------------------------------------------------
inline constexpr std::array<NamePair, 3> GPU_ENCODERS{{
    {"h264_nvenc", "NVIDIA GPU (NVENC)"},
    {"h264_qsv", "Intel GPU (Quick Sync)"},
    {"h264_amf", "AMD GPU (AMF)"},
}};
// Debian's FFmpeg has no Media Foundation encoder; libx264 is the CPU encoder here.
inline constexpr std::string_view CPU_ENCODER = "libx264";
inline constexpr std::string_view CPU_LABEL = "CPU (x264)";
inline constexpr std::array<std::string_view, 4> ENCODER_ORDER{GPU_ENCODERS[0].first, GPU_ENCODERS[1].first,
                                                               GPU_ENCODERS[2].first, CPU_ENCODER};
inline constexpr std::string_view MEDIA_FEATURE_PACK_URL = "https://ffmpeg.org/download.html";
// Three paragraphs: what is wrong, what to do, where to get it (the address last).
inline constexpr std::string_view NO_ENCODER_MESSAGE =
    "No H.264 video encoder works in this FFmpeg: neither libx264 nor a graphics-card "
    "encoder (NVIDIA, Intel or AMD), so Date Weave cannot write the stamped copy.\n\n"
    "This happens with FFmpeg builds made without libx264. Install the FFmpeg of your "
    "distribution, which includes libx264 (on Debian or Ubuntu: sudo apt install ffmpeg), "
    "or put an FFmpeg built with libx264 into the \"ffmpeg\" folder beside Date Weave, "
    "then try again.\n\n"
    "https://ffmpeg.org/download.html";
static_assert(NO_ENCODER_MESSAGE.ends_with(MEDIA_FEATURE_PACK_URL));

// ---- other shared constants ------------------------------------------------------
inline constexpr std::int64_t NOWIN = 134217728;  // Windows' CREATE_NO_WINDOW; no meaning here
inline constexpr std::array<std::uint8_t, 16> MDPM_UUID{0x17, 0xee, 0x8c, 0x60, 0xf8, 0x4d, 0x11, 0xd9,
                                                        0x8c, 0xd6, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};
inline constexpr std::string_view OPENH264_VERSION = "2.7.0";
inline constexpr std::string_view OPENH264_NOTICE = "OpenH264 Video Codec provided by Cisco Systems, Inc.";

}  // namespace dw

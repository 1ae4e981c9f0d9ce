/*
 * Fills the date and time tables while the program loads, then answers lookups by format key, font
 * family and file extension. Initialisation runs from top to bottom: the locale is pinned, the two
 * tables are adapted, and the key-to-format maps are copied from the adapted entries, so they hold
 * patterns already in glibc's spelling. Lookups are linear scans.
 */
#include "engine/base/constants.h"

#include <algorithm>
#include <clocale>

#include "engine/base/paths.h"

namespace dw {

std::string nz(std::string_view pattern) {
    std::string out(pattern);
    // Each search resumes just past the flag it rewrote: "%B %#d, %Y" becomes "%B %-d, %Y".
    for (std::size_t i = out.find("%#"); i != std::string::npos; i = out.find("%#", i + 2)) out[i + 1] = '-';
    return out;
}

void pin_time_locale() {
    // setlocale changes the whole process, so no other thread should be using the locale during
    // this call.
    std::setlocale(LC_TIME, "C");
    std::setlocale(LC_NUMERIC, "C");
}

namespace {

// Runs once while the engine loads, before the tables below are built, so the
// adapted formats and every later strftime agree with what FFmpeg writes.
const bool LOCALE_PINNED = (pin_time_locale(), true);

std::vector<FormatEntry> adapted(std::vector<FormatEntry> table) {
    // The elapsed markers are not strftime patterns and pass through untouched.
    for (auto& e : table)
        if (e.format != ELAPSED_MS && e.format != ELAPSED_HMS) e.format = nz(e.format);
    return table;
}

std::vector<std::pair<std::string, std::string>> format_map(const std::vector<FormatEntry>& table) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : table) out.emplace_back(e.key, e.format);
    return out;
}

// The match is exact, so ext needs its dot and lower case: ".jpg" is found, "jpg" and ".JPG" are
// not.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view ext) {
    return std::find(set.begin(), set.end(), ext) != set.end();
}

}  // namespace

const std::vector<FormatEntry> DATE_FORMATS = adapted({
    {"long", "December 1, 2026", "%B %#d, %Y"},
    {"short", "Dec 1, 2026", "%b %#d, %Y"},
    {"mdy_slash", "MM/DD/YYYY", "%m/%d/%Y"},
    {"dmy_slash", "DD/MM/YYYY", "%d/%m/%Y"},
    {"ymd_slash", "YYYY/MM/DD", "%Y/%m/%d"},
    {"mdy_dash", "MM-DD-YYYY", "%m-%d-%Y"},
    {"dmy_dash", "DD-MM-YYYY", "%d-%m-%Y"},
    {"ymd_dash", "YYYY-MM-DD", "%Y-%m-%d"},
    {"none", "No date", ""},
});

const std::vector<FormatEntry> TIME_FORMATS = adapted({
    {"hms12", "h:mm:ss AM/PM", "%#I:%M:%S %p"},
    {"hm12", "h:mm AM/PM", "%#I:%M %p"},
    {"hms24", "HH:mm:ss (24-hour)", "%H:%M:%S"},
    {"hm24", "HH:mm (24-hour)", "%H:%M"},
    {"el_ms", "Elapsed mm:ss (from 00:00)", std::string(ELAPSED_MS)},
    {"el_hms", "Elapsed hh:mm:ss (from 00:00:00)", std::string(ELAPSED_HMS)},
    {"none", "No time", ""},
});

// Keep these maps below the tables: objects in one source file are initialised in order of
// definition, and an earlier map would read an unbuilt vector.
const std::vector<std::pair<std::string, std::string>> DATE_FMT = format_map(DATE_FORMATS);
const std::vector<std::pair<std::string, std::string>> TIME_FMT = format_map(TIME_FORMATS);

// The pointer refers into the table. "none" yields a pointer to an empty string, which differs
// from the nullptr of an unknown key.
const std::string* format_for(const std::vector<std::pair<std::string, std::string>>& table, std::string_view key) {
    for (const auto& [k, v] : table)
        if (k == key) return &v;
    return nullptr;
}

const FontFamilyFiles* font_files_of(std::string_view family) {
    for (const auto& f : FONT_FILES)
        if (f.family == family) return &f;
    return nullptr;
}

std::string lower_ext(std::string_view path) {
    std::string ext(name_parts(path).ext);
    // Folds ASCII letters only, whatever the locale, and leaves the bytes of other UTF-8
    // characters alone.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return ext;
}

bool is_photo_ext(std::string_view ext) { return contains(PHOTO_EXTS, ext); }
bool is_input_ext(std::string_view ext) { return contains(INPUT_EXTS, ext); }
bool is_non_video_ext(std::string_view ext) { return contains(NON_VIDEO_EXTS, ext); }

}  // namespace dw

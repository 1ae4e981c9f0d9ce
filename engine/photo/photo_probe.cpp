/*
 * Describes a photo as a MediaInfo record and later works out its start time from that record.
 * probe_photo gathers the picture's facts through picture_facts, which hides whether the HEIF
 * functions or the general header reader supplied them and turns their failures into NotAVideo.
 * The EXIF time, its offset and the name of its tag are stored as text in info.tags.
 * detect_photo_start reads those three tags instead of the photo's EXIF, so their keys must stay
 * the same on both sides; without a usable EXIF time it falls back to the file name and then to
 * the modified date.
 */
#include "engine/photo/photo_probe.h"

#include <cmath>
#include <exception>
#include <new>

#include "engine/base/constants.h"
#include "engine/base/errors.h"
#include "engine/photo/exif.h"
#include "engine/photo/heif.h"
#include "engine/photo/photo_probe_detail.h"
#include "engine/platform/file_access.h"
#include "engine/probe/probe_detail.h"
#include "engine/start/name_time.h"
#include "engine/start/start_time_detail.h"

namespace dw {

namespace {

constexpr std::string_view MULTI_NOTE = "Only the first picture in this file is stamped.";
// Both ends are included. A time outside the range counts as unreadable, so a camera clock reset
// to 1980 lets _exif_time go on to its next tag.
constexpr int YEAR_MIN = 1990;
constexpr int YEAR_MAX = 2100;
// The largest UTC offset in use anywhere (Kiribati, +14:00).
constexpr std::int64_t MAX_OFFSET_MINUTES = 840;

// White space as the EXIF writers' tools trim it: ASCII blanks and the separators.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); }

// The result is a view into the caller's text, which must outlive it.
std::string_view trim_if(std::string_view s, bool (*drop)(char)) {
    while (!s.empty() && drop(s.front())) s.remove_prefix(1);
    while (!s.empty() && drop(s.back())) s.remove_suffix(1);
    return s;
}

// A value as text: bytes keep their ASCII bytes only; other values their text form.
std::string as_text(const ExifValue& v) {
    if (!v.is_bytes) return v.text;
    std::string out;
    for (const char c : v.bytes)
        if (static_cast<unsigned char>(c) < 0x80) out.push_back(c);
    return out;
}

// One field of one or two ASCII digits (exactly four for the year) at `pos`.
bool digits(std::string_view s, std::size_t& pos, int min_len, int max_len, int& value) {
    // Takes digits greedily up to `max_len`. On failure `pos` may already have moved, which does
    // no harm because match gives up at once.
    int n = 0;
    value = 0;
    while (n < max_len && pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        value = value * 10 + (s[pos] - '0');
        ++pos;
        ++n;
    }
    return n >= min_len;
}

// `text` matches `format` completely: Y (four digits), m d H M S (one or two digits),
// a blank (one or more blanks), or a literal character (letter case ignored).
std::optional<WallTime> match(std::string_view text, std::string_view format) {
    // Indexed like "YmdHMS" below. A field the pattern lacks keeps its default, so "Y:m:d H:M"
    // gives 0 seconds.
    int f[6] = {0, 1, 1, 0, 0, 0};
    std::size_t pos = 0;
    for (const char c : format) {
        const std::string_view fields = "YmdHMS";
        // Case matters here: m is the month and M the minute. The T of the ISO pattern is not a
        // field letter and is compared as a literal.
        if (const auto at = fields.find(c); at != std::string_view::npos) {
            if (!digits(text, pos, c == 'Y' ? 4 : 1, c == 'Y' ? 4 : 2, f[at])) return std::nullopt;
        } else if (c == ' ') {
            if (pos >= text.size() || !is_blank(text[pos])) return std::nullopt;
            while (pos < text.size() && is_blank(text[pos])) ++pos;
        } else {
            if (pos >= text.size()) return std::nullopt;
            const auto lower = [](char x) { return x >= 'A' && x <= 'Z' ? static_cast<char>(x + 32) : x; };
            if (lower(text[pos]) != lower(c)) return std::nullopt;
            ++pos;
        }
    }
    if (pos != text.size()) return std::nullopt;
    return WallTime::from_fields(f[0], f[1], f[2], f[3], f[4], f[5]);
}

// `cut` is how many leading characters are compared, so a tail is ignored:
// "2024-05-01T10:20:30.50" is cut at 19 to "2024-05-01T10:20:30". A shorter text is used whole.
struct DtFormat {
    std::string_view pattern;
    std::size_t cut;
};
// Tried in order. "2024:05:01 10:20:" with its seconds left blank fails the first pattern, but cut
// at 16 it fits the third.
constexpr std::array<DtFormat, 4> DT_FORMATS{{
    {"Y:m:d H:M:S", 19},
    {"Y-m-d H:M:S", 19},
    {"Y:m:d H:M", 16},
    {"Y-m-dTH:M:S", 19},
}};

// The pointer refers into `dir` and is valid only while that entry exists; null means the tag is
// absent.
const ExifValue* find(const ExifDir& dir, std::uint16_t tag) {
    const auto it = dir.find(tag);
    return it == dir.end() ? nullptr : &it->second;
}

// Blanks and NULs are trimmed together, in any mix. The text is not checked here; _parse_offset
// does that when the start time is worked out.
std::string offset_of(const ExifDir& exif, std::uint16_t tag) {
    const ExifValue* v = find(exif, tag);
    if (!v) return {};
    const std::string text = as_text(*v);
    return std::string(trim_if(text, [](char c) { return is_blank(c) || c == '\0'; }));
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

bool is_heif_path(std::string_view path) {
    const std::string ext = lower_ext(path);
    for (const auto e : HEIF_EXTS)
        if (ext == e) return true;
    return false;
}

// The facts of the picture itself, whichever reader gives them.
struct PictureFacts {
    std::int64_t width = 0;
    std::int64_t height = 0;
    ExifTags exif;
    // heif_facts leaves this at 1 because its size is already the one on display; any other value
    // could make probe_photo swap the sides again.
    std::int64_t orientation = 1;
    std::string format;
    std::string mode;
    std::int64_t pictures = 1;
};

PictureFacts heif_facts(const std::string& path) {
    PictureFacts p;
    std::tie(p.width, p.height) = heif_size(path);  // already the size on display
    p.exif = exif_tags_from_block(heif_exif(path));
    p.format = "HEIF";
    p.mode = "RGB";
    return p;
}

PictureFacts image_facts(const std::string& path) {
    PhotoHeader h = read_photo_header(path);
    PictureFacts p;
    p.width = h.width;
    p.height = h.height;
    // Must come before the next line, which moves the tags out of `h`.
    p.orientation = _orientation(h.exif);
    p.exif = std::move(h.exif);
    p.format = h.format;
    p.mode = h.mode;
    p.pictures = h.pictures;
    return p;
}

// Call it only from a catch block: throw_with_nested attaches the exception being handled, so the
// cause stays reachable.
[[noreturn]] void refuse(const std::string& kind) {
    std::throw_with_nested(NotAVideo("Not a photo Date Weave can read (" + kind + ")."));
}

PictureFacts picture_facts(const std::string& path) {
    // The order of the handlers matters. NotAVideo passes through with its own message, and
    // bad_alloc has to stand before std::exception, its base class, to keep its own kind.
    try {
        return is_heif_path(path) ? heif_facts(path) : image_facts(path);
    } catch (const NotAVideo&) {
        throw;
    } catch (const Error& e) {
        refuse(e.kind());
    } catch (const std::bad_alloc&) {
        refuse("MemoryError");
    } catch (const std::exception&) {
        refuse("Error");
    }
}

StartInfo make(AwareTime start, std::string source, std::string key, std::optional<Zone> tz, std::string confidence) {
    return StartInfo{std::move(start), std::move(source), std::move(key), std::move(tz), std::move(confidence)};
}

// The fallback is for a missing key only; a key stored with an empty value gives the empty value.
std::string tag_or(const MediaInfo& info, const std::string& key, std::string fallback = {}) {
    const auto it = info.tags.find(key);
    return it == info.tags.end() ? fallback : it->second;
}

}  // namespace

bool is_photo_path(std::string_view path) { return is_photo_ext(lower_ext(path)); }

// Relies on the fmt_name that probe_photo sets.
bool is_photo(const MediaInfo& info) { return info.fmt_name == "photo"; }

std::optional<WallTime> _parse_exif_dt_text(std::string_view raw) {
    // Outer blanks go first, then the NUL padding, so a value of blanks alone ends up empty and
    // gives no time.
    const std::string_view text = trim_if(trim_if(raw, is_blank), [](char c) { return c == '\0'; });
    if (text.empty()) return std::nullopt;
    for (const DtFormat& f : DT_FORMATS) {
        const std::optional<WallTime> t = match(text.substr(0, f.cut), f.pattern);
        if (t && t->year() >= YEAR_MIN && t->year() <= YEAR_MAX) return t;
    }
    return std::nullopt;
}

std::optional<WallTime> _parse_exif_dt(const ExifValue& value) {
    if (value.is_bytes ? value.bytes.empty() : value.text.empty()) return std::nullopt;
    return _parse_exif_dt_text(as_text(value));
}

// Returns seconds east of UTC: "+05:30" gives 330 minutes and so 19800, "-03:00" gives -10800. The
// form is strict, so "Z", "+5:30" and an empty text give none.
std::optional<std::int64_t> _parse_offset(std::string_view raw) {
    const std::string_view t = trim_if(raw, is_blank);
    const auto digit = [&](std::size_t i) { return t[i] >= '0' && t[i] <= '9'; };
    // The length is tested first; the short-circuit keeps the indexes within the text.
    if (t.size() != 6 || (t[0] != '+' && t[0] != '-') || !digit(1) || !digit(2) || t[3] != ':' || !digit(4) ||
        !digit(5))
        return std::nullopt;
    const int hours = (t[1] - '0') * 10 + (t[2] - '0');
    const int minutes = (t[4] - '0') * 10 + (t[5] - '0');
    // "+05:99" is no offset: read as 5 h 99 min it would shift the photo by 39 minutes.
    if (minutes >= 60 || hours > 14) return std::nullopt;
    const std::int64_t total = hours * 60 + minutes;
    // The hour test above still lets "+14:30" through; its 870 minutes are refused here.
    if (total > MAX_OFFSET_MINUTES) return std::nullopt;
    return (t[0] == '-' ? -total : total) * 60;
}

// The first tag that parses wins, from the original time to the digitized time to the file's
// DateTime. One that is present but unreadable is passed over like a missing one. All three
// offsets are looked up in the EXIF directory, even for DateTime, which itself lies in IFD0.
ExifTime _exif_time(const ExifTags& exif) {
    struct Source {
        const ExifDir& dir;
        std::uint16_t tag;
        std::uint16_t offset_tag;
        const char* name;
    };
    const Source order[] = {
        {exif.exif, T_ORIGINAL, T_OFF_ORIGINAL, "DateTimeOriginal"},
        {exif.exif, T_DIGITIZED, T_OFF_DIGITIZED, "DateTimeDigitized"},
        {exif.ifd0, T_DATETIME, T_OFF, "DateTime"},
    };
    for (const Source& s : order) {
        const ExifValue* v = find(s.dir, s.tag);
        if (!v) continue;
        if (const std::optional<WallTime> when = _parse_exif_dt(*v))
            return ExifTime{when, offset_of(exif.exif, s.offset_tag), s.name};
    }
    return {};
}

// A missing tag and a stored 0 both mean 1. A value that is not an integer throws, and inside
// image_facts that reaches the handlers of picture_facts.
std::int64_t _orientation(const ExifTags& exif) {
    const ExifValue* v = find(exif.ifd0, T_ORIENT);
    if (!v) return 1;
    if (!v->integer) throw PhotoReadError("ValueError", "the EXIF orientation is not a whole number");
    return *v->integer == 0 ? 1 : *v->integer;
}

MediaInfo probe_photo(const std::string& path) {
    const std::string abs = absolute_path(path);
    const FileFacts file = _source_facts(abs);  // the system's error for a missing file
    if (file.size == 0) throw NotAVideo("The file is empty (0 bytes).");

    PictureFacts p = picture_facts(abs);
    // Orientations 5 to 8 include a quarter turn, so a stored 4000 x 3000 is reported as 3000 x
    // 4000, the size _load_upright will deliver.
    if (p.orientation >= 5 && p.orientation <= 8) std::swap(p.width, p.height);

    MediaInfo info;
    info.path = abs;
    info.width = info.coded_width = p.width;
    info.height = info.coded_height = p.height;
    info.vcodec = p.format.empty() ? std::string("image") : lower(p.format);
    info.nb_frames = 1;
    // Either all three tags are set or none; the offset may be an empty text.
    if (const ExifTime t = _exif_time(p.exif); t.when) {
        info.tags["exif_time"] = t.when->iso();
        info.tags["exif_offset"] = t.offset;
        info.tags["exif_tag"] = t.tag;
    }
    info.mtime = file.mtime;
    info.size = file.size;
    info.pix_fmt = p.mode;
    info.fmt_name = "photo";
    info.fmt_long = (p.format.empty() ? std::string("image") : p.format) + " photo";
    if (p.pictures > 1) info.probe_notes.emplace_back(MULTI_NOTE);
    info.hints["orientation"] = p.orientation;
    return info;
}

StartInfo detect_photo_start(const MediaInfo& info) {
    const Zone local = local_zone();
    const std::string exif_time = tag_or(info, "exif_time");
    if (const auto wall = WallTime::parse_iso(exif_time); !exif_time.empty() && wall) {
        const std::string tag = tag_or(info, "exif_tag", "DateTimeOriginal");
        // A valid offset fixes the exact instant, hence the "high" confidence. A missing or
        // malformed one leads to the camera clock branch below.
        if (const auto offset = _parse_offset(tag_or(info, "exif_offset"))) {
            const AwareTime taken{*wall, *offset == 0 ? Zone::utc() : Zone::fixed(*offset)};
            // The instant is shown in the zone chosen for its offset; the note is added only when
            // that is not the local zone.
            const Zone shown = _zone_for_offset(taken);
            const std::string note = shown == local
                                         ? std::string()
                                         : " - taken at UTC" + offset_text(*offset, false) + ", shown in that zone";
            return make(taken.in_zone(shown), "Photo's recorded time (EXIF " + tag + ")" + note, "exif", shown, "high");
        }
        // Without an offset the camera's clock is taken as local time, so no zone is passed on and
        // the confidence is lower.
        return make(_local_wall(*wall), "Photo's recorded time (EXIF " + tag + ", camera clock)", "exif", std::nullopt,
                    "normal");
    }
    if (const std::optional<NameTime> name = filename_time(info.path)) {
        // A name marked as UTC is an instant to convert to the local zone; any other is already
        // read as local clock time.
        const AwareTime start = name->utc ? AwareTime{name->when, Zone::utc()}.in_zone(local) : _local_wall(name->when);
        return make(start, "Date/time in the file name (" + name->text + ") - no time recorded in the photo",
                    "filename", std::nullopt, "low");
    }
    // The last resort, with the fraction of a second dropped: 1700000000.9 becomes 1700000000.
    return make(AwareTime::from_timestamp(std::floor(info.mtime), local),
                "The file's modified date - no time recorded in the photo", "mtime", std::nullopt, "low");
}

}  // namespace dw

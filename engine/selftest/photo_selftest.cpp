/*
 * Tests photo stamping from end to end on a JPEG made on the spot and a HEIC file found on disk.
 * The JPEG is encoded in memory and given a hand-built EXIF block with a date and a UTC offset.
 * Both samples are placed in a temporary folder, and each is probed, stamped and then judged by
 * its detected time, the size of the stamped copy and the colour in the corner where the stamp
 * belongs. The folder goes away when the run ends, also after an error.
 */
#include "engine/selftest/photo_selftest.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include "engine/base/errors.h"
#include "engine/base/numtext.h"
#include "engine/base/paths.h"
#include "engine/job/job.h"
#include "engine/platform/file_access.h"
#include "engine/platform/folders.h"
#include "engine/probe/photo_route.h"
#include "engine/probe/probe.h"
#include "engine/selftest/photo_selftest_detail.h"

namespace dw::photo_engine {

namespace {

constexpr int PHOTO_WIDTH = 800;
constexpr int PHOTO_HEIGHT = 600;
// A uniform background: a red spread above this in the stamp's corner is the stamp.
constexpr int RED_SPREAD_MIN = 60;

// Low byte first, matching the "II" byte order mark in _exif_block.
void put16(std::string& out, unsigned v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8 & 0xFF));
}

void put32(std::string& out, std::uint32_t v) {
    // The low half goes first, which together with put16 gives full little-endian order.
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// One IFD entry of type ASCII (2), or LONG (4) with its value in place.
void entry(std::string& out, unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
    // An entry is 2 + 2 + 4 + 4 = 12 bytes, a size the offsets in _exif_block rely on. For ASCII
    // the last field is the offset of the text, not the text itself.
    put16(out, tag);
    put16(out, type);
    put32(out, count);
    put32(out, value);
}

// Removes the folder on leaving the scope, also while an exception passes through. It must not be
// copied, or the folder would be removed twice.
struct FolderGuard {
    std::string path;
    ~FolderGuard() { remove_tree(path); }
};

// Moves the instant to UTC before formatting, so the comparison does not depend on the zone the
// photo was read in: 14:30:05 at -04:00 gives "2026-10-16T18:30:05+00:00".
std::string utc_text(const AwareTime& t) {
    const WallTime w = t.in_zone(Zone::utc()).wall;
    const auto two = [](int v) { return std::string(v < 10 ? "0" : "") + int_text(v); };
    return int_text(w.year()) + "-" + two(w.month()) + "-" + two(w.day()) + "T" + two(w.hour()) + ":" +
           two(w.minute()) + ":" + two(w.second()) + "+00:00";
}

std::string make_test_photo(const std::string& path) {
    QImage picture(PHOTO_WIDTH, PHOTO_HEIGHT, QImage::Format_RGB32);
    // One flat colour with red at 90, so that a wide spread of red in the stamped copy can come
    // from the stamp alone.
    picture.fill(QColor(90, 140, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "JPEG")) throw RuntimeError("the test photo could not be encoded as JPEG");
    // The length is passed explicitly because JPEG data contains zero bytes.
    const std::string jpeg(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    write_file(path, _with_exif(jpeg, _exif_block("2026:10:16 14:30:05", "-04:00")));
    return path;
}

// What one sample's checks found; errors pass to the caller.
bool check_sample(const std::string& path, const std::string& expected, const SelftestLog& log) {
    const std::string name = std::filesystem::path(path).filename().string();
    const MediaInfo info = probe(path);
    const StartInfo s = detect_photo_start(info);
    const std::string got = utc_text(s.start);
    const JobResult result = run_photo_job(info, s, StampSettings{}, {}, nullptr, std::nullopt);

    QImage copy(QString::fromStdString(result.output));
    if (copy.isNull()) throw RuntimeError("the stamped copy " + result.output + " cannot be read as a picture");
    // The stamped copy must keep the dimensions that probe reported for the source.
    const bool size_ok = copy.width() == info.width && copy.height() == info.height;
    copy = copy.convertToFormat(QImage::Format_RGB32);
    // The bottom-left 40 % of the width and 25 % of the height, where "bl" draws.
    const int right = static_cast<int>(copy.width() * 0.4);
    const int top = static_cast<int>(copy.height() * 0.75);
    // Starting with the range inside out lets the first pixel set both ends. If no pixel is
    // visited, hi - lo is -255 and the check fails.
    int lo = 255, hi = 0;
    for (int y = top; y < copy.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(copy.constScanLine(y));
        for (int x = 0; x < right; ++x) {
            lo = std::min(lo, qRed(row[x]));
            hi = std::max(hi, qRed(row[x]));
        }
    }
    // With the background at 90, a light stamp has to reach a red above 150 to pass; the small
    // ripples of JPEG compression stay far below that.
    const bool good = got == expected && size_ok && hi - lo > RED_SPREAD_MIN;
    log(std::string(good ? "PASS" : "FAIL") + ": photo " + name + " (" + int_text(info.width) + "x" +
        int_text(info.height) + ") EXIF time " + got + ", stamped -> " +
        std::filesystem::path(result.output).filename().string());
    return good;
}

}  // namespace

std::string _exif_block(const std::string& date_time_original, const std::string& offset_time_original) {
    // The counts include the closing zero byte, as TIFF asks for ASCII values. Texts must have
    // more than three characters, because TIFF keeps values of up to 4 bytes inside the entry, and
    // this code writes an offset in all cases.
    const auto dto = static_cast<std::uint32_t>(date_time_original.size() + 1);
    const auto oto = static_cast<std::uint32_t>(offset_time_original.size() + 1);
    // Offsets count from the "II" mark. The first directory starts at 8 and ends at 26, where the
    // second begins; that one has two entries and ends at 56, where the texts start.
    constexpr std::uint32_t exif_ifd = 8 + 2 + 12 + 4;  // after IFD0's one entry
    constexpr std::uint32_t data = exif_ifd + 2 + 2 * 12 + 4;
    std::string tiff = "II";
    put16(tiff, 42);
    put32(tiff, 8);
    put16(tiff, 1);
    // Points to the second directory, which holds the two time entries.
    entry(tiff, 34665, 4, 1, exif_ifd);
    put32(tiff, 0);
    put16(tiff, 2);
    // Entries of a directory go in ascending tag order. A date of 19 characters counts as 20, so
    // the date lies at 56 and the offset text at 76.
    entry(tiff, 36867, 2, dto, data);
    entry(tiff, 36881, 2, oto, data + dto);
    // Zero as the link to a next directory ends the chain.
    put32(tiff, 0);
    tiff += date_time_original;
    tiff.push_back('\0');
    tiff += offset_time_original;
    tiff.push_back('\0');
    // The prefix is added last because the offsets do not count it. Its length is given since the
    // literal holds zero bytes.
    return std::string("Exif\0\0", 6) + tiff;
}

std::string _with_exif(const std::string& jpeg, const std::string& exif_block) {
    if (jpeg.size() < 2 || jpeg.compare(0, 2, "\xFF\xD8") != 0) throw ValueError("not a JPEG stream");
    // The length field of a JPEG segment counts its own two bytes but not the marker, so the block
    // may have at most 65533 bytes.
    const std::size_t length = exif_block.size() + 2;
    if (length > 0xFFFF) throw ValueError("the EXIF block is too long for one JPEG segment");
    std::string segment = "\xFF\xE1";
    // JPEG lengths are high byte first, unlike the little-endian block they describe.
    segment.push_back(static_cast<char>(length >> 8));
    segment.push_back(static_cast<char>(length & 0xFF));
    // The segment goes right behind the two-byte start marker, and the rest of the stream follows
    // unchanged.
    return jpeg.substr(0, 2) + segment + exif_block + jpeg.substr(2);
}

std::vector<std::string> _heic_candidates() {
    std::vector<std::string> out;
    std::error_code ec;
    // Linux gives the path of the running program here; where the link cannot be read, the folder
    // from app_dir is the one candidate left.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) out.push_back((exe.parent_path() / "assets" / "selftest.heic").string());
    const std::string beside_program = app_dir() + "/assets/selftest.heic";
    if (std::find(out.begin(), out.end(), beside_program) == out.end()) out.push_back(beside_program);
    return out;
}

bool _selftest(const SelftestLog& log, const std::vector<std::string>& heic_candidates) {
    bool ok = true;
    // Declared before the samples are made, so the folder is also removed when making the JPEG or
    // reading the HEIC throws out of this function.
    FolderGuard work{make_work_dir("dateweave_photo_selftest_")};
    std::vector<std::pair<std::string, std::string>> samples;
    samples.emplace_back(make_test_photo(work.path + "/selftest.jpg"), PHOTO_EXPECTED);

    std::optional<std::string> heic;
    // The first candidate that is a regular file wins, so the order of the list matters.
    for (const std::string& candidate : heic_candidates)
        if (file_status(candidate).kind == FileKind::regular) {
            heic = candidate;
            break;
        }
    if (heic) {
        const auto bytes = read_all(*heic);
        if (!bytes) throw OSError(0, "Cannot read " + *heic, *heic);
        // The test works on a copy in the temporary folder and leaves the found file alone.
        const std::string copy = work.path + "/selftest.heic";
        write_file(copy, *bytes, WriteMode::exclusive);
        samples.emplace_back(copy, PHOTO_EXPECTED);
    } else {
        log("FAIL: photo: assets/selftest.heic is missing from this build");
        // A missing HEIC file fails the test as a whole, but the JPEG is still checked below.
        ok = false;
    }

    for (const auto& [path, expected] : samples) {
        try {
            // The call stands before && so that a sample is still checked after an earlier
            // failure.
            ok = check_sample(path, expected, log) && ok;
        } catch (const std::exception& e) {
            log("FAIL: photo " + std::filesystem::path(path).filename().string() + ": " + e.what());
            ok = false;
        }
    }
    return ok;
}

bool selftest(const SelftestLog& log) { return _selftest(log, _heic_candidates()); }

}  // namespace dw::photo_engine

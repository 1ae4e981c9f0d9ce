/*
 * Takes one photo from its source file to a finished stamped copy. run_photo_job claims an output
 * name and its part file, fills the part either from the streamed JPEG route or from a full
 * render, decodes it again to check its size, and only then renames it to the final name. Until
 * the rename succeeds, a failure removes the part, except that a finished copy which cannot be
 * renamed is kept for the user. The optional report comes last, and its failure becomes a warning,
 * not an error.
 */
#include "engine/photo/photo_job.h"

#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>

#include "engine/base/constants.h"
#include "engine/base/errors.h"
#include "engine/base/numtext.h"
#include "engine/base/paths.h"
#include "engine/job/job.h"
#include "engine/job/part_files.h"
#include "engine/job/report.h"
#include "engine/photo/photo_load.h"
#include "engine/photo/photo_save.h"
#include "engine/photo/photo_stamp.h"
#include "engine/photo/photo_stream.h"
#include "engine/platform/file_access.h"

namespace dw {

namespace fs = std::filesystem;

namespace {

// Changes only A to Z, independent of the locale: 'J' (74) becomes 'j' (106), and bytes of UTF-8
// letters stay as they are.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

void report_progress(const ProgressFn& progress, double fraction, double left, const char* status) {
    if (progress) progress(fraction, left, status);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

std::string _out_ext(std::string_view src_path) {
    const std::string ext = lower(name_parts(src_path).ext);
    if (ext == ".png") return ".png";
    if (ext == ".tif" || ext == ".tiff") return ".tif";
    return ".jpg";
}

std::string output_path_for_photo(const std::string& src, const std::string& out_dir) {
    // Made absolute so that the loop can compare each candidate with the source in the same form.
    const std::string source = absolute_path(src);
    const fs::path folder = out_dir.empty() ? fs::path(source).parent_path() : fs::path(absolute_path(out_dir));
    const std::string base = (folder / (std::string(name_parts(source).stem) + "_stamped")).string();
    const std::string ext = _out_ext(source);
    for (std::int64_t n = 1;; ++n) {
        const std::string candidate = n == 1 ? base + ext : base + " (" + int_text(n) + ")" + ext;
        // A leftover or active ".part" makes the name count as taken. This is only a look at the
        // folder; the exclusive creation of the part in _claim is what settles who owns the name.
        if (!path_taken(candidate) && !path_taken(candidate + ".part") && absolute_path(candidate) != source)
            return candidate;
    }
}

std::pair<std::string, std::string> _claim(const std::string& src, const StampSettings& st,
                                           const std::optional<std::string>& out_path) {
    return _claim_part(src, st, out_path, [](const std::string& s, const std::string& folder) {
        return output_path_for_photo(s, folder);
    });
}

void _save(const QImage& img, const std::string& part, const std::string& final, const std::string& exif,
           const std::string& icc) {
    // The type is taken from the final name because the part's own name ends differently.
    const std::string ext = lower(name_parts(final).ext);
    const std::string want = ext == ".png" || ext == ".tif" ? ext : ".jpg";
    std::string bytes;
    try {
        bytes = encode_photo(img, want, exif, icc);
    } catch (const std::exception&) {
        // Without EXIF the second attempt would be the same call again, so the encoder's error is
        // passed on.
        if (exif.empty()) throw;
        bytes = encode_photo(img, want, std::string(), icc);  // the EXIF goes, the profile stays
    }
    // Reached only with a complete encoding in memory, so a refused picture leaves the part
    // untouched.
    rewrite_file_synced(part, bytes);
}

std::string _write_photo_report(const MediaInfo& info, const StartInfo& start, const StampSettings& st,
                                const JobResult& res) {
    // Built from the name the copy really got, so the report's stem follows the copy's.
    const std::string base(path_without_ext(res.output));
    std::string candidate = base + "_report.txt";
    for (std::int64_t n = 2; path_taken(candidate); ++n) candidate = base + "_report (" + int_text(n) + ").txt";

    std::string stamp = stamp_text(start, st);
    // Joins a stamp of several lines into one to keep the report's layout. The search restarts
    // from the front each time and ends because the replacement holds no line break.
    for (std::size_t at; (at = stamp.find('\n')) != std::string::npos;) stamp.replace(at, 1, "  ");
    const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    const std::string lines[] = {
        std::string(APP_NAME) + " " + std::string(APP_VERSION) + " - photo stamp report",
        "",
        "Original: " + info.path,
        "SHA-256:  " + res.src_sha256,
        "Stamped:  " + res.output,
        "SHA-256:  " + res.out_sha256,
        "",
        "Stamp:    " + stamp,
        "Time from: " + start.source,
        "Made:     " + aware_text(AwareTime::from_instant(now, local_zone())),
        "The original file was only read, never changed.",
    };
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    // If the name is taken between the check above and this write, the write fails instead of
    // replacing that file; run_photo_job turns the error into a warning.
    write_file(candidate, text, WriteMode::exclusive);
    return candidate;
}

JobResult run_photo_job(const MediaInfo& info, const StartInfo& start, const StampSettings& st,
                        const ProgressFn& progress, const CancelEvent* cancel_in,
                        const std::optional<std::string>& out_path) {
    // Stands in when the caller gives no event, so that the code below can use the pointer without
    // a null check.
    CancelEvent never;
    const CancelEvent* cancel = cancel_in ? cancel_in : &never;
    const auto t0 = std::chrono::steady_clock::now();
    const std::string src = absolute_path(info.path);
    // Claimed outside the try: when the claim itself fails, the cleanup below must not remove a
    // part that this job does not own.
    const auto [final, part] = _claim(src, st, out_path);

    bool keep_part = false;
    std::string src_hash, output;
    try {
        // Taken before any stamping so that the second fingerprint, after the rename, can show
        // whether the original changed in between.
        if (st.report) {
            report_progress(progress, 0.0, -1, "Fingerprinting the original (SHA-256)...");
            src_hash = sha256_file(src, cancel);
        }
        // The inner block frees the picture, the file's bytes and the decoded copy before the
        // rename, which may have to wait and retry.
        report_progress(progress, 0.2, -1, "Stamping the photo...");
        {
            QImage picture;
            std::optional<StreamedPhoto> fast;
            // The streamed route is tried for ".jpg" outputs only; when it returns nothing, the
            // full render takes over.
            if (lower(name_parts(final).ext) == ".jpg") fast = _stream_jpeg(src, start, st, cancel);
            if (fast) {
                picture = std::move(fast->picture);
                // A streamed result may come as a picture without encoded bytes; it is then
                // encoded here like a rendered one.
                if (fast->bytes.empty())
                    _save(picture, part, final, fast->exif, fast->icc);
                else
                    rewrite_file_synced(part, fast->bytes);
                // Drops the encoded bytes before the part is read back, so that two copies of them
                // are not held at once.
                fast.reset();
            } else {
                LoadedPhoto photo = render_photo(info, start, st);
                // render_photo is not given the cancel event, so a cancel during it takes effect
                // here, before the encoding.
                if (cancel->is_set()) throw Cancelled();
                _save(photo.picture, part, final, photo.exif, photo.icc);
                picture = std::move(photo.picture);
            }
            if (cancel->is_set()) throw Cancelled();
            // The check reads the part from the disk rather than reusing the bytes in memory, so
            // it covers what was really written.
            const std::optional<std::string> bytes = read_all(part);
            if (!bytes) throw OSError(EIO, "Cannot read the stamped copy " + part, part);
            // The stamped picture is saved: its memory takes the decoded copy.
            const QImage copy = decode_photo_bytes(*bytes, &picture);
            if (copy.width() != info.width || copy.height() != info.height)
                throw RuntimeError("The stamped copy has the wrong size (" + int_text(copy.width()) + ", " +
                                   int_text(copy.height()) + ").");
        }
        const OutputNamer photo_names = [](const std::string& s, const std::string& folder) {
            return output_path_for_photo(s, folder);
        };
        try {
            // The returned path is what the result and the report use from here on, not `final`.
            output = _rename_with_retry(part, src, final, std::nullopt, cancel, photo_names);
        } catch (const Cancelled&) {
            // A cancel leaves keep_part false, so the outer handler removes the part; only the
            // OSError branch below keeps it.
            throw;
        } catch (const OSError& e) {
            // Must be set before the throw, because the outer handler also catches the new error
            // and would otherwise delete the copy that the message says was kept.
            keep_part = true;
            _pending_remove(part);
            std::throw_with_nested(
                RuntimeError(std::string(e.what()) + "\nThe finished, stamped copy was kept as:\n" + part));
        }
    } catch (...) {
        if (!keep_part) {
            _silent_remove(part);
            _pending_remove(part);
        }
        throw;
    }
    _pending_remove(part);

    JobResult res{true};
    res.output = output;
    res.encoder = "photo";
    res.seconds = seconds_since(t0);
    res.src_sha256 = src_hash;
    res.src_frames = 1;
    res.out_frames = 1;
    // Without a report nothing is hashed, and both fingerprints in the result stay empty.
    if (st.report) {
        try {
            const std::string after = sha256_file(src, cancel);
            res.out_sha256 = sha256_file(output, cancel);
            if (after != src_hash) res.warnings.emplace_back("The original changed while it was being stamped.");
            res.report = _write_photo_report(info, start, st, res);
        } catch (const Cancelled&) {
            // The copy already has its final name here, so a cancel during the report has to
            // remove it explicitly; the part cleanup above no longer applies.
            _silent_remove(output);
            throw;
        } catch (const std::exception& e) {
            // Not only file-system errors: the copy is final, so nothing may fail the job now.
            res.warnings.push_back(std::string("The report could not be written: ") + e.what());
        }
    }
    report_progress(progress, 1.0, 0, "Done");
    res.message = "Saved " + std::string(file_name_of(output));
    return res;
}

}  // namespace dw

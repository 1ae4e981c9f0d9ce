// One photo stamped end to end under the part-file discipline of the video jobs:
// the output name, the exclusive claim, the drawing, the save with the original's
// metadata, the size check, the rename that never replaces a file, and the photo
// report. run_photo_job, declared with the engine's job (engine/job/job.h), is defined
// here; run_job hands every photo to it.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <QImage>

#include "engine/base/records.h"
#include "engine/time/start_info.h"

namespace dw {

// The output extension of a source extension: ".png" stays, ".tif"/".tiff" give
// ".tif", everything else ".jpg".
std::string _out_ext(std::string_view src_path);

// The first free "<stem>_stamped<ext>", "<stem>_stamped (2)<ext>", ... in out_dir (the
// source's folder when empty): nothing there, nothing at the name + ".part", and not
// the source itself.
std::string output_path_for_photo(const std::string& src, const std::string& out_dir = {});

// Claims the output: (final, part), the part created empty and exclusively and
// recorded as pending. Refuses the original ("Refusing to write over the original
// file.") and, for an explicit out_path, a taken name or part (FileExists).
std::pair<std::string, std::string> _claim(const std::string& src, const StampSettings& st,
                                           const std::optional<std::string>& out_path);

// Encodes the picture for the final name's type (once more without EXIF when the
// encoder refuses it) and writes it to the claimed part in one write, forced to disk.
void _save(const QImage& img, const std::string& part, const std::string& final, const std::string& exif,
           const std::string& icc);

// Writes "<output stem>_report.txt" (or "_report (n).txt") beside the copy, created
// exclusively; returns its path. File-system errors pass on.
std::string _write_photo_report(const MediaInfo& info, const StartInfo& start, const StampSettings& st,
                                const JobResult& res);

}  // namespace dw

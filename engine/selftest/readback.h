// The first half of reading a burned stamp back: where Tesseract is, one frame of a
// video as a PNG, the frame times of a source, and the pixel box in which the stamp of
// a fixed position is drawn, predicted with the stamp plan's own size, pad, spacing,
// margins and position rule and the same TrueType file measured by FreeType.
//
// Plain functions without state; FFmpeg and ffprobe run through the tool runner with
// a time-out. No error is caught here: each reaches the self-test step that called.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/records.h"
#include "engine/probe/probe.h"

namespace dw {

// A stamp box in picture pixels from the top left: columns l .. r - 1, rows t .. b - 1.
struct StampBox {
    int l = 0;
    int t = 0;
    int r = 0;
    int b = 0;
    bool operator==(const StampBox&) const = default;
};

// "(l, t, r, b)", for messages and test output.
std::string box_text(const StampBox& box);

inline constexpr double FRAME_TIMES_TIMEOUT = 300;
inline constexpr double EXTRACT_TIMEOUT = 600;

// The "tesseract" on PATH, or none; always none in a development run whose
// DATEWEAVE_NO_OCR is "1". Neither starts nor tests the program.
std::optional<std::string> tesseract_path();

// Sorted packet presentation times of one stream ("v:0" by default), in seconds;
// packets without one are skipped. Throws find_tools' error or the time-out.
std::vector<double> frame_times(const std::string& video, const std::string& stream = "v:0");

// Frame n (0-based, display order) of `video` written to `png`; returns png. Throws
// RuntimeError "frame extract failed: " + FFmpeg's last 500 characters when FFmpeg
// fails or writes nothing (n past the end), find_tools' error, or the time-out.
std::string extract_frame(const std::string& video, std::int64_t n, const std::string& png);

// The box in which a stamp of `text` (lines joined by "\n") at st's fixed position is
// drawn on a width x height picture, always inside the picture. Throws font_file's
// error, or RuntimeError when FreeType cannot load the file.
StampBox stamp_box(const StampSettings& st, int width, int height, const std::string& text);

// (frame times of the source's main video stream, its container start f_start): frame
// n of a stamped copy shows the elapsed time times[n] - f_start. Throws probe's errors.
std::pair<std::vector<double>, double> source_elapsed(const std::string& src, const FpsSetting& fps = {});

}  // namespace dw

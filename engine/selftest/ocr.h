// The second half of reading a burned stamp back: Tesseract's read of the stamp box of
// a frame picture, line by line, tried with a few binarisation and scale variants until
// a read equals the expected line; the comparison form of a read; and, for a computer
// without Tesseract, how much the stamp box changed against the source frame.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/selftest/readback.h"

namespace dw {

// (cut, scale) pairs tried for each line, in this order.
inline constexpr std::pair<int, double> OCR_VARIANTS[] = {{170, 1.0}, {140, 1.5},  {200, 2.0},  {120, 0.66},
                                                          {120, 1.0}, {170, 0.66}, {200, 1.33}, {140, 0.8}};
// The cut that splits a stamp of several lines into one band per line.
inline constexpr int LINE_CUT = 170;
// A Tesseract run that takes longer is killed, and its time-out reaches the caller.
inline constexpr double TESSERACT_TIMEOUT = 60;

// What Tesseract `tess` reads in `box` of the picture `png`, one read per stamp line,
// joined by "\n". With an expectation (lines joined by "\n") each line is read with
// the variants until norm of a read equals norm of its line; a line none reproduces
// gets its first read. Without one, the whole box is read once with (170, 1.0).
// Throws the picture's or the child's errors.
std::string ocr_image(const std::string& png, const StampBox& box, const std::string& tess,
                      const std::optional<std::string>& expect = std::nullopt);

// The comparison form of a read: every whitespace character removed, then every "|"
// at either end (the edge of the background box read as a character).
std::string norm(const std::string& s);

// The mean absolute grey difference (BT.601 luma) of two pictures inside `box`, from
// 0.0 to 255.0. Throws RuntimeError when a picture cannot be read.
double region_changed(const std::string& png_a, const std::string& png_b, const StampBox& box);

}  // namespace dw

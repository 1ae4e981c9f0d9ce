// Internals of the OCR read-back, reachable by its tests.
#pragma once

#include <string>
#include <vector>

#include "engine/selftest/readback.h"

class QImage;

namespace dw {

// `lines` bands inside `box`, top to bottom, split at the middle of the empty rows
// between the ink runs (ink: R, G and B above `cut`); equal bands when the rows cannot
// be told apart.
std::vector<StampBox> _line_bands(const std::string& png, const StampBox& box, int lines, int cut);

// The band narrowed to the columns that hold ink at `cut`, with a margin of a quarter
// of its height (at least 3 pixels), never wider than the band; unchanged without ink.
StampBox _tight(const std::string& png, const StampBox& box, int cut);

// One Tesseract pass over `box` binarised at `cut` (light text made black on white)
// and scaled by `scale` on top of the enlargement small crops need; `lines` of 2 or more
// reads each band of the box on its own and joins the reads with "\n".
std::string _ocr_once(const std::string& png, const StampBox& box, const std::string& tess, int cut, double scale,
                      int lines = 1);

// A grey picture resized with a separable Lanczos (a = 3) filter.
QImage _lanczos(const QImage& grey, int width, int height);

}  // namespace dw

// The stamp burned into a photo: the settings a still picture uses, the stamp text of
// a photo's capture time, and the drawing of that text (outline, optional shadow and box)
// into the upright picture with the font files, size rule, positions and line spacing
// of the video stamp. FreeType draws the glyphs, so no GUI object is needed and any
// thread may call these.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <QImage>

#include "engine/base/records.h"
#include "engine/time/start_info.h"

namespace dw {

// Alpha of the shadow's black, of 255.
inline constexpr int SHADOW_ALPHA = 191;

// A copy of the settings for a still picture: an elapsed time format shows the clock
// (h:mm:ss AM/PM) instead, and the stamp never moves.
StampSettings photo_settings(const StampSettings& st);

// The stamp text of a photo: the start's instant in its zone, the fraction of the
// second cut, formatted with the photo settings (time line first, then the date).
std::string stamp_text(const StartInfo& start, const StampSettings& st);

// (red, green, blue) of a colour setting ("#RGB" and "#RRGGBB"); white for anything else.
std::array<int, 3> _rgb(std::string_view colour);

// Draws the stamp into `picture` (Format_RGB888 or Format_RGBA8888, straight alpha)
// in place. Throws ValueError "Nothing to stamp: choose a date, a time or both." before
// drawing anything when the settings ask for neither, and font_file's error when no
// font is installed.
void draw_stamp(QImage& picture, const StartInfo& start, const StampSettings& st);

}  // namespace dw

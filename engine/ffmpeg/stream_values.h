// Readers for the loosely typed values of ffprobe's JSON (numbers as texts, rates as
// fractions, "N/A" and null for missing values) and the canonical frame-rate text.
// All of them are pure: no child process, no file, no state, and none of them throws
// for anything ffprobe can produce.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dw {

using Json = nlohmann::ordered_json;

// A number out of any JSON value: a text read as a whole as a decimal number (blanks
// around it, "inf"/"infinity"/"nan" in any case), or a JSON number. Null, booleans,
// lists, objects, unreadable texts and NaN give `dflt`. Infinities are kept.
std::optional<double> _f(const Json& v, std::optional<double> dflt);
double _f(const Json& v, double dflt = 0.0);

// A frame-rate text ("30000/1001", "25/1", "29.97") as a number; 0.0 when it cannot be
// read, has a zero denominator, or is not a finite number.
double _rate(std::string_view s);

// Bit depth of a video stream: the stream's "bits_per_raw_sample" when it is a usable
// non-zero number, else the two digits of a pixel format ending in "pNNle"/"pNNbe",
// else 8. `pix_fmt` is "" when the stream has none.
int _bits(std::string_view pix_fmt, const Json& raw = Json());

// One line naming a stream, e.g. "#0 video (mjpeg 320x240)" or "#2 data (tmcd, 'Timecode')".
std::string _describe_stream(const Json& s);

// The canonical frame-rate text "numerator/denominator" in lowest terms, or "" when
// the value is unusable or its rate lies outside 0.5 ... 1000.
// A number is snapped to n x 1000/1001 when it is an NTSC rate (29.97 -> 30000/1001),
// otherwise it becomes the closest fraction with a denominator of at most 1001.
std::string fps_text(double x);
// A text with "/" is read as an exact fraction and only reduced, never snapped; any
// other text is read as a number and treated like one.
std::string fps_text(std::string_view x);

// The sentence shown when ffprobe cannot read a file, from its standard error.
std::string _explain_probe_error(std::string_view err);

}  // namespace dw

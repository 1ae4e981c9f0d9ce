// The OpenH264 codec manager, for a build whose FFmpeg reads and writes H.264 through
// Cisco's OpenH264 library: that library is downloaded once from Cisco into the
// per-user codec folder, can be turned off and on, and while it is missing, off or
// not published for this processor no FFmpeg run starts.
//
// This build's FFmpeg has libx264, so the switch is off and none of this runs. A
// development run turns it on with DATEWEAVE_OPENH264_URL_TEST, an HTTPS address on
// the loopback host that then stands for Cisco's download of this processor's build;
// DATEWEAVE_OPENH264_SHA256_TEST is the digest expected of it (without one nothing
// counts as verified), DATEWEAVE_OPENH264_CA_TEST a PEM file of certificates trusted
// for that address only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/base/cancel.h"
#include "engine/base/errors.h"

namespace dw {

inline constexpr std::string_view OPENH264_LIB = "libopenh264.so.8";
// The largest download accepted (compressed), and the largest library it may unpack to.
inline constexpr std::int64_t OPENH264_MAX_BYTES = 8388608;
inline constexpr std::int64_t OPENH264_MAX_LIBRARY_BYTES = 33554432;
inline constexpr std::string_view OPENH264_OFF_TEXT = "OpenH264 turned off by the user\n";

// Where this processor's build is downloaded and the SHA-256 of the unpacked library.
struct OpenH264Download {
    std::string url;
    std::string sha256;  // 64 lower-case hexadecimal characters
};

// Whether this build needs the codec at all; fixed for the process.
bool needs_openh264();

// The codec folder inside the data folder (not created here), the library in it, and
// whether the user's off marker "DISABLED" is there.
std::string codec_dir();
std::string _openh264_file();
bool openh264_disabled();

// This processor's download, or none when none is published or its digest is not known.
std::optional<OpenH264Download> _openh264_expected();

// "ok", "missing", "disabled" or "unsupported". Never fails. Hashes the library only
// when it changed since it was last verified.
std::string openh264_state();

// Turns the codec on (removes the off marker) or off (writes it), then empties the
// tool pair and the encoder choice. File-system failures reach the caller.
void set_openh264_enabled(bool on);

// Downloads this processor's build over HTTPS, unpacks it, checks its digest and
// installs it atomically; returns the library path. Throws OSError with a sentence
// for the user, or Cancelled when `cancel` was set. Nothing is installed unless every
// check passed. Blocks the calling thread, which needs no event loop of its own; the
// process needs a Qt application object (QCoreApplication is enough), without which
// the download fails at once.
std::string download_openh264(const CancelEvent* cancel = nullptr, double timeout = 60);

// The user's sentence for a codec state other than "ok", and the error carrying it.
std::string codec_missing_message(std::string_view state);
CodecMissing codec_missing(const std::string& state);

}  // namespace dw

// The video half of the self-test: a synthetic clip stamped end to end from a start two
// seconds before New Year, checked against its source and read back across midnight,
// stamped again on the CPU encoder, then one short sample of every camera format the
// program claims, each stamped and one frame of each read back.
//
// Every check writes one line through the caller's log ("PASS: ...", "FAIL: ...",
// "NOT VERIFIED: frame ..."); the run ends with its own "SELFTEST ..." verdict line.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "engine/base/records.h"

namespace dw {

// One line of a self-test report, written as it happens.
using SelftestLog = std::function<void(const std::string& line)>;

// An error as the self-test lines show it: its kind, then its message in single
// quotes within parentheses, line breaks written as \n (RuntimeError('a\nb')).
std::string error_description(const std::exception& e);

// The verdict lines of the run.
inline constexpr const char* SELFTEST_PASSED = "SELFTEST PASSED";
inline constexpr const char* SELFTEST_FAILED = "SELFTEST FAILED";
inline constexpr const char* SELFTEST_INCOMPLETE =
    "SELFTEST INCOMPLETE - stamp drawn, time not verified (install Tesseract OCR to verify)";

namespace stamp_verify {

// (every check passed, frames whose OCR read matched, frames that were to be read).
struct FormatOutcome {
    bool ok = true;
    int verified = 0;
    int wanted = 0;
    bool operator==(const FormatOutcome&) const = default;
};

// The camera-format check: the five samples (.dav, .264, .mjpg, .dv, .MTS) built in
// `work`, each probed, its start checked (DVR and AVCHD clocks), stamped with `st` and
// one frame about two seconds in extracted and, with Tesseract `tess`, read back.
// A sample that cannot be built gives one FAIL line and (false, 0, 1); a sample that
// fails later gives its FAIL line and the next one still runs. Throws only
// fixture_ffmpeg's error (no usable FFmpeg).
FormatOutcome format_selftest(const std::string& work, const StampSettings& st, const std::optional<std::string>& tess,
                              const SelftestLog& log);

// The whole video self-test: 0 passed, 1 failed, 2 incomplete (stamp drawn, burned
// time not read back). Its work folder ("dateweave_selftest_*") is removed whatever
// happens; only a failure to create it escapes, as OSError.
int selftest(const SelftestLog& log);

}  // namespace stamp_verify
}  // namespace dw

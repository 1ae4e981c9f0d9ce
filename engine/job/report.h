// Fingerprints, and the plain-text processing report written beside a stamped copy.
#pragma once

#include <string>

#include "engine/base/cancel.h"
#include "engine/base/records.h"
#include "engine/time/start_info.h"

namespace dw {

// SHA-256 of the whole file as 64 lower-case hex digits, read in 4 MiB blocks with the
// cancel event looked at before each block. Throws OSError when it cannot be read.
std::string sha256_file(const std::string& path, const CancelEvent* cancel = nullptr);

// "%Y-%m-%d %H:%M:%S %z" of an aware time, English digits only.
std::string aware_text(const AwareTime& t);

// Writes "<copy stem>_report.txt" (numbered when taken, never replacing a file) beside
// the copy and returns its path.
std::string _write_report(const MediaInfo& info, const StartInfo& start, const StampSettings& st, const JobResult& res,
                          const std::string& after_hash);

}  // namespace dw

// One stamping job end to end: claim the output name, encode (once more on the CPU
// when a graphics-card encoder fails or disturbs the frame timing), verify, move the
// copy to its final name without replacing a file, optionally fingerprint and report.
#pragma once

#include <optional>
#include <string>

#include "engine/base/cancel.h"
#include "engine/base/records.h"
#include "engine/job/encode_run.h"
#include "engine/time/start_info.h"

namespace dw {

// Stamps a photo (defined by the photo engine, engine/photo/photo_job.cpp): the same
// protocol as run_job, with the result's encoder "photo". Throws Cancelled (nothing left
// behind), the claim's refusals, and errors with a sentence for the user.
JobResult run_photo_job(const MediaInfo& info, const StartInfo& start, const StampSettings& st,
                        const ProgressFn& progress, const CancelEvent* cancel,
                        const std::optional<std::string>& out_path);

// Throws Cancelled (nothing left behind), NoEncoder, RuntimeError with a sentence for
// the user, and the claim's and the plan's refusals.
JobResult run_job(const MediaInfo& info, const StartInfo& start, const StampSettings& st,
                  const ProgressFn& progress = {}, const CancelEvent* cancel = nullptr,
                  const std::optional<std::string>& encoder = std::nullopt,
                  const std::optional<std::string>& out_path = std::nullopt);

}  // namespace dw

// The probe worker's engine calls and its error texts, for tests.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "engine/base/records.h"
#include "engine/time/start_info.h"

namespace dw::detail {

// What the worker runs for one entry. Tests replace them, while no probe worker runs,
// with a guard that puts the engine's back.
struct ProbeCalls {
    std::function<MediaInfo(const std::string& path, const std::optional<double>& fps)> probe;
    std::function<StartInfo(MediaInfo& info)> detect;
};
ProbeCalls& probe_calls();
// The engine's own calls.
ProbeCalls engine_probe_calls();

// The report text of a failure that is not "not a video": its first line, at most 200
// characters (never splitting a UTF-8 character). A failure without text is named by
// its kind and "()", so that a failure is never reported as success.
std::string probe_error_text(const std::exception_ptr& failure);

}  // namespace dw::detail

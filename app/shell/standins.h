// Entry points of parts of the program that are not built yet (the self-test, the
// compatibility child, the OpenH264 codec manager),
// with the smallest behaviour the application shell relies on. Each is replaced by
// its real implementation when that part arrives; callers do not change.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace dw {

// The self-test run with the whole argument list; its exit status. Not built yet:
// says so and fails. Creates no GUI toolkit object.
int run_selftest(const std::vector<std::string>& args);

// The OpenH264 switch (off in this build: Debian's FFmpeg has libx264) and the
// codec's state: "ok", "disabled", "missing" or "unsupported".
bool needs_openh264();
std::string openh264_state();

}  // namespace dw

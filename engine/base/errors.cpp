/*
 * Composes the full message before each exception is constructed, because the base class takes the
 * text in its constructor.
 */
#include "engine/base/errors.h"


#include "engine/base/constants.h"
#include "engine/base/numtext.h"
#include "engine/base/os_text.h"

namespace dw {

// An empty path drops out together with its leading space.
OSError os_error(int err, const std::string& what, const std::string& path) {
    std::string message = what;
    if (!path.empty()) message += " " + path;
    message += ": ";
    message += errno_text(err);
    return OSError(err, message, path);
}

NoEncoder::NoEncoder(const std::string& detail)
    : RuntimeError(detail.empty() ? std::string(NO_ENCODER_MESSAGE)
                                  : std::string(NO_ENCODER_MESSAGE) + "\n\n(FFmpeg said: " + detail + ")") {}

namespace {
// Arguments are joined without quoting, so the text is for reading, not for running again.
std::string timeout_text(const std::vector<std::string>& cmd, double timeout) {
    std::string joined;
    for (const auto& a : cmd) {
        if (!joined.empty()) joined += ' ';
        joined += a;
    }
    return "Command '" + joined + "' timed out after " + shortest_text(timeout) + " seconds";
}
}  // namespace

// The base is initialised before the members, so timeout_text still sees cmd before it is moved
// away.
TimeoutExpired::TimeoutExpired(std::vector<std::string> cmd, double timeout)
    : Error(timeout_text(cmd, timeout)), cmd_(std::move(cmd)), timeout_(timeout) {}

}  // namespace dw

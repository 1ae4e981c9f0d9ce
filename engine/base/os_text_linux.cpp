#include "engine/base/os_text.h"

#include <cctype>
#include <cstring>

#include "engine/base/numtext.h"

namespace dw {

namespace {

// strerror_r comes in two forms; the C library's headers choose one.
[[maybe_unused]] const char* chosen(const char* gnu, const char*) { return gnu; }
[[maybe_unused]] const char* chosen(int xsi, const char* buf) { return xsi == 0 ? buf : nullptr; }

}  // namespace

std::string errno_text(int err) {
    char buf[256] = {};
    const char* text = chosen(::strerror_r(err, buf, sizeof buf), buf);
    if (text && *text) return text;
    return "Unknown error " + int_text(err);
}

std::string signal_text(int sig) {
    const char* d = ::sigdescr_np(sig);
    if (!d || !*d) return {};
    std::string text = d;
    // "File size limit exceeded" -> "file size ...", but "CPU time ..." keeps its capitals.
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        !std::isupper(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace dw

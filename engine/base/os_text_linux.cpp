#include "engine/base/os_text.h"

#include <cctype>
#include <cstring>

#include <locale.h>

#include "engine/base/numtext.h"

namespace dw {

namespace {

// The "C" locale's texts: messages are English whatever language the desktop session
// asks for (the window sets the process locale from the environment).
locale_t c_locale() {
    static const locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

}  // namespace

std::string errno_text(int err) {
    // strerror_l writes into storage of the calling thread, so two jobs never share it.
    const locale_t loc = c_locale();
    const char* text = loc != static_cast<locale_t>(0) ? ::strerror_l(err, loc) : nullptr;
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

/*
 * Fixed answers: the self-test prints a notice and returns 1, the codec queries return constants.
 */
#include "app/shell/standins.h"

#include <cstdio>

namespace dw {

int run_selftest(const std::vector<std::string>&) {
    std::fputs("The self-test is not built yet.\n", stdout);
    std::fflush(stdout);
    return 1;
}

bool needs_openh264() { return false; }
std::string openh264_state() { return "unsupported"; }

}  // namespace dw

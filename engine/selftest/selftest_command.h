// The "--selftest" command: proves on this computer, with the program as installed,
// that videos in every claimed format and photos are stamped correctly and that the
// update signature check accepts a good signature and refuses tampered ones. Every
// line goes to standard output as it happens and, at the end, to the report file.
// It creates no GUI toolkit object.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace dw {

// The whole self-test with the program's argument list (program path first); its exit
// status: 0 passed, 1 failed, 2 incomplete (a stamp was drawn, its time not read back).
// The report goes to the path after the first "--log" (the next argument, whatever it
// is), else to "selftest.log" in the data folder; when it cannot be written the status
// is 1 and the lines were shown on standard output only.
int run_selftest(const std::vector<std::string>& argv);

// The update signature check exercised with the program's own code and key: (passed,
// the text of its report line). Never throws.
std::pair<bool, std::string> update_signature_selftest();

}  // namespace dw

// The program's entry: the released flag, the command-line switches that run without
// any GUI toolkit object, and the GUI start.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QStringList>

class QApplication;

namespace dw {

// The whole start: "--selftest" anywhere runs the self-test, else "--compat-check"
// anywhere runs the compatibility child (neither creates a GUI toolkit object), else
// the GUI runs. Returns the process exit status; 1 when an exception escaped.
int program_entry(int argc, char** argv);

// The GUI run with the full argument list (program path first; the process's own
// list when absent): the application object, the main window, the start message of
// the updater, the command-line files, the event loop. Returns the loop's exit code.
int main(std::optional<std::vector<std::string>> argv = std::nullopt);

// Creates the application object on `argc`/`argv` (which must outlive it) and sets it
// up: taskbar identity first, then the locale pin, names, icon, theme, style sheet.
std::unique_ptr<QApplication> make_application(int& argc, char** argv);

// The arguments (without the program path) that name an existing file or folder
// (relative ones against the working folder) and do not begin with "--", in their
// order, repeats kept, after the first "--update-failed" and its code are taken out.
// Bytes as the system gave them: a file name need not be UTF-8.
std::vector<std::string> file_argument_paths(std::vector<std::string> args);

}  // namespace dw

/*
 * Shows which FFmpeg tools the engine finds and starts child programs, either through the engine's
 * process layer or with a bare fork and exec. Both starting commands first cut their arguments at
 * "--" and then read only the part before it as options. "run" waits and returns the collected
 * output, while "spawn-and-wait" prints the child's pid before it waits, so a caller can watch or
 * end processes in the meantime.
 */
#include <iostream>

#include <sys/wait.h>
#include <unistd.h>

#include "engine/stamp_engine.h"
#include "tests/cli/cli.h"

namespace {

// Splits "[options] -- PROGRAM ARGS..." into the options before "--" and the command.
std::pair<dwcli::Args, dwcli::Args> split_command(const dwcli::Args& args) {
    // Only the first "--" splits; later ones belong to the program. {"--plain", "--", "sh", "--",
    // "x"} gives {"--plain"} and {"sh", "--", "x"}.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--") continue;
        dwcli::Args command(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
        if (command.empty()) throw dwcli::UsageError{"missing PROGRAM after --"};
        return {dwcli::Args(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i)), command};
    }
    throw dwcli::UsageError{"missing -- before PROGRAM"};
}

// The control case of the kill-on-close check: a child started with a plain fork and
// exec, without any of the layer's protection.
int plain_spawn_and_wait(const dwcli::Args& command) {
    // execvp wants a null-terminated array of char pointers. They point into `command`, which must
    // stay unchanged until the exec.
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    // The child leaves with _exit, so it neither runs the parent's exit handlers nor flushes
    // copied buffers; 127 is the shell's code for a command not found.
    if (pid == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0) throw dw::os_error(errno, "Cannot start", command[0]);
    // endl flushes, so a reader on a pipe gets the pid while the child still runs.
    std::cout << pid << std::endl;
    int status = 0;
    // A signal can interrupt the wait without the child having ended, so it is tried again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // Death by a signal becomes a negative number: SIGKILL gives -9, which no exit code can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace

DW_COMMAND("tools", "") {
    const dw::ToolPair tools = dw::find_tools();
    const auto [license_ok, license_summary] = dw::ffmpeg_license_check();
    const std::string version = dw::ffmpeg_version();
    const bool text_align = dw::drawtext_has_text_align();
    const std::size_t filters = dw::ffmpeg_filters().size();
    return dwcli::Json{{"ffmpeg", tools.ffmpeg},       {"ffprobe", tools.ffprobe},
                       {"version", version},           {"license", {{"ok", license_ok}, {"summary", license_summary}}},
                       {"has_text_align", text_align}, {"filters", filters}};
}

DW_COMMAND("run", "[--timeout S] [--cwd DIR] -- PROGRAM ARGS...") {
    const auto [options, command] = split_command(args);
    double timeout = 0;
    std::optional<std::string> cwd;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i] == "--timeout") {
            // ++i steps onto the value, and arg throws if there is none; the loop's own ++i then
            // moves past it.
            const auto v = dw::parse_double(dwcli::arg(options, ++i, "S"));
            if (!v || *v < 0) throw dwcli::UsageError{"--timeout needs a number of seconds"};
            timeout = *v;
        } else if (options[i] == "--cwd") {
            cwd = dwcli::arg(options, ++i, "DIR");
        } else {
            throw dwcli::UsageError{"unknown option " + options[i]};
        }
    }
    const dw::Result r = dw::_run(command, timeout, cwd);
    return dwcli::Json{{"code", r.returncode}, {"stdout", r.stdout}, {"stderr", r.stderr}};
}

// Prints the child's pid on its own line as soon as it runs, then waits for it.
// --plain starts it without the layer (the control of the kill-on-close test).
DW_COMMAND("spawn-and-wait", "[--plain] -- PROGRAM ARGS...") {
    const auto [options, command] = split_command(args);
    bool plain = false;
    for (const auto& o : options) {
        if (o != "--plain") throw dwcli::UsageError{"unknown option " + o};
        plain = true;
    }
    if (plain) {
        const int code = plain_spawn_and_wait(command);
        return dwcli::Json{{"code", code}};
    }
    const dw::ChildPtr child = dw::_popen(command);
    std::cout << child->pid() << std::endl;
    const int code = child->wait();
    // Follows wait, when the child has ended. `child` still holds the object, so its pid and flag
    // can be read below.
    dw::_forget(child);
    return dwcli::Json{{"pid", child->pid()}, {"code", code}, {"death_signal", child->has_death_signal()}};
}

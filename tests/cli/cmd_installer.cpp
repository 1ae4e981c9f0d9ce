#include <string>

#include "engine/stamp_engine.h"
#include "tests/cli/cli.h"

// Hands a downloaded installer over as the program does just before it quits: lock
// and re-hash, start, wait for the waiting line. The installer waits for this command
// to exit, so a script sees the whole road: the command prints its result and ends,
// then the installer goes on.
DW_COMMAND("start-update", "INSTALLER SHA256 VERSION [--wait SECONDS] [--pending-dir DIR] [--no-hold]") {
    const std::string& installer = dwcli::arg(args, 0, "INSTALLER");
    const std::string& sha = dwcli::arg(args, 1, "SHA256");
    const std::string& version = dwcli::arg(args, 2, "VERSION");
    dw::StartUpdateOptions o;
    dwcli::Json notes = dwcli::Json::array();
    o.note = [&](const std::string& text) { notes.push_back(text); };
    for (std::size_t i = 3; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--no-hold") {
            o.hold_lock = false;
        } else if (option == "--wait") {
            o.wait = std::stod(dwcli::arg(args, ++i, "seconds"));
        } else if (option == "--pending-dir") {
            o.pending_dir = dwcli::arg(args, ++i, "folder");
        } else {
            throw dwcli::UsageError{"unknown option " + option};
        }
    }
    const dw::HandOverResult r = dw::start_update(installer, sha, version, o);
    return dwcli::Json{{"ok", r.ok}, {"text", r.text}, {"notes", notes}};
}

// Ends a process and all its descendants, never this command itself.
DW_COMMAND("kill-tree", "PID") {
    return dwcli::Json{{"terminated", dw::_kill_tree(std::stoll(dwcli::arg(args, 0, "PID")))}};
}

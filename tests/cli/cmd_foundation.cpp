/*
 * Offers the settings' JSON round trip and the data folder as subcommands.
 */
#include "engine/stamp_engine.h"
#include "tests/cli/cli.h"

DW_COMMAND("settings-json", "TEXT") {
    return dwcli::raw(dw::StampSettings::from_json(dwcli::arg(args, 0, "TEXT")).to_json());
}

DW_COMMAND("data-dir", "") { return dwcli::Json{{"data_dir", dw::data_dir()}}; }

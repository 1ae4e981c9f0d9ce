#include "engine/part_files.h"
#include "engine/stamp_engine.h"
#include "tests/cli/cli.h"

DW_COMMAND("claim", "DIR NAME") {
    const std::string src = dwcli::arg(args, 0, "DIR") + "/" + dwcli::arg(args, 1, "NAME");
    const auto [final, part] = dw::_claim_part(src, dw::StampSettings{});
    return dwcli::Json{{"final", final}, {"part", part}};
}

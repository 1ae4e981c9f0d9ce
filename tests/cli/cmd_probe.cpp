#include "engine/stamp_engine.h"
#include "tests/cli/cli.h"
#include "tests/cli/record_json.h"

// FPS, when given, is the frame rate a user set for a raw stream: a number goes in as
// a number, anything else as text.
DW_COMMAND("probe", "FILE [FPS]") {
    const std::string& file = dwcli::arg(args, 0, "FILE");
    dw::FpsSetting fps;
    if (args.size() > 1) {
        if (const auto number = dw::parse_double(args[1]); number && args[1].find('/') == std::string::npos)
            fps = dw::FpsSetting(*number);
        else
            fps = dw::FpsSetting(args[1]);
    }
    return dwcli::media_info_json(dw::probe(file, fps));
}

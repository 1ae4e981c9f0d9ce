#include "engine/stamp/fonts_detail.h"
#include "engine/stamp_engine.h"
#include "tests/cli/cli.h"

// A value with "/" is a rate text; a number goes in as a number; any other text goes
// in as text (and so gives "").
DW_COMMAND("fps-text", "VALUE") {
    const std::string& value = dwcli::arg(args, 0, "VALUE");
    if (value.find('/') == std::string::npos) {
        if (const auto number = dw::parse_double(value)) return dwcli::Json{{"fps_text", dw::fps_text(*number)}};
    }
    return dwcli::Json{{"fps_text", dw::fps_text(std::string_view(value))}};
}

DW_COMMAND("fonts", "") {
    dwcli::Json families = dwcli::Json::object();
    for (const auto& entry : dw::FONT_FILES) {
        dwcli::Json styles = dwcli::Json::object();
        for (const auto style : dw::STYLES) {
            const std::string key(style);
            try {
                styles[key] = dw::font_file(entry.family, style);
            } catch (const dw::FileNotFound&) {
                styles[key] = nullptr;
            }
        }
        families[std::string(entry.family)] = std::move(styles);
    }
    return dwcli::Json{
        {"available", dw::available_fonts()}, {"families", std::move(families)}, {"dirs", dw::_font_dirs()}};
}

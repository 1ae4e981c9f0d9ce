// dw_engine_cli: engine operations as subcommands printing one JSON object.
// Each subcommand lives in its own cmd_*.cpp and registers itself with DW_COMMAND.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace dwcli {

using Json = nlohmann::ordered_json;
using Args = std::vector<std::string>;
using Handler = std::function<Json(const Args&)>;

// A wrong command line: printed with the usage, exit code 2.
struct UsageError {
    std::string message;
};

struct Registrar {
    Registrar(const char* name, const char* usage, Handler handler);
};

// A subcommand whose result already is a JSON text returns raw(text): printed as it is.
Json raw(std::string json_text);

// The argument at `i`, or a UsageError naming what is missing.
const std::string& arg(const Args& args, std::size_t i, const char* what);

}  // namespace dwcli

#define DW_CLI_CAT2(a, b) a##b
#define DW_CLI_CAT(a, b) DW_CLI_CAT2(a, b)
#define DW_COMMAND(name, usage)                                                                              \
    static dwcli::Json DW_CLI_CAT(dw_cmd_, __LINE__)(const dwcli::Args&);                                    \
    static const dwcli::Registrar DW_CLI_CAT(dw_reg_, __LINE__)(name, usage, DW_CLI_CAT(dw_cmd_, __LINE__)); \
    static dwcli::Json DW_CLI_CAT(dw_cmd_, __LINE__)([[maybe_unused]] const dwcli::Args& args)

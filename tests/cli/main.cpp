/*
 * Looks up the command named by the first argument, runs its handler on the rest and prints the
 * JSON it returns. Registrar objects fill the table before main looks into it. The exit code is 0
 * for a result, 2 for wrong usage and 3 for an exception from the engine or the library, which is
 * printed as JSON too.
 */
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>

#include "engine/stamp_engine.h"
#include "tests/cli/cli.h"

namespace dwcli {
namespace {
struct Entry {
    std::string usage;
    Handler handler;
};
// A local static is built on first use, so registrars in other files can run before this file's
// globals are set up.
std::map<std::string, Entry>& registry() {
    static std::map<std::string, Entry> r;
    return r;
}
void print_usage() {
    std::cerr << "usage: dw_engine_cli COMMAND [ARGS]\ncommands:\n";
    for (const auto& [name, e] : registry()) std::cerr << "  " << name << " " << e.usage << "\n";
}
constexpr const char* RAW_KEY = "\x01raw";
void print(const Json& j) {
    // Text wrapped by raw() is printed as it stands, without being parsed or formatted again.
    if (j.is_object() && j.size() == 1 && j.contains(RAW_KEY)) {
        std::cout << j[RAW_KEY].get<std::string>() << std::endl;
        return;
    }
    // Bytes that are not valid UTF-8, possible in file names, are replaced; by default dump would
    // throw.
    std::cout << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}
}  // namespace

Registrar::Registrar(const char* name, const char* usage, Handler handler) {
    // A name registered twice keeps the later handler.
    registry()[name] = Entry{usage, std::move(handler)};
}

Json raw(std::string json_text) { return Json{{RAW_KEY, std::move(json_text)}}; }

const std::string& arg(const Args& args, std::size_t i, const char* what) {
    if (i >= args.size()) throw UsageError{std::string("missing ") + what};
    return args[i];
}

}  // namespace dwcli

int main(int argc, char** argv) {
    using namespace dwcli;
    if (argc < 2) {
        print_usage();
        return 2;
    }
    const auto it = registry().find(argv[1]);
    if (it == registry().end()) {
        std::cerr << "unknown command: " << argv[1] << "\n";
        print_usage();
        return 2;
    }
    const Args args(argv + 2, argv + argc);
    try {
        print(it->second.handler(args));
        return 0;
    } catch (const UsageError& e) {
        std::cerr << e.message << "\nusage: dw_engine_cli " << it->first << " " << it->second.usage << "\n";
        return 2;
    } catch (const dw::Error& e) {
        print(Json{{"error", e.kind()}, {"message", e.what()}});
    } catch (const std::exception& e) {
        print(Json{{"error", "Exception"}, {"message", e.what()}});
    }
    return 3;
}

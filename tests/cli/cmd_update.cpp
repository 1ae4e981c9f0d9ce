/*
 * Parses a manifest file, verifies it against a public key, an update URL and a minimum version,
 * and returns the verified record as JSON. Key and URL fall back to the engine's own values when
 * not given.
 */
#include <string>

#include "engine/platform/file_access.h"
#include "engine/stamp_engine.h"
#include "tests/cli/cli.h"

// Reads a manifest file's bytes and passes them through the updater's gate.
DW_COMMAND("verify-manifest", "FILE [--pubkey HEX] [--url URL] [--min VERSION]") {
    const std::string& file = dwcli::arg(args, 0, "FILE");
    std::string pubkey(dw::UPDATE_PUBKEY_HEX), url, min;
    // Options come in pairs after FILE; a name without a value fails in arg.
    for (std::size_t i = 1; i < args.size(); i += 2) {
        const std::string& option = args[i];
        const std::string& value = dwcli::arg(args, i + 1, "option value");
        if (option == "--pubkey")
            pubkey = value;
        else if (option == "--url")
            url = value;
        else if (option == "--min")
            min = value;
        else
            throw dwcli::UsageError{"unknown option " + option};
    }
    const auto bytes = dw::read_all(file);
    if (!bytes) throw dw::FileNotFound("Cannot read " + file, file);
    const dw::VerifiedManifest m =
        dw::verify_manifest(dw::parse_manifest_bytes(*bytes), pubkey, url.empty() ? dw::update_url_in_use() : url, min);
    return dw::to_json(m);
}

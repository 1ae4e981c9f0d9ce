// Seams of the self-test command for its tests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/selftest/video_selftest.h"

namespace dw {

// The parts the command runs, in order.
struct SelftestParts {
    std::function<int(const SelftestLog&)> video;
    std::function<bool(const SelftestLog&)> photo;
    std::function<std::pair<bool, std::string>()> signature;
};
SelftestParts default_selftest_parts();

// The report path the arguments name ("" when they name none: the default is used).
std::string _log_argument(const std::vector<std::string>& argv);

// The command with its parts given.
int _run_selftest(const std::vector<std::string>& argv, const SelftestParts& parts);

// The verdict line that belongs to an exit status.
std::string_view _verdict_line(int status);

// Whether 32 bytes are the encoding of an Ed25519 public key that can sign: a
// canonical y below the field prime, a point on the curve, and not one of the points
// of small order (which any signature could be forged for). A wrong length is false.
bool _ed25519_point_valid(std::string_view raw);

// The verifier the signature check uses (verify_manifest, or a broken one in tests).
using ManifestVerifier = std::function<void(const nlohmann::json& manifest, const std::string& key_hex)>;
std::pair<bool, std::string> _update_signature_selftest(std::string_view embedded_key_hex,
                                                        const ManifestVerifier& verify);

}  // namespace dw

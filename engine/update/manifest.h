// The update manifest ("update.json") and its one gate, verify_manifest. Nothing of
// a manifest is trusted until it has passed every check; callers work only with the
// verified record it returns. Every function here is pure: no I/O, no log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/base/errors.h"

namespace dw {

// The maker's Ed25519 public key (the raw 32 bytes as 64 lower-case hexadecimal
// characters), a setting of the build (DW_UPDATE_PUBKEY_HEX). Only the public half
// lives in the program; manifests are signed outside it with the matching private key.
extern const std::string_view UPDATE_PUBKEY_HEX;
// The application field of the signed message.
inline constexpr std::string_view UPDATE_APP_ID = "dateweave";
// The largest installer accepted, in bytes (2^31); one byte more is refused.
inline constexpr std::int64_t UPDATE_MAX_SIZE = 2147483648LL;

// A manifest or a downloaded file failed a security check; nothing is installed.
// The text is one finished sentence that never repeats a value of the manifest.
class UpdateRejected : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "UpdateRejected"; }
};

// A manifest that passed every check. The digests are lower-cased; `released` and
// `sig2` are present only for a dated manifest.
struct VerifiedManifest {
    std::string version;
    std::string url;
    std::string sha256;
    std::int64_t size = 0;
    std::string sig;
    std::string notes;
    std::optional<std::string> released;
    std::optional<std::string> sig2;
};

// The record as a JSON object with its keys in the fixed order: version, url,
// sha256, size, sig, notes, then released and sig2 when dated.
nlohmann::ordered_json to_json(const VerifiedManifest& m);

// The bytes the maker signs with "sig":
// "DWUPD1|app|version|url|sha256 lower-cased|size|sha256(notes)".
std::string update_message(std::string_view app, std::string_view version, std::string_view url,
                           std::string_view sha256, std::int64_t size, std::string_view notes = {});
// The bytes signed by "sig2": the base message + "|released=" + the date.
std::string update_message_v2(std::string_view app, std::string_view version, std::string_view url,
                              std::string_view sha256, std::int64_t size, std::string_view notes,
                              std::string_view released);

// Whether `url` may be fetched as the installer of a manifest read from `ref`: http
// or https, a host and no user information, the same host (any case) and the same
// effective port as `ref`. A port that cannot be read or a malformed host throws
// ValueError instead of answering.
bool _same_host(std::string_view url, std::string_view ref);

// The fail-closed gate: the checks in their fixed order, the first failure throwing
// UpdateRejected with its sentence. `update_url` empty means the channel's address
// (update_url()); `min_version` is the high-water mark, "" (or no plain version)
// for none.
VerifiedManifest verify_manifest(const nlohmann::json& info, std::string_view pubkey_hex = UPDATE_PUBKEY_HEX,
                                 std::string_view update_url = {}, std::string_view min_version = {});

// The fetched bytes read as one JSON value: strict UTF-8, one leading byte-order mark
// dropped, exact integers, the last of repeated keys. Throws UpdateRejected "the
// update manifest is not valid JSON".
nlohmann::json parse_manifest_bytes(std::string_view raw);

}  // namespace dw

// Ed25519 (RFC 8032, pure: no pre-hash, no context) through OpenSSL 3.
#pragma once

#include <string>
#include <string_view>

namespace dw {

struct SignatureCheck {
    enum Outcome { valid, invalid, error } outcome = error;
    // For `error`: the kind of failure ("ValueError" for an unusable key,
    // "OpenSSLError" for a failure of the library).
    std::string error_kind;
};

// Verifies `signature` (64 bytes) over `message` with the raw 32-byte public key
// given as 64 hexadecimal digits. Valid only when OpenSSL's verify returns exactly 1.
SignatureCheck ed25519_verify(std::string_view pubkey_hex, std::string_view signature, std::string_view message);

// Hexadecimal digits (either case) to bytes; none when the text is not an even
// number of hexadecimal digits.
bool hex_to_bytes(std::string_view hex, std::string& out);

}  // namespace dw

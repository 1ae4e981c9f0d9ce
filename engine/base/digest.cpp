/*
 * Hashes a byte string in one OpenSSL call and spells the digest as hexadecimal text.
 */
#include "engine/base/digest.h"

#include <openssl/evp.h>

namespace dw {

std::string hex_text(const unsigned char* bytes, std::size_t size) {
    static const char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        // The high half goes first and zeros are kept, so byte 0x0A gives "0a".
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 0xF];
    }
    return text;
}

namespace {
std::string digest_hex(const EVP_MD* md, std::string_view bytes) {
    // Sized for the largest digest; len receives the real length, 20 bytes for SHA-1.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr);
    return hex_text(out, len);
}
}  // namespace

std::string sha1_hex(std::string_view bytes) { return digest_hex(EVP_sha1(), bytes); }
std::string sha256_hex(std::string_view bytes) { return digest_hex(EVP_sha256(), bytes); }

}  // namespace dw

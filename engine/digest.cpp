/*
 * Hashes a byte string in one OpenSSL call and spells the digest in hexadecimal; the public
 * functions differ only in the algorithm they pass.
 */
#include "engine/digest.h"

#include <openssl/evp.h>

namespace dw {

namespace {
std::string digest_hex(const EVP_MD* md, std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < len; ++i) {
        // The high half comes first: byte 0x3f gives "3f".
        text += hex[out[i] >> 4];
        text += hex[out[i] & 0xF];
    }
    return text;
}
}  // namespace

std::string sha1_hex(std::string_view bytes) { return digest_hex(EVP_sha1(), bytes); }
std::string sha256_hex(std::string_view bytes) { return digest_hex(EVP_sha256(), bytes); }

}  // namespace dw

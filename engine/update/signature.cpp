#include "engine/update/signature.h"

#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>

namespace dw {

namespace {
constexpr std::size_t KEY_BYTES = 32;
constexpr std::size_t SIG_BYTES = 64;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// A failed check leaves its reasons in this thread's OpenSSL error queue; they are
// dropped so that they cannot be taken for a later call's.
SignatureCheck failed(const char* kind) {
    ERR_clear_error();
    return {SignatureCheck::error, kind};
}
}  // namespace

bool hex_to_bytes(std::string_view hex, std::string& out) {
    out.clear();
    if (hex.size() % 2 != 0) return false;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<char>(hi << 4 | lo));
    }
    return true;
}

SignatureCheck ed25519_verify(std::string_view pubkey_hex, std::string_view signature, std::string_view message) {
    std::string key;
    if (!hex_to_bytes(pubkey_hex, key) || key.size() != KEY_BYTES) return failed("ValueError");
    if (signature.size() != SIG_BYTES) return failed("ValueError");
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()));
    if (!pkey) return failed("ValueError");
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx) return failed("OpenSSLError");
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return failed("OpenSSLError");
    const int rc =
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(message.data()), message.size());
    // 1 is a valid signature, 0 a wrong one; anything else is a failure of the check
    // itself and never counts as valid.
    if (rc == 1) return {SignatureCheck::valid, {}};
    if (rc == 0) {
        ERR_clear_error();
        return {SignatureCheck::invalid, {}};
    }
    return failed("OpenSSLError");
}

}  // namespace dw

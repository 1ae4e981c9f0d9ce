// A throw-away Ed25519 key made at run time, and manifests signed with it. The signer
// builds the signed bytes from its own template, not from the program's code, so a
// fault in the message layout cannot hide behind the same fault in the tests.
#pragma once

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <nlohmann/json.hpp>

namespace dwtest {

inline std::string to_hex(const unsigned char* p, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

inline std::string sha256_of(const std::string& bytes) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    return to_hex(d, sizeof d);
}

class TestKey {
public:
    TestKey() {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                        EVP_PKEY_CTX_free);
        EVP_PKEY* key = nullptr;
        if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1) EVP_PKEY_keygen(ctx.get(), &key);
        key_.reset(key);
    }
    bool ok() const { return key_ != nullptr; }

    std::string public_hex() const {
        unsigned char raw[32];
        std::size_t n = sizeof raw;
        if (EVP_PKEY_get_raw_public_key(key_.get(), raw, &n) != 1) return {};
        return to_hex(raw, n);
    }

    std::string sign_hex(const std::string& message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        unsigned char sig[64];
        std::size_t n = sizeof sig;
        if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1) return {};
        if (EVP_DigestSign(ctx.get(), sig, &n, reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) != 1)
            return {};
        return to_hex(sig, n);
    }

private:
    struct Free {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };
    std::unique_ptr<EVP_PKEY, Free> key_;
};

// What the maker signs, written out from the published layout.
inline std::string signed_bytes(const std::string& version, const std::string& url, const std::string& sha_lower,
                                long long size, const std::string& notes) {
    return "DWUPD1|dateweave|" + version + "|" + url + "|" + sha_lower + "|" + std::to_string(size) + "|" +
           sha256_of(notes);
}

struct ManifestFields {
    std::string version = "1.3.0";
    std::string url = "http://127.0.0.1/dateweave/DateWeave-1.3.0-setup.exe";
    std::string sha256 = std::string(64, 'a');
    long long size = 1234;
    std::string notes = "Faster previews.";
    bool with_notes = true;
    std::string released;  // "" for none
};

// A manifest signed with `key` over `f` (the digest signed in lower case, as the
// maker's tool does).
inline nlohmann::json signed_manifest(const TestKey& key, const ManifestFields& f) {
    std::string lower = f.sha256;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string base = signed_bytes(f.version, f.url, lower, f.size, f.with_notes ? f.notes : "");
    nlohmann::json j = {{"version", f.version}, {"url", f.url}, {"sha256", f.sha256}, {"size", f.size}};
    if (f.with_notes) j["notes"] = f.notes;
    j["sig"] = key.sign_hex(base);
    if (!f.released.empty()) {
        j["released"] = f.released;
        j["sig2"] = key.sign_hex(base + "|released=" + f.released);
    }
    return j;
}

}  // namespace dwtest

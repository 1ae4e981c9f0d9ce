/*
 * Runs the video, photo and signature checks in that order and folds their outcomes into one exit
 * status. Each line goes through Report, which prints it at once and keeps it for the log file
 * written at the end. The signature check first proves the built-in key usable with its own curve
 * arithmetic, then signs a sample manifest with a fresh key and expects the verifier to accept it
 * and to refuse altered copies. The status is 0 for passed, 2 for incomplete and 1 for failed; a
 * later failure overrides an earlier 0 or 2. The checks arrive as functions in SelftestParts, so
 * _run_selftest works with whatever set it is given.
 */
#include "engine/selftest/selftest_command.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <tuple>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "engine/base/constants.h"
#include "engine/base/errors.h"
#include "engine/base/numtext.h"
#include "engine/platform/file_access.h"
#include "engine/platform/folders.h"
#include "engine/selftest/photo_selftest.h"
#include "engine/selftest/readback.h"
#include "engine/selftest/selftest_command_detail.h"
#include "engine/time/localtime.h"
#include "engine/update/channel.h"
#include "engine/update/manifest.h"
#include "engine/update/signature.h"

namespace dw {

namespace {

// ---- Ed25519 point arithmetic (affine, twisted Edwards a = -1) over BIGNUM --------------

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Arithmetic modulo the Ed25519 prime. Each operation returns a new number owned by the caller,
// and mul, add and sub give results in 0 .. p - 1. The const methods share ctx_ as scratch space,
// so one Field must not be used from two threads at once.
class Field {
public:
    Field() : ctx_(BN_CTX_new()), p_(BN_new()), d_(BN_new()) {
        if (!ctx_ || !p_ || !d_) throw RuntimeError("OpenSSL could not allocate numbers");
        // p = 2^255 - 19; d = -121665 / 121666 mod p.
        BN_one(p_.get());
        BN_lshift(p_.get(), p_.get(), 255);
        BN_sub_word(p_.get(), 19);
        Bn num = make(121665), den = make(121666);
        // p - 121665 stands for -121665, which keeps the numerator non-negative before it is
        // multiplied by the inverse of 121666.
        BN_sub(num.get(), p_.get(), num.get());
        Bn inv(BN_mod_inverse(nullptr, den.get(), p_.get(), ctx_.get()));
        if (!inv) throw RuntimeError("OpenSSL could not invert a number");
        BN_mod_mul(d_.get(), num.get(), inv.get(), p_.get(), ctx_.get());
    }
    Bn make(unsigned long v) const {
        Bn b(BN_new());
        if (!b) throw RuntimeError("OpenSSL could not allocate a number");
        BN_set_word(b.get(), v);
        return b;
    }
    Bn mul(const BIGNUM* a, const BIGNUM* b) const {
        Bn r = make(0);
        BN_mod_mul(r.get(), a, b, p_.get(), ctx_.get());
        return r;
    }
    Bn add(const BIGNUM* a, const BIGNUM* b) const {
        Bn r = make(0);
        BN_mod_add(r.get(), a, b, p_.get(), ctx_.get());
        return r;
    }
    Bn sub(const BIGNUM* a, const BIGNUM* b) const {
        Bn r = make(0);
        BN_mod_sub(r.get(), a, b, p_.get(), ctx_.get());
        return r;
    }
    // None when `b` has no inverse.
    Bn div(const BIGNUM* a, const BIGNUM* b) const {
        Bn inv(BN_mod_inverse(nullptr, b, p_.get(), ctx_.get()));
        if (!inv) {
            // The failure is an expected answer here, so its entry is taken off OpenSSL's error
            // queue, where a later call could mistake it for its own.
            ERR_clear_error();
            return nullptr;
        }
        return mul(a, inv.get());
    }
    // None when `a` is not a square.
    Bn sqrt(const BIGNUM* a) const {
        Bn r(BN_mod_sqrt(nullptr, a, p_.get(), ctx_.get()));
        if (!r) {
            ERR_clear_error();
            return nullptr;
        }
        // The root is squared again as proof. The comparison needs `a` already reduced to 0 .. p -
        // 1, as the results of div are. Which of the two roots comes back is left open, so the
        // caller picks by parity.
        if (BN_cmp(mul(r.get(), r.get()).get(), a) != 0) return nullptr;
        return r;
    }
    const BIGNUM* p() const { return p_.get(); }
    const BIGNUM* d() const { return d_.get(); }

private:
    std::unique_ptr<BN_CTX, BnCtxFree> ctx_;
    Bn p_, d_;
};

// ---- the report ---------------------------------------------------------------------

bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

// Whether a line is the verdict that belongs to `status`.
bool agrees(std::string_view line, int status) {
    // A failure line may carry more text after the verdict, such as " with error: ..." from the
    // video part, so only its start is compared. The other verdicts must match in full.
    if (status == 1) return starts_with(line, SELFTEST_FAILED);
    return line == _verdict_line(status);
}

// Local wall time cut to whole seconds, with two-digit padding, as in "2026-03-07 09:05:02".
std::string now_text() {
    const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    const WallTime w = AwareTime::from_instant(now, local_zone()).wall;
    const auto two = [](int v) { return std::string(v < 10 ? "0" : "") + int_text(v); };
    return int_text(w.year()) + "-" + two(w.month()) + "-" + two(w.day()) + " " + two(w.hour()) + ":" +
           two(w.minute()) + ":" + two(w.second());
}

// The lines of one run: kept for the report, each shown on standard output at once.
class Report {
public:
    void log(const std::string& line) {
        lines_.push_back(line);
        // A closed or full console loses the line there; the report keeps it.
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        // A failed write leaves the stream's error flag set; clearing it gives the next line a
        // fresh attempt.
        std::clearerr(stdout);
    }
    const std::vector<std::string>& lines() const { return lines_; }
    std::string text() const {
        std::string out;
        for (const auto& line : lines_) out += line + "\n";
        return out;
    }

private:
    std::vector<std::string> lines_;
};

std::string hex_of(const unsigned char* p, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        // High half first, so the byte 0x0F becomes "0f" and the output has exactly two lower-case
        // digits per byte.
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The key pair is made anew on each call and lives only in memory, so no private key has to be
// stored for the test.
Pkey throwaway_key() {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) {
        ERR_clear_error();
        throw RuntimeError("OpenSSL could not generate an Ed25519 key");
    }
    return key;
}

std::string public_hex(EVP_PKEY* key) {
    unsigned char raw[32];
    std::size_t n = sizeof raw;
    // n goes in as the buffer size and comes back as the length written; anything but 32 bytes is
    // an error.
    if (EVP_PKEY_get_raw_public_key(key, raw, &n) != 1 || n != sizeof raw) {
        ERR_clear_error();
        throw RuntimeError("OpenSSL could not give the public key");
    }
    return hex_of(raw, n);
}

std::string sign_hex(EVP_PKEY* key, const std::string& message) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char sig[64];
    std::size_t n = sizeof sig;
    // Ed25519 hashes internally, so the digest argument stays null and the message is signed in a
    // single call. The signature is 64 bytes, or 128 hex digits.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), sig, &n, reinterpret_cast<const unsigned char*>(message.data()), message.size()) !=
            1) {
        ERR_clear_error();
        throw RuntimeError("OpenSSL could not sign the sample manifest");
    }
    return hex_of(sig, n);
}

// Whether `verify` refuses the manifest with UpdateRejected; any other error passes.
bool refused(const ManifestVerifier& verify, const nlohmann::json& manifest, const std::string& key) {
    try {
        verify(manifest, key);
    } catch (const UpdateRejected&) {
        return true;
    }
    // The verifier reports acceptance by returning normally, so reaching this point means the
    // manifest was accepted.
    return false;
}

}  // namespace

// Decodes the 32 bytes to a curve point and refuses those that are no point, are encoded in a
// non-standard way, or have an order of 1, 2, 4 or 8. For y = 1 the root is x = 0, the doublings
// stay at (0, 1), and the result is false.
bool _ed25519_point_valid(std::string_view raw) {
    if (raw.size() != 32) return false;
    const Field f;
    unsigned char bytes[32];
    for (std::size_t i = 0; i < 32; ++i) bytes[i] = static_cast<unsigned char>(raw[i]);
    // The encoding is y in little-endian order with the parity of x in the top bit of the last
    // byte. That bit must be taken out before the bytes are read as a number.
    const bool sign = bytes[31] >> 7;
    bytes[31] &= 0x7F;
    Bn y(BN_lebin2bn(bytes, 32, nullptr));
    // A y of p or more would be a second spelling of a smaller value, so it is refused.
    if (!y || BN_cmp(y.get(), f.p()) >= 0) return false;

    // x^2 = (y^2 - 1) / (d y^2 + 1) must have a root.
    const Bn one = f.make(1);
    const Bn y2 = f.mul(y.get(), y.get());
    const Bn u = f.sub(y2.get(), one.get());
    const Bn v = f.add(f.mul(f.d(), y2.get()).get(), one.get());
    const Bn w = f.div(u.get(), v.get());
    if (!w) return false;
    Bn x = f.sqrt(w.get());
    if (!x) return false;
    // Zero is its own negative and even, so a set sign bit has no matching x.
    if (BN_is_zero(x.get()) && sign) return false;
    // The roots are x and p - x. As p is odd, exactly one of them is odd, and the one matching the
    // sign bit is kept.
    if (static_cast<bool>(BN_is_odd(x.get())) != sign) x = f.sub(f.make(0).get(), x.get());

    // Three doublings reach the neutral point (0, 1) exactly for the points of order
    // 1, 2, 4 or 8. For a = -1: x' = 2xy / (y^2 - x^2), y' = (y^2 + x^2) / (2 + x^2 - y^2);
    // the denominators never vanish on the curve.
    const Bn two = f.make(2);
    for (int k = 0; k < 3; ++k) {
        // Both new coordinates are computed from the old x and y, which are replaced only after nx
        // and ny exist.
        const Bn xx = f.mul(x.get(), x.get());
        const Bn yy = f.mul(y.get(), y.get());
        const Bn nx = f.div(f.mul(two.get(), f.mul(x.get(), y.get()).get()).get(), f.sub(yy.get(), xx.get()).get());
        const Bn ny = f.div(f.add(yy.get(), xx.get()).get(), f.sub(f.add(two.get(), xx.get()).get(), yy.get()).get());
        if (!nx || !ny) return false;
        // Multiplying by one makes a fresh copy, since the const nx and ny cannot be moved from.
        x = f.mul(nx.get(), one.get());
        y = f.mul(ny.get(), one.get());
    }
    return !(BN_is_zero(x.get()) && BN_is_one(y.get()));
}

// Returns the outcome and its explanation as a pair; exceptions become a failed result. A verifier
// that refuses everything fails at the first verify call, and one that accepts everything fails at
// the first altered copy.
std::pair<bool, std::string> _update_signature_selftest(std::string_view embedded_key_hex,
                                                        const ManifestVerifier& verify) {
    try {
        std::string embedded;
        // The point check comes before the OpenSSL load because loading a raw public key checks
        // little more than its length.
        if (!hex_to_bytes(embedded_key_hex, embedded) || !_ed25519_point_valid(embedded))
            throw ValueError("the update key built into this program is not a valid Ed25519 public key");
        Pkey loaded(EVP_PKEY_new_raw_public_key(
            EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(embedded.data()), embedded.size()));
        if (!loaded) {
            ERR_clear_error();
            throw ValueError("the update key built into this program cannot be loaded");
        }

        const Pkey key = throwaway_key();
        const std::string test_key = public_hex(key.get());
        const std::string base(UPDATE_URL_DEFAULT);
        // Keeps the default address up to its last slash and puts a sample file name behind it.
        const std::string url = base.substr(0, base.rfind('/')) + "/Date_Weave_Setup_9.9.exe";
        std::string sha256;
        // Thirty-two times "ab" gives the 64 hex digits of a SHA-256 value; no file with that hash
        // is needed.
        for (int i = 0; i < 32; ++i) sha256 += "ab";
        nlohmann::ordered_json sample;
        sample["version"] = "9.9";
        sample["url"] = url;
        sample["sha256"] = sha256;
        sample["size"] = 1234;
        sample["notes"] = "selftest";
        // The signed values must equal the members set above. If one is changed here alone, the
        // untouched sample no longer verifies.
        sample["sig"] = sign_hex(key.get(), update_message(UPDATE_APP_ID, "9.9", url, sha256, 1234, "selftest"));
        // Writing the sample out and parsing it again gives the verifier a manifest that has
        // passed through JSON text, as a downloaded one would.
        const nlohmann::json manifest = nlohmann::json::parse(sample.dump());

        verify(manifest, test_key);  // a refusal here is an unexpected error
        for (const auto& [member, value, what] :
             {std::tuple<const char*, const char*, const char*>{"version", "9.10", "tampered version"},
              {"notes", "evil", "tampered notes"}}) {
            // Each copy starts from the good manifest and keeps its signature, so exactly one
            // member differs from what was signed.
            nlohmann::json tampered = manifest;
            tampered[member] = value;
            if (!refused(verify, tampered, test_key))
                return {false, std::string("a manifest with ") + what + " was ACCEPTED"};
        }
        // The sample is intact but was signed by the throwaway key, so under the built-in key it
        // must be refused.
        if (!refused(verify, manifest, std::string(embedded_key_hex)))
            return {false, "a manifest signed by another key was ACCEPTED"};
        return {true, std::string("cryptography ") + OpenSSL_version(OPENSSL_VERSION) +
                          ": good signature accepted; tampered version/notes and foreign key refused"};
    } catch (const std::exception& e) {
        return {false, error_description(e)};
    } catch (...) {
        return {false, "Error('an unknown error')"};
    }
}

std::pair<bool, std::string> update_signature_selftest() {
    return _update_signature_selftest(UPDATE_PUBKEY_HEX, [](const nlohmann::json& m, const std::string& key) {
        verify_manifest(m, key, UPDATE_URL_DEFAULT);
    });
}

// A status other than 0 or 2 reads as failed, so an unexpected number from a part cannot produce a
// passing verdict.
std::string_view _verdict_line(int status) {
    if (status == 0) return SELFTEST_PASSED;
    if (status == 2) return SELFTEST_INCOMPLETE;
    return SELFTEST_FAILED;
}

// The first "--log" after the program name counts: {"prog", "--log", "a.txt"} gives "a.txt".
// Without the option, or with nothing behind it, the result is empty and the caller falls back to
// its default path.
std::string _log_argument(const std::vector<std::string>& argv) {
    for (std::size_t i = 1; i < argv.size(); ++i)
        if (argv[i] == "--log") return i + 1 < argv.size() ? argv[i + 1] : std::string();
    return {};
}

SelftestParts default_selftest_parts() {
    // The order has to follow the members of SelftestParts: video, photo, signature.
    return {stamp_verify::selftest, photo_engine::selftest, update_signature_selftest};
}

int _run_selftest(const std::vector<std::string>& argv, const SelftestParts& parts) {
    Report report;
    // The callback refers to the local report, so a part must not keep it beyond this run.
    const SelftestLog log = [&report](const std::string& line) { report.log(line); };

    log(std::string(APP_NAME) + " " + std::string(APP_VERSION) + " self-test  (" + now_text() + ")");
    // No OpenH264 lines: this build's FFmpeg has libx264 and never needs the codec.
    log("app folder: " + app_dir() + "  frozen=" + (frozen() ? "True" : "False"));
    const auto tess = tesseract_path();
    log("tesseract: " + (tess ? *tess : std::string("not installed (pixel-change fallback)")));

    // Starts as failed, so a video part that throws leaves 1 behind. The photo and signature parts
    // still run after that, which gives one report on all three.
    int status = 1;
    try {
        status = parts.video(log);
    } catch (const std::exception& e) {
        log(std::string(SELFTEST_FAILED) + " with error: " + error_description(e));
    }

    bool photos = false;
    try {
        photos = parts.photo(log);
    } catch (const std::exception& e) {
        // The samples could not be prepared; the report is still written.
        log("FAIL: photo self-test: " + error_description(e));
    }
    if (!photos) {
        // A photo failure turns both passed and incomplete into 1.
        log("SELFTEST FAILED (photos)");
        status = 1;
    }

    // This call stands outside a try block, so a signature part has to report trouble through its
    // pair; an exception would leave before the report is written.
    const auto [signed_ok, text] = parts.signature();
    log(std::string(signed_ok ? "PASS" : "FAIL") + ": signed-update check works in this build (" + text + ")");
    if (!signed_ok) {
        log(SELFTEST_FAILED);
        status = 1;
    }

    // The report ends with the run's verdict, also when the last part to speak was not
    // the one that decided it (a sample clip that could not be made, a passing
    // signature check after a failed video part).
    if (!agrees(report.lines().back(), status)) log(std::string(_verdict_line(status)));

    // Writing comes last so that the file includes the closing verdict.
    try {
        std::string path = _log_argument(argv);
        if (path.empty()) path = data_dir() + "/selftest.log";
        write_file(path, report.text());
    } catch (const std::exception&) {
        // A report that cannot be written makes the run count as failed, even when the three parts
        // passed.
        return 1;  // every line is on the console already
    }
    return status;
}

int run_selftest(const std::vector<std::string>& argv) { return _run_selftest(argv, default_selftest_parts()); }

}  // namespace dw

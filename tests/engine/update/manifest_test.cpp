/*
 * Checks how an update manifest is parsed, verified and turned into a record. The fixture signs
 * manifests with a test key, and the tests then change single fields and compare the refusal text,
 * which shows both which check fired and in what order the checks run. That order is form of the
 * fields, signature, then download address and high-water mark. Further tests take the building
 * blocks alone: the signature wrapper, the layout of the signed message, the strict JSON reader
 * and the host comparison.
 */
#include "engine/update/manifest.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/update/signature.h"
#include "tests/engine/update/test_signer.h"

namespace {

using dwtest::ManifestFields;
using nlohmann::json;

// Download links are compared with this address. It names no port, so as an http address it stands
// for port 80.
const std::string REF = "http://127.0.0.1/dateweave/update.json";

struct Signed : ::testing::Test {
    dwtest::TestKey key;
    // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs with an unusable
    // key.
    void SetUp() override { ASSERT_TRUE(key.ok()); }
    json make(const ManifestFields& f = {}) { return dwtest::signed_manifest(key, f); }
    // The refusal text, or "" when the manifest passes.
    std::string refusal(const json& m, const std::string& min = "") {
        // Only UpdateRejected becomes text. Another exception, such as the ValueError for an
        // unreadable port, leaves this method and fails the test. An empty min means that no
        // high-water mark is given.
        try {
            dw::verify_manifest(m, key.public_hex(), REF, min);
            return "";
        } catch (const dw::UpdateRejected& e) {
            return e.what();
        }
    }
};

// Digits have no case and stay as they are, so applying this twice gives the first text back.
std::string flip_case(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
    return s;
}

TEST_F(Signed, EachCheckRefusesWithItsOwnSentence) {
    const std::string sig_text = "BAD SIGNATURE - this update was not published by Quillbridge";
    struct Case {
        const char* name;
        std::function<json()> manifest;
        std::string expected;
    };
    // Changes a field after signing, so the signature no longer fits either. That the field's own
    // sentence still comes back shows that the form is checked before the signature. The value is
    // captured by copy because the inner function runs after this one has returned.
    auto with = [this](const char* key_name, json value) {
        return [this, key_name, value] {
            json m = make();
            m[key_name] = value;
            return m;
        };
    };
    auto without = [this](const char* key_name) {
        return [this, key_name] {
            json m = make();
            m.erase(key_name);
            return m;
        };
    };
    // The table relies on types as well as values: 1234.0 equals the signed 1234 but is a float
    // and is refused, and so is true. An all-zero sig of 128 digits has the right form, so it gets
    // as far as the signature check, while 127 digits count as not signed.
    const std::vector<Case> cases = {
        {"array", [] { return json::array(); }, "the update manifest is not a JSON object"},
        {"string", [] { return json("x"); }, "the update manifest is not a JSON object"},
        {"no version", without("version"), "the version field is missing or not a plain version number"},
        {"null version", with("version", nullptr), "the version field is missing or not a plain version number"},
        {"five groups", with("version", "1.2.3.4.5"), "the version field is missing or not a plain version number"},
        {"leading v", with("version", "v1.2"), "the version field is missing or not a plain version number"},
        {"blank first", with("version", " 1.2"), "the version field is missing or not a plain version number"},
        {"suffix", with("version", "1.2-beta"), "the version field is missing or not a plain version number"},
        {"seven digits", with("version", "1234567.1"), "the version field is missing or not a plain version number"},
        {"number", with("version", 1.2), "the version field is missing or not a plain version number"},
        {"no url", without("url"), "missing download url"},
        {"empty url", with("url", ""), "missing download url"},
        {"url number", with("url", 5), "missing download url"},
        {"sha 63", with("sha256", std::string(63, 'a')), "missing or malformed sha256"},
        {"sha 65", with("sha256", std::string(65, 'a')), "missing or malformed sha256"},
        {"sha not hex", with("sha256", std::string(63, 'a') + "g"), "missing or malformed sha256"},
        {"size float", with("size", json::parse("1234.0")), "missing or invalid size"},
        {"size exponent", with("size", json::parse("1e3")), "missing or invalid size"},
        {"size bool", with("size", true), "missing or invalid size"},
        {"size text", with("size", "1234"), "missing or invalid size"},
        {"size zero", with("size", 0), "missing or invalid size"},
        {"size negative", with("size", -5), "missing or invalid size"},
        {"size 2^31+1", with("size", 2147483649LL), "missing or invalid size"},
        {"size huge", with("size", json::parse("1000000000000000000000000000000")), "missing or invalid size"},
        {"null notes", with("notes", nullptr), "the notes field is not text"},
        {"notes number", with("notes", 3), "the notes field is not text"},
        {"no sig", without("sig"), "the manifest is not signed"},
        {"sig 127", with("sig", std::string(127, '0')), "the manifest is not signed"},
        {"sig zero", with("sig", std::string(128, '0')), sig_text},
        // Structural checks run first, in their order: the first failing one speaks.
        {"sha and size both bad",
         [this] {
             // Both fields are malformed and only the sha256 sentence is expected, which pins that
             // check before the one for size.
             json m = make();
             m["sha256"] = "x";
             m["size"] = 0;
             return m;
         },
         "missing or malformed sha256"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.manifest()), c.expected) << c.name;
}

TEST_F(Signed, TamperingAnySignedFieldBreaksTheSignature) {
    const std::string sig_text = "BAD SIGNATURE - this update was not published by Quillbridge";
    // Each new value is well formed by itself, and the other link stays on the same host. Nothing
    // but the signature can object to them.
    const std::vector<std::pair<const char*, json>> changes = {
        {"version", "1.3.1"},
        {"url", "http://127.0.0.1/dateweave/other.exe"},
        {"sha256", std::string(63, 'a') + "b"},
        {"size", 1235},
        {"notes", "Faster previews!"},
    };
    for (const auto& [field, value] : changes) {
        json m = make();
        m[field] = value;
        EXPECT_EQ(refusal(m), sig_text) << field;
    }
    json m = make();
    // Missing notes are allowed, but they are signed as the digest of no bytes. That differs from
    // the digest of the text signed here, so notes cannot be dropped unnoticed.
    m.erase("notes");
    EXPECT_EQ(refusal(m), sig_text) << "notes dropped";

    // The signature comes before the address and the high-water mark: a forged
    // manifest never reaches their texts.
    json forged = make({.url = "http://evil.example/x.exe"});
    // This manifest now fails three ways: the signature is broken, the link is on another host,
    // and 0.1 is below the mark 1.2. Only the first may be reported.
    forged["version"] = "0.1";
    EXPECT_EQ(refusal(forged, "1.2"), sig_text);
}

TEST_F(Signed, CaseOfDigitsIsNotSignedAndTheRecordIsLowerCased) {
    ManifestFields f;
    // The signed message holds the sha256 in lower case, so upper-case digits in the manifest
    // verify all the same.
    f.sha256 = "ABCDEF" + std::string(58, 'a');
    json m = make(f);
    m["sig"] = flip_case(m["sig"].get<std::string>());
    EXPECT_EQ(refusal(m), "");
    const dw::VerifiedManifest v = dw::verify_manifest(m, key.public_hex(), REF);
    EXPECT_EQ(v.sha256, "abcdef" + std::string(58, 'a'));
    // The manifest's sig was flipped above, so flipping it again gives the signer's own digits.
    // The record must hold those and not the spelling it was sent.
    EXPECT_EQ(v.sig, flip_case(m["sig"].get<std::string>()));
    // Compares the whole text, so it fixes the order of the keys as well as their values.
    EXPECT_EQ(dw::to_json(v).dump(),
              R"({"version":"1.3.0","url":"http://127.0.0.1/dateweave/DateWeave-1.3.0-setup.exe","sha256":")" +
                  v.sha256 + R"(","size":1234,"sig":")" + v.sig + R"(","notes":"Faster previews."})");
}

TEST_F(Signed, AcceptedEdgeValues) {
    // With the refusals above this gives the limits: one to four groups of one to six digits each.
    // 999999 passes where 1234567 does not, and leading zeros are accepted.
    for (const char* version : {"1.2.3.4", "007.1", "0", "999999.0.0.1"})
        EXPECT_EQ(refusal(make({.version = version})), "") << version;
    // 2147483648 is 2^31, the largest size accepted; the table above refuses the next number. It
    // does not fit a signed 32-bit integer, hence the LL.
    EXPECT_EQ(refusal(make({.size = 2147483648LL})), "");
    EXPECT_EQ(refusal(make({.size = 1})), "");

    // Absent notes are signed as the digest of no bytes and come back empty.
    const json m = make({.with_notes = false});
    const dw::VerifiedManifest v = dw::verify_manifest(m, key.public_hex(), REF);
    EXPECT_EQ(v.notes, "");
    // The count stays at six, as for a manifest with notes: the notes key is written even when the
    // text is empty.
    EXPECT_EQ(dw::to_json(v).size(), 6u);

    // Unknown keys are ignored and not carried on.
    json extra = make();
    extra["evil"] = "x";
    EXPECT_EQ(dw::to_json(dw::verify_manifest(extra, key.public_hex(), REF)).size(), 6u);
}

TEST_F(Signed, ReleaseDate) {
    const std::string sig_text = "BAD SIGNATURE - this update was not published by Quillbridge";
    // A null date counts as none: six keys, a malformed sig2 is not looked at.
    json undated = make();
    undated["released"] = nullptr;
    undated["sig2"] = "nonsense";
    EXPECT_EQ(dw::to_json(dw::verify_manifest(undated, key.public_hex(), REF)).size(), 6u);

    // 2024 is a leap year, so 29 February is a real date and must pass the calendar check.
    const json dated = make({.released = "2024-02-29"});
    const auto v = dw::to_json(dw::verify_manifest(dated, key.public_hex(), REF));
    // The six usual keys plus released and sig2.
    ASSERT_EQ(v.size(), 8u);
    EXPECT_EQ(v["released"], "2024-02-29");
    // Looks at the last key in insertion order. A JSON object that sorts its keys would end with
    // "version" here, so the record has to use the ordered kind.
    EXPECT_EQ(std::prev(v.end()).key(), "sig2");

    struct Case {
        const char* name;
        std::function<json()> manifest;
        std::string expected;
    };
    // The calendar rows need the full leap rule: 1900 divides by 100 but not by 400, so it has no
    // 29 February. "2025-2-3" is refused for its form before the calendar is asked.
    const std::vector<Case> cases = {
        {"30 February", [&] { return make({.released = "2025-02-30"}); }, "the release date is not a real date"},
        {"29 Feb 1900", [&] { return make({.released = "1900-02-29"}); }, "the release date is not a real date"},
        {"month 13", [&] { return make({.released = "2025-13-01"}); }, "the release date is not a real date"},
        {"year 0", [&] { return make({.released = "0000-01-01"}); }, "the release date is not a real date"},
        {"single digits", [&] { return make({.released = "2025-2-3"}); }, "the release date is not YYYY-MM-DD"},
        {"date number",
         [&] {
             json m = make();
             m["released"] = 20250203;
             return m;
         },
         "the release date is not YYYY-MM-DD"},
        {"no sig2",
         [&] {
             json m = make({.released = "2025-02-03"});
             m.erase("sig2");
             return m;
         },
         "the release date is not signed"},
        {"bad sig, good sig2",
         [&] {
             json m = make({.released = "2025-02-03"});
             // A good sig2 does not make up for a bad sig, and the sentence for the main signature
             // is the one reported.
             m["sig"] = std::string(128, '1');
             return m;
         },
         sig_text},
        {"date not signed",
         [&] {
             json m = make();
             m["released"] = "2025-02-03";
             // Puts a date on an undated manifest and reuses its valid sig as sig2. This fails
             // because the message behind sig2 ends with "|released=" and the date, which sig
             // never covered.
             m["sig2"] = m["sig"];
             return m;
         },
         "BAD SIGNATURE on the release date"},
        {"date changed",
         [&] {
             json m = make({.released = "2025-02-03"});
             // sig leaves the date out and stays valid, so it is sig2 alone that notices the
             // change from the 3rd to the 4th.
             m["released"] = "2025-02-04";
             return m;
         },
         "BAD SIGNATURE on the release date"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.manifest()), c.expected) << c.name;
}

TEST_F(Signed, DownloadLinkMustBeOnTheUpdateServer) {
    const std::string off = "the download link is not on the update server";
    // Ports are compared after filling in the scheme's default: 8080 against 80 is refused, while
    // an explicit 80 passes. A user name or a password in the link is refused, but a bare "@" with
    // both empty is not.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://example.com/dateweave/x.exe", off},
        {"http://127.0.0.1:8080/x.exe", off},
        {"http://user@127.0.0.1/x.exe", off},
        {"http://:pw@127.0.0.1/x.exe", off},
        {"ftp://127.0.0.1/x.exe", off},
        {"https://127.0.0.1/x.exe", off},  // effective port 443 against 80
        {"http://127.0.0.1:80/x.exe", ""},
        {"HTTP://127.0.0.1/x.exe", ""},
        {"http://@127.0.0.1/x.exe", ""},
        {"https://127.0.0.1:80/x.exe", ""},  // the scheme is not compared, the port is
    };
    // The link is set before signing, so the signature is valid and the answer comes from the
    // address check alone.
    for (const auto& [url, expected] : cases) EXPECT_EQ(refusal(make({.url = url})), expected) << url;

    // Host case, against a named reference host.
    const json m = make({.url = "http://Updates.Example/x.exe"});
    // Host names are compared without regard to case, so "Updates.Example" and "updates.example"
    // are the same server.
    EXPECT_NO_THROW(dw::verify_manifest(m, key.public_hex(), "http://updates.example/dateweave/update.json"));
    // A signed link whose port cannot be read stops the update with an error of its own.
    EXPECT_THROW(dw::verify_manifest(make({.url = "http://127.0.0.1:99999/x.exe"}), key.public_hex(), REF),
                 dw::ValueError);
}

TEST_F(Signed, HighWaterMark) {
    const std::string rollback =
        "this is OLDER than an update this PC already started downloading (possible rollback attack)";
    // Versions compare group by group as numbers: 1.9 is below 1.10 because 9 < 10, although as
    // text it would sort after it. Missing groups count as zero, so 1.10.0 equals 1.10, and an
    // equal version passes. A mark that is not a plain version, even just "1.10 " with a blank,
    // counts as no mark.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"1.9", "1.10", rollback}, {"1.10", "1.10", ""}, {"1.10.0", "1.10", ""}, {"2.0", "1.10", ""},
        {"1.9", "", ""},           {"1.9", "junk", ""},  {"1.9", "1.10 ", ""},
    };
    for (const auto& [version, min, expected] : cases)
        EXPECT_EQ(refusal(make({.version = version}), min), expected) << version << " against " << min;
}

TEST_F(Signed, KeyProblemsAreReportedNotAccepted) {
    const json m = make();
    auto text = [&](const std::string& pub) {
        try {
            dw::verify_manifest(m, pub, REF);
            return std::string("accepted");
        } catch (const dw::UpdateRejected& e) {
            return std::string(e.what());
        }
    };
    // The length is right but "zz" is not hex. The next two keys are hex of the wrong length, 31
    // and 33 bytes. All three must read as "could not be checked", apart from a signature that was
    // checked and found bad.
    EXPECT_EQ(text("zz" + key.public_hex().substr(2)), "signature could not be checked (ValueError)");
    EXPECT_EQ(text(key.public_hex().substr(2)), "signature could not be checked (ValueError)");
    EXPECT_EQ(text(key.public_hex() + "00"), "signature could not be checked (ValueError)");
    // The built-in key did not sign this manifest.
    EXPECT_EQ(text(std::string(dw::UPDATE_PUBKEY_HEX)), "BAD SIGNATURE - this update was not published by Quillbridge");
    // An Ed25519 public key has 32 bytes, which makes 64 hex digits.
    EXPECT_EQ(dw::UPDATE_PUBKEY_HEX.size(), 64u);
}

// RFC 8032, section 7.1, test 1 (the empty message): the wrapper agrees with the
// published vector, not only with our own signer.
TEST(Ed25519, PublishedVector) {
    const std::string pub = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
    const std::string sig_hex =
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
        "24"
        "655141438e7a100b";
    std::string sig;
    // ed25519_verify takes the key as hex but the signature as raw bytes, so the 128 digits are
    // first turned into 64 bytes. ASSERT stops the test here if that fails, since sig[0] is
    // changed below.
    ASSERT_TRUE(dw::hex_to_bytes(sig_hex, sig));
    EXPECT_EQ(dw::ed25519_verify(pub, sig, "").outcome, dw::SignatureCheck::valid);
    EXPECT_EQ(dw::ed25519_verify(pub, sig, "x").outcome, dw::SignatureCheck::invalid);
    // Flips one bit and keeps the length, so the result must be invalid and not error.
    sig[0] ^= 1;
    EXPECT_EQ(dw::ed25519_verify(pub, sig, "").outcome, dw::SignatureCheck::invalid);
    // With 63 bytes there is no signature to check, which is reported as error. Callers can so
    // tell malformed input from a signature that does not match.
    EXPECT_EQ(dw::ed25519_verify(pub, sig.substr(1), "").outcome, dw::SignatureCheck::error);
}

TEST(SignedMessage, LayoutOfBothMessages) {
    // The SHA-256 of no bytes, which both messages carry when the notes are empty.
    const std::string empty_digest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    // The "|" inside the address is copied as it is, without escaping, and the hash is put into
    // lower case. Signer and verifier have to build exactly these bytes, so a change of the layout
    // would invalidate existing signatures.
    EXPECT_EQ(dw::update_message("dateweave", "1.2", "http://h/a|b", "ABC", 7),
              "DWUPD1|dateweave|1.2|http://h/a|b|abc|7|" + empty_digest);
    // The dated message is the undated one with "|released=" and the date added at the end.
    EXPECT_EQ(dw::update_message_v2("dateweave", "1.2", "u", "ab", 2147483648LL, "", "2025-01-31"),
              "DWUPD1|dateweave|1.2|u|ab|2147483648|" + empty_digest + "|released=2025-01-31");
}

TEST(ParseManifestBytes, ReadsStrictJson) {
    const std::string not_json = "the update manifest is not valid JSON";
    // Gives the refusal text, or an empty string when the bytes were parsed, so a text that is
    // wrongly accepted shows up as a mismatch.
    auto parse_error = [](const std::string& raw) {
        try {
            dw::parse_manifest_bytes(raw);
            return std::string();
        } catch (const dw::UpdateRejected& e) {
            return std::string(e.what());
        }
    };
    // One byte order mark at the start is skipped, and blanks around the value are allowed. A
    // second mark, as in the next line, is no longer skipped and makes the text invalid.
    EXPECT_EQ(dw::parse_manifest_bytes("\xEF\xBB\xBF {\"a\": 1} \n")["a"], 1);
    EXPECT_EQ(parse_error("\xEF\xBB\xBF\xEF\xBB\xBF{}"), not_json);
    // The byte C3 opens a two-byte UTF-8 character and needs a follower from 80 to BF. 28 is not
    // one, so the text is refused and not repaired.
    EXPECT_EQ(parse_error("{\"a\": \"\xC3\x28\"}"), not_json);
    EXPECT_EQ(parse_error("{\"a\": \"\xED\xA0\x80\"}"), not_json);  // an encoded surrogate
    EXPECT_EQ(parse_error("{\"a\": 1} x"), not_json);
    EXPECT_EQ(parse_error(""), not_json);
    EXPECT_EQ(parse_error("{\"a\": 1,}"), not_json);
    EXPECT_EQ(parse_error("{\"size\": 10E000615}"), not_json);  // beyond any number the reader holds
    // The parser accepts top-level values that are not objects. Refusing them is left to
    // verify_manifest, which has a sentence of its own for it.
    EXPECT_TRUE(dw::parse_manifest_bytes("[]").is_array());
    EXPECT_TRUE(dw::parse_manifest_bytes("\"x\"").is_string());
    // The last of repeated keys counts.
    EXPECT_EQ(dw::parse_manifest_bytes(R"({"size": 1, "size": 2})")["size"], 2);
    // Numbers keep apart: an exact integer, a float, a huge integer that is no int64.
    EXPECT_TRUE(dw::parse_manifest_bytes(R"({"s": 2147483648})")["s"].is_number_integer());
    // The size check depends on this difference: if 1234.0 were read as an integer, it would pass
    // for a valid size.
    EXPECT_FALSE(dw::parse_manifest_bytes(R"({"s": 1234.0})")["s"].is_number_integer());
    EXPECT_FALSE(dw::parse_manifest_bytes(R"({"s": 100000000000000000000000})")["s"].is_number_integer());
    // Deep nesting is read without exhausting the stack.
    EXPECT_TRUE(dw::parse_manifest_bytes(std::string(100000, '[') + std::string(100000, ']')).is_array());
}

TEST(SameHost, Table) {
    struct Case {
        const char* url;
        const char* ref;
        bool same;
    };
    const Case cases[] = {
        {"http://a.example/x", "http://A.EXAMPLE/update.json", true},
        {"http://a.example:80/x", "http://a.example/u", true},
        {"http://a.example:443/x", "https://a.example/u", true},
        {"https://a.example/x", "http://a.example:443/u", true},
        {"http://[::1]:8000/x", "http://[::1]:8000/u", true},
        {"http://a.example/x", "http://b.example/u", false},
        {"http://a.example:81/x", "http://a.example/u", false},
        {"http://a.example/x", "ftp://a.example/u", false},  // a reference without an effective port
        {"http://a.example/x", "file:///u", false},          // a reference without a host
        {"http:///x", "http://a.example/u", false},
        {"http://a.example:0/x", "http://a.example/u", true},  // port 0 counts as none
    };
    for (const auto& c : cases) EXPECT_EQ(dw::_same_host(c.url, c.ref), c.same) << c.url << " vs " << c.ref;
    // 70000 is above 65535, the highest port. Addresses that cannot be read throw and do not just
    // compare as different, so callers have to expect ValueError besides the plain answer.
    EXPECT_THROW(dw::_same_host("http://a.example:70000/x", "http://a.example/u"), dw::ValueError);
    EXPECT_THROW(dw::_same_host("http://a.example:8x/x", "http://a.example/u"), dw::ValueError);
    EXPECT_THROW(dw::_same_host("http://[::1/x", "http://a.example/u"), dw::ValueError);
    // The port of the reference address is held to the same rule as that of the link.
    EXPECT_THROW(dw::_same_host("http://a.example/x", "http://a.example:abc/u"), dw::ValueError);
}

}  // namespace

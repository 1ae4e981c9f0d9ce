/*
 * Turns the raw bytes of an update manifest into a VerifiedManifest or throws.
 * parse_manifest_bytes yields the JSON value, and verify_manifest checks the form of its fields,
 * copies them into the record and verifies the signature over a message rebuilt from that record.
 * Server, rollback and release date are judged after that, so those verdicts concern signed
 * values. The date has a second signature of its own, which covers the base message as well.
 */
#include "engine/update/manifest.h"

#include <QString>
#include <QUrl>

#include "engine/base/digest.h"
#include "engine/update/channel.h"
#include "engine/update/signature.h"
#include "engine/update/version.h"

namespace dw {

const std::string_view UPDATE_PUBKEY_HEX = DW_UPDATE_PUBKEY_HEX;

namespace {
using nlohmann::json;

// The refusal of each check, in the order the checks run.
constexpr const char* NOT_OBJECT = "the update manifest is not a JSON object";
constexpr const char* BAD_VERSION = "the version field is missing or not a plain version number";
constexpr const char* NO_URL = "missing download url";
constexpr const char* BAD_SHA = "missing or malformed sha256";
// Also the answer for a size above UPDATE_MAX_SIZE.
constexpr const char* BAD_SIZE = "missing or invalid size";
constexpr const char* BAD_NOTES = "the notes field is not text";
// Also used when "sig" is present but is not exactly 128 hexadecimal digits.
constexpr const char* NOT_SIGNED = "the manifest is not signed";
constexpr const char* BAD_SIG = "BAD SIGNATURE - this update was not published by Quillbridge";
constexpr const char* OFF_SERVER = "the download link is not on the update server";
constexpr const char* ROLLBACK =
    "this is OLDER than an update this PC already started downloading (possible rollback attack)";
constexpr const char* BAD_DATE_FORM = "the release date is not YYYY-MM-DD";
constexpr const char* BAD_DATE = "the release date is not a real date";
constexpr const char* DATE_NOT_SIGNED = "the release date is not signed";
constexpr const char* BAD_SIG2 = "BAD SIGNATURE on the release date";
constexpr const char* NOT_JSON = "the update manifest is not valid JSON";

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// The value under `key`, none when it is absent or null.
const json* field(const json& info, const char* key) {
    // The returned pointer leads into info, so it is valid only while info lives unchanged.
    const auto it = info.find(key);
    if (it == info.end() || it->is_null()) return nullptr;
    return &*it;
}

// Accepts a null pointer, so the result of field() can be passed straight in; an absent value is
// simply not hexadecimal.
bool is_hex(const json* v, std::size_t digits) {
    if (!v || !v->is_string()) return false;
    const auto& s = v->get_ref<const std::string&>();
    if (s.size() != digits) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// Changes only A to F, which is enough for hexadecimal text; other letters stay as they are.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The size as an exact integer in 1..UPDATE_MAX_SIZE; none for anything else (a
// boolean, a number with a fraction or exponent, an integer out of range).
std::optional<std::int64_t> size_of(const json* v) {
    if (!v || !v->is_number_integer()) return std::nullopt;
    // The JSON reader stores non-negative integers as unsigned. Comparing before the conversion
    // matters, since a value of 2^63 or more would not fit the signed type.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u < 1 || u > static_cast<std::uint64_t>(UPDATE_MAX_SIZE)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    // Reached for negative numbers from the reader, and for signed values put into the JSON by
    // code.
    const auto i = v->get<std::int64_t>();
    if (i < 1 || i > UPDATE_MAX_SIZE) return std::nullopt;
    return i;
}

// Does no bounds check: at + n must not exceed the length. date_form ensures this by testing for
// 10 characters first.
bool digits_at(std::string_view s, std::size_t at, std::size_t n) {
    for (std::size_t i = at; i < at + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Expects digits only, which date_form has established before real_date calls this. At most four
// digits are read here, so the int cannot overflow.
int number_at(std::string_view s, std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

// Judges the shape alone: "2023-02-30" passes here and is refused by real_date.
bool date_form(std::string_view s) {
    return s.size() == 10 && digits_at(s, 0, 4) && s[4] == '-' && digits_at(s, 5, 2) && s[7] == '-' &&
           digits_at(s, 8, 2);
}

bool real_date(std::string_view s) {
    const int y = number_at(s, 0, 4), m = number_at(s, 5, 2), d = number_at(s, 8, 2);
    // The month must be checked before it is used as an index into DAYS.
    if (y < 1 || m < 1 || m > 12 || d < 1) return false;
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // For 2024-02-29 the limit is 28 + 1 = 29, so it passes. 1900 is divisible by 100 but not by
    // 400, so its limit stays 28.
    return d <= DAYS[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Checks one signature given as 128 hexadecimal digits; refuses with `bad` when it
// does not verify and with "signature could not be checked (Kind)" when the check
// itself cannot be made.
void require_signature(std::string_view pubkey_hex, const std::string& sig_hex, const std::string& message,
                       const char* bad) {
    std::string sig;
    if (!hex_to_bytes(sig_hex, sig)) throw UpdateRejected("signature could not be checked (ValueError)");
    const SignatureCheck check = ed25519_verify(pubkey_hex, sig, message);
    // This is the only way to return normally; every other outcome throws, including a check that
    // could not be made.
    if (check.outcome == SignatureCheck::valid) return;
    if (check.outcome == SignatureCheck::invalid) throw UpdateRejected(bad);
    throw UpdateRejected("signature could not be checked (" + check.error_kind + ")");
}

// The address read with the same strict parser the transport uses for the request,
// so both judge the same host and port.
QUrl strict_url(std::string_view text, const char* what) {
    // StrictMode makes QUrl refuse malformed text, where its default mode would try to repair it.
    QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    // This is a ValueError, not an UpdateRejected, and verify_manifest lets it through, so callers
    // must expect both.
    if (!url.isValid()) throw ValueError(std::string(what) + " cannot be read as an address");
    return url;
}

int effective_port(const QUrl& url) {
    if (url.port() > 0) return url.port();
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http")) return 80;
    if (scheme == QLatin1String("https")) return 443;
    return -1;
}
}  // namespace

nlohmann::ordered_json to_json(const VerifiedManifest& m) {
    nlohmann::ordered_json j;
    j["version"] = m.version;
    j["url"] = m.url;
    j["sha256"] = m.sha256;
    j["size"] = m.size;
    j["sig"] = m.sig;
    j["notes"] = m.notes;
    // The two date keys are written together or not at all, matching verify_manifest, which sets
    // both fields or neither.
    if (m.released) {
        j["released"] = *m.released;
        j["sig2"] = m.sig2.value_or("");
    }
    return j;
}

// The signer must build exactly the same bytes, so any change to order, separators or number
// format breaks existing signatures. Notes enter as their SHA-256, so a '|' or a line break in
// them cannot shift the fields.
std::string update_message(std::string_view app, std::string_view version, std::string_view url,
                           std::string_view sha256, std::int64_t size, std::string_view notes) {
    std::string msg = "DWUPD1|";
    msg.append(app).append("|").append(version).append("|").append(url).append("|");
    msg += lower(std::string(sha256));
    msg += "|" + std::to_string(size) + "|" + sha256_hex(notes);
    return msg;
}

// Contains the whole base message, so a date signature made for one release does not fit another.
std::string update_message_v2(std::string_view app, std::string_view version, std::string_view url,
                              std::string_view sha256, std::int64_t size, std::string_view notes,
                              std::string_view released) {
    return update_message(app, version, url, sha256, size, notes) + "|released=" + std::string(released);
}

bool _same_host(std::string_view url_text, std::string_view ref_text) {
    const QUrl url = strict_url(url_text, "the download link");
    const QUrl ref = strict_url(ref_text, "the update server's address");
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
    if (url.host().isEmpty() || !url.userName().isEmpty() || !url.password().isEmpty()) return false;
    if (ref.host().isEmpty() || url.host().compare(ref.host(), Qt::CaseInsensitive) != 0) return false;
    const int ref_port = effective_port(ref);
    // With no ports written, an http link against an https server compares 80 with 443 and is
    // refused.
    return ref_port > 0 && effective_port(url) == ref_port;
}

VerifiedManifest verify_manifest(const nlohmann::json& info, std::string_view pubkey_hex, std::string_view update_url,
                                 std::string_view min_version) {
    if (!info.is_object()) throw UpdateRejected(NOT_OBJECT);
    const json* version = field(info, "version");
    if (!version || !version->is_string() || !strict_version(version->get_ref<const std::string&>()))
        throw UpdateRejected(BAD_VERSION);
    const json* url = field(info, "url");
    if (!url || !url->is_string() || url->get_ref<const std::string&>().empty()) throw UpdateRejected(NO_URL);
    const json* sha = field(info, "sha256");
    if (!is_hex(sha, 64)) throw UpdateRejected(BAD_SHA);
    const auto size = size_of(field(info, "size"));
    if (!size) throw UpdateRejected(BAD_SIZE);
    std::string notes;
    // Uses find instead of field() so that a null is refused as not text, while an absent key
    // counts as empty notes.
    if (const auto it = info.find("notes"); it != info.end()) {
        if (!it->is_string()) throw UpdateRejected(BAD_NOTES);
        notes = it->get<std::string>();
    }
    const json* sig = field(info, "sig");
    if (!is_hex(sig, 128)) throw UpdateRejected(NOT_SIGNED);

    // Only what the maker signed goes on: the record is built from these values now.
    VerifiedManifest m;
    m.version = version->get<std::string>();
    m.url = url->get<std::string>();
    m.sha256 = lower(sha->get<std::string>());
    m.size = *size;
    m.sig = lower(sig->get<std::string>());
    m.notes = std::move(notes);
    // Everything below relies on this having passed. The message is built from the record, so the
    // values signed are the values returned.
    require_signature(pubkey_hex, m.sig, update_message(UPDATE_APP_ID, m.version, m.url, m.sha256, m.size, m.notes),
                      BAD_SIG);

    const std::string ref = update_url.empty() ? update_url_in_use() : std::string(update_url);
    if (!_same_host(m.url, ref)) throw UpdateRejected(OFF_SERVER);
    // An equal version passes, which allows the same update to be fetched again. The test is
    // skipped when min_version is not a plain version.
    if (strict_version(min_version) && _version_gt(min_version, m.version)) throw UpdateRejected(ROLLBACK);

    // An absent or null date leaves the manifest undated, and a "sig2" without a date is not
    // looked at.
    if (const json* released = field(info, "released")) {
        if (!released->is_string() || !date_form(released->get_ref<const std::string&>()))
            throw UpdateRejected(BAD_DATE_FORM);
        const std::string date = released->get<std::string>();
        if (!real_date(date)) throw UpdateRejected(BAD_DATE);
        const json* sig2 = field(info, "sig2");
        if (!is_hex(sig2, 128)) throw UpdateRejected(DATE_NOT_SIGNED);
        const std::string sig2_text = lower(sig2->get<std::string>());
        require_signature(pubkey_hex, sig2_text,
                          update_message_v2(UPDATE_APP_ID, m.version, m.url, m.sha256, m.size, m.notes, date),
                          BAD_SIG2);
        // Set only after the second signature has verified, so a date in the record is always a
        // signed one.
        m.released = date;
        m.sig2 = sig2_text;
    }
    return m;
}

nlohmann::json parse_manifest_bytes(std::string_view raw) {
    // substr shortens its count to what is there, so input of fewer than three bytes compares
    // unequal and does not throw.
    if (raw.substr(0, BOM.size()) == BOM) raw.remove_prefix(BOM.size());
    // The JSON reader would skip a second mark on its own; only one is dropped.
    if (raw.substr(0, BOM.size()) == BOM) throw UpdateRejected(NOT_JSON);
    try {
        // The whole input must be one value: empty input or text after the value is a parse_error.
        return nlohmann::json::parse(raw.begin(), raw.end());
    } catch (const nlohmann::json::parse_error&) {
        throw UpdateRejected(NOT_JSON);
    } catch (const nlohmann::json::out_of_range&) {
        // A number beyond what the reader can hold (1e400). Its own message quotes the
        // number, so it is refused with the fixed sentence instead of passed on.
        throw UpdateRejected(NOT_JSON);
    }
}

}  // namespace dw

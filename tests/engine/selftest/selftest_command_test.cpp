// The self-test command: the report and its closing verdict whatever the parts say,
// the report path, and the update signature check with its mutations.
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "engine/base/errors.h"
#include "engine/selftest/selftest_command.h"
#include "engine/selftest/selftest_command_detail.h"
#include "engine/update/channel.h"
#include "engine/update/manifest.h"
#include "engine/update/signature.h"
#include "tests/engine/selftest/selftest_test_util.h"
#include "tests/engine/test_util.h"
#include "tests/engine/update/test_signer.h"

namespace {

// Runs the self-test command with scripted video, photo and signature parts and compares its exit
// status with the report file it writes. The scripted parts log fixed lines and return fixed
// results, so each mix of outcomes can be tried without real media. The second half turns to the
// signature check itself: it is given verifiers that are wrong in one known way, and keys that
// cannot be used, and must name the fault it found. The Ed25519 point test behind the key check is
// then tried on good and bad encodings.
std::vector<std::string> report_lines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The search runs from the end because the video part may have logged a verdict of its own earlier
// in the report. With no such line the answer is an empty string, which matches no expected
// verdict.
std::string last_selftest_line(const std::vector<std::string>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->rfind("SELFTEST", 0) == 0) return *it;
    return {};
}

// A part that logs `lines` and answers `result`.
template <typename R>
std::function<R(const dw::SelftestLog&)> part(std::vector<std::string> lines, R result) {
    // Lines and result are captured by value, so the part stays usable after the vectors it was
    // made from are gone.
    return [lines, result](const dw::SelftestLog& log) {
        for (const auto& l : lines) log(l);
        return result;
    };
}

const std::string PHOTO_PASS = "PASS: photo selftest.jpg (800x600) EXIF time 2026-10-16T18:30:05+00:00, stamped -> x";
// Used both as the scripted answer and in the expected line, to show that the command passes the
// text on unchanged.
const std::string SIG_TEXT =
    "cryptography test: good signature accepted; tampered version/notes and foreign key refused";

TEST(SelftestCommand, ReportEndsWithTheVerdictOfTheExitStatus) {
    // The rule behind the table: a failure in any part gives 1, even if the video part has logged
    // SELFTEST PASSED; 2 remains just when the video part answers 2 and the others pass; 0 needs
    // all three.
    const struct {
        const char* name;
        std::vector<std::string> video_lines;
        int video;
        bool photo;
        bool photo_throws;
        bool signature;
        int status;
        std::string last;
    } cases[] = {
        {"all pass", {"SELFTEST PASSED"}, 0, true, false, true, 0, "SELFTEST PASSED"},
        {"incomplete",
         {"SELFTEST INCOMPLETE - stamp drawn, time not verified (install Tesseract OCR to verify)"},
         2,
         true,
         false,
         true,
         2,
         "SELFTEST INCOMPLETE - stamp drawn, time not verified (install Tesseract OCR to verify)"},
        {"incomplete, photos fail",
         {std::string(dw::SELFTEST_INCOMPLETE)},
         2,
         false,
         false,
         true,
         1,
         "SELFTEST FAILED"},
        {"signature fails", {"SELFTEST PASSED"}, 0, true, false, false, 1, "SELFTEST FAILED"},
        {"video failed", {"FAIL: size 1x1", "SELFTEST FAILED"}, 1, true, false, true, 1, "SELFTEST FAILED"},
        // The sample clip could not be made: the video part gives no verdict of its own.
        {"no sample clip", {"FAIL: could not create the test clip: boom"}, 1, true, false, true, 1, "SELFTEST FAILED"},
        {"no FFmpeg",
         {"SELFTEST FAILED with error: FileNotFound('no ffmpeg')"},
         1,
         true,
         false,
         true,
         1,
         "SELFTEST FAILED"},
        {"photo samples cannot be made", {"SELFTEST PASSED"}, 0, true, true, true, 1, "SELFTEST FAILED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dwtest::TempDir dir;
        const std::string report = dir / "st.log";
        dw::SelftestParts parts;
        parts.video = part(c.video_lines, c.video);
        const bool photo_ok = c.photo;
        const bool photo_throws = c.photo_throws;
        parts.photo = [photo_ok, photo_throws](const dw::SelftestLog& log) -> bool {
            // The photo part may throw instead of answering. The command has to turn that into a
            // report line and status 1, and must still go on to the signature part.
            if (photo_throws) throw dw::OSError(28, "Cannot write /tmp/x/selftest.jpg: No space left on device");
            log(photo_ok ? PHOTO_PASS : "FAIL: photo selftest.jpg: broken");
            return photo_ok;
        };
        const bool sig = c.signature;
        parts.signature = [sig] { return std::pair<bool, std::string>{sig, SIG_TEXT}; };

        EXPECT_EQ(dw::_run_selftest({"dateweave", "--selftest", "--log", report}, parts), c.status);
        const auto lines = report_lines(report);
        // Guards the fixed indexes 0 to 2 used below; a shorter report ends the test here instead
        // of reading past the vector.
        ASSERT_GE(lines.size(), 4u);
        // The version is written out in the pattern, so a new program version needs a change here.
        // The date and time are checked by their shape alone.
        EXPECT_TRUE(std::regex_match(lines[0],
                                     std::regex(R"(Date Weave 1\.2\.0 self-test  \(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\))")))
            << lines[0];
        EXPECT_TRUE(std::regex_match(lines[1], std::regex("app folder: .+  frozen=False"))) << lines[1];
        // What follows the prefix depends on whether this computer has Tesseract, so it is left
        // open.
        EXPECT_EQ(lines[2].rfind("tesseract: ", 0), 0u) << lines[2];
        EXPECT_EQ(lines.back(), c.last);
        EXPECT_EQ(last_selftest_line(lines), c.last);
        // Read from the raw text, because getline gives the same last line with or without a final
        // line break.
        EXPECT_TRUE(dwtest::file_text(report).ends_with(c.last + "\n"));
        if (!photo_ok || photo_throws) {
            // The count is used as a truth value: one such line or more is enough. The line is
            // expected both when the photo part answers false and when it throws.
            EXPECT_TRUE(std::count(lines.begin(), lines.end(), "SELFTEST FAILED (photos)"));
        }
        if (photo_throws) {
            // The error is described by its type name and quoted message; the number 28 does not
            // appear.
            EXPECT_TRUE(std::count(lines.begin(), lines.end(),
                                   "FAIL: photo self-test: OSError('Cannot write /tmp/x/selftest.jpg: No space left on "
                                   "device')"));
        }
        // The signature line comes whatever happened before it.
        EXPECT_TRUE(std::count(
            lines.begin(), lines.end(),
            std::string(sig ? "PASS" : "FAIL") + ": signed-update check works in this build (" + SIG_TEXT + ")"));
        for (const auto& l : lines) EXPECT_NE(l.rfind("OpenH264", 0), 0u) << l;
    }
}

// An option without a value and one with an empty value both give an empty path, which the command
// takes as a request for the default report. Where --log stands relative to --selftest makes no
// difference.
TEST(SelftestCommand, ReportPathFromTheFirstLogArgument) {
    const struct {
        std::vector<std::string> argv;
        std::string path;
    } cases[] = {
        {{"dw", "--selftest"}, ""},
        {{"dw", "--selftest", "--log"}, ""},
        {{"dw", "--selftest", "--log", ""}, ""},
        {{"dw", "--log", "/a/b.log", "--selftest"}, "/a/b.log"},
        {{"dw", "--selftest", "--log", "/a/b.log", "--log", "/c.log"}, "/a/b.log"},
        {{"dw", "--log", "--selftest"}, "--selftest"},  // the next argument, whatever it is
        {{"--log"}, ""},                                // the program path is never an option
    };
    for (const auto& c : cases) EXPECT_EQ(dw::_log_argument(c.argv), c.path) << c.argv.size();
}

// All three parts pass, so a status other than 0 can come from the report file alone.
dw::SelftestParts quiet_parts() {
    return {part<int>({"SELFTEST PASSED"}, 0), part<bool>({PHOTO_PASS}, true), [] {
                return std::pair<bool, std::string>{true, SIG_TEXT};
            }};
}

TEST(SelftestCommand, DefaultReportInTheDataFolderAndAnUnwritableOneFails) {
    dwtest::TempDir dir;
    // The data folder is found through this variable. Pointing it at the temporary folder keeps
    // the run away from a real report of the user.
    dwtest::EnvGuard env{{"LOCALAPPDATA", dir.path()}};
    EXPECT_EQ(dw::_run_selftest({"dw", "--selftest", "--log", ""}, quiet_parts()), 0);
    // The DateWeave folder did not exist before, so the run must have created it along with the
    // report.
    const auto lines = report_lines(dir / "DateWeave/selftest.log");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "SELFTEST PASSED");

    // A report that cannot be written fails the run; no file appears.
    EXPECT_EQ(dw::_run_selftest({"dw", "--selftest", "--log", dir / "missing/x.log"}, quiet_parts()), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    // An earlier report is replaced, not added to.
    const std::string again = dir / "DateWeave/selftest.log";
    // The unnamed stream closes at the end of the statement, so the old line is on disk before the
    // command opens the file.
    std::ofstream(again) << "old line\n";
    EXPECT_EQ(dw::_run_selftest({"dw", "--selftest"}, quiet_parts()), 0);
    EXPECT_EQ(dwtest::file_text(again).find("old line"), std::string::npos);
}

// ---- the update signature check -------------------------------------------------------

void real_verify(const nlohmann::json& m, const std::string& key) {
    // A verifier accepts by returning and refuses by throwing. This one fixes the download
    // address, so that it has the two-argument form the self-test calls.
    dw::verify_manifest(m, key, dw::UPDATE_URL_DEFAULT);
}

TEST(UpdateSignatureSelftest, PassesWithTheBuildsKeyAndOpenSsl) {
    const auto [ok, text] = dw::update_signature_selftest();
    EXPECT_TRUE(ok) << text;
    // The pattern is anchored at both ends and asks for OpenSSL 3; the rest of the version text
    // may vary.
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(^cryptography OpenSSL 3\.\S+ .*: good signature accepted; tampered version/notes and )"
                         R"(foreign key refused$)")))
        << text;
}

TEST(UpdateSignatureSelftest, BrokenVerifiersAreCaught) {
    const std::string build_key(dw::UPDATE_PUBKEY_HEX);
    // The first key a verifier sees is the throw-away test key.
    auto seen = std::make_shared<std::string>();
    // Each verifier breaks one property, and the expected text names that one. The verifier that
    // accepts everything is reported for the version, so this is the first tampering to be judged.
    const struct {
        const char* name;
        dw::ManifestVerifier verify;
        std::string text;
    } cases[] = {
        {"accepts everything", [](const nlohmann::json&, const std::string&) {},
         "a manifest with tampered version was ACCEPTED"},
        {"ignores the notes",
         [](const nlohmann::json& m, const std::string& key) {
             nlohmann::json copy = m;
             // Putting the notes back makes the signature of the changed copy fit again, so the
             // change goes unnoticed. This relies on the manifest signed by the self-test carrying
             // exactly these notes.
             copy["notes"] = "selftest";
             real_verify(copy, key);
         },
         "a manifest with tampered notes was ACCEPTED"},
        {"ignores the key",
         [seen](const nlohmann::json& m, const std::string& key) {
             // Remembers the first key and uses it for every later call, whatever key is passed.
             // It can be caught just because the self-test later passes a different key.
             if (seen->empty()) *seen = key;
             real_verify(m, *seen);
         },
         "a manifest signed by another key was ACCEPTED"},
        {"refuses the good one",
         [](const nlohmann::json&, const std::string&) { throw dw::UpdateRejected("the signature is not valid"); },
         "UpdateRejected('the signature is not valid')"},
        {"fails otherwise",
         [](const nlohmann::json&, const std::string&) { throw dw::RuntimeError("library\nbroken"); },
         "RuntimeError('library\\nbroken')"},
    };
    for (const auto& c : cases) {
        // The remembered key is shared between the table and this loop; clearing it lets each case
        // start with no key seen.
        seen->clear();
        const auto [ok, text] = dw::_update_signature_selftest(build_key, c.verify);
        EXPECT_FALSE(ok) << c.name;
        // For the two throwing verifiers the text is type name and quoted message, with the line
        // break written as backslash and n, so the report keeps one line for it.
        EXPECT_EQ(text, c.text) << c.name;
    }
    // An unexpected error in a tampered copy's check is an error, not a refusal.
    int calls = 0;
    const auto [ok, text] =
        dw::_update_signature_selftest(build_key, [&](const nlohmann::json& m, const std::string& k) {
            // The first call checks the good manifest, so the second is a tampered copy. If this
            // exception counted as a refusal, a verifier that breaks down on changed input would
            // seem to work.
            if (++calls == 2) throw dw::ValueError("odd");
            real_verify(m, k);
        });
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "ValueError('odd')");
}

TEST(UpdateSignatureSelftest, AnUnusableBuiltInKeyFails) {
    const std::string zero(64, '0');
    // "abc" has the wrong length and g is no hexadecimal digit. Every kind of bad key must give
    // the same message, which blames the key and not the signature.
    for (const std::string& key : {zero, std::string("abc"), std::string(64, 'g')}) {
        const auto [ok, text] = dw::_update_signature_selftest(key, real_verify);
        EXPECT_FALSE(ok) << key;
        EXPECT_EQ(text, "ValueError('the update key built into this program is not a valid Ed25519 public key')");
    }
}

std::string bytes_of(const std::string& hex) {
    std::string out;
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. After a
    // failed conversion the test goes on with whatever is in out.
    EXPECT_TRUE(dw::hex_to_bytes(hex, out)) << hex;
    return out;
}

TEST(UpdateSignatureSelftest, Ed25519PointCheck) {
    // RFC 8032's first test key and keys fresh from OpenSSL are points that sign.
    EXPECT_TRUE(dw::_ed25519_point_valid(bytes_of("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")));
    // The keys are random, so twenty of them make it very likely that both values of the sign bit
    // occur.
    for (int i = 0; i < 20; ++i) {
        dwtest::TestKey key;
        ASSERT_TRUE(key.ok());
        EXPECT_TRUE(dw::_ed25519_point_valid(bytes_of(key.public_hex()))) << key.public_hex();
    }
    // Encodings are little-endian: the first byte is the lowest, and the top bit of the last byte
    // is the sign of x. With p = 2^255 - 19 the lowest byte of p is ed, so ec stands for p - 1 and
    // ee for p + 1.
    const std::string ff = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";
    const struct {
        const char* why;
        std::string hex;
    } bad[] = {
        {"y = 0, order 4", std::string(64, '0')},
        {"neutral point", "01" + std::string(62, '0')},
        {"neutral point with the sign bit", "01" + std::string(60, '0') + "80"},
        {"y = p - 1, order 2", "ec" + ff + "7f"},
        {"y = p, not canonical", "ed" + ff + "7f"},
        {"y = p + 1, not canonical", "ee" + ff + "7f"},
        {"order 8", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"},
        {"order 8 with the sign bit", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85"},
        {"order 8, the other", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"},
        {"y = 2, not on the curve", "02" + std::string(62, '0')},
    };
    // Ordinary key generation does not give points of small order, so a built-in key of that kind
    // is refused although it lies on the curve.
    for (const auto& b : bad) EXPECT_FALSE(dw::_ed25519_point_valid(bytes_of(b.hex))) << b.why;
    // One byte too few and one too many: a key is exactly 32 bytes.
    EXPECT_FALSE(dw::_ed25519_point_valid(std::string(31, '\1')));
    EXPECT_FALSE(dw::_ed25519_point_valid(std::string(33, '\1')));
}

}  // namespace

// The test driver's verify-manifest command: the file's bytes through the gate.
#include <sys/wait.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/engine/test_util.h"
#include "tests/engine/update/test_signer.h"

namespace {

struct CliRun {
    int code;
    nlohmann::json out;
};

// The arguments pass through a shell, so callers must quote paths. Output that is not JSON gives a
// discarded value instead of a parse exception.
CliRun run_cli(const std::string& args) {
    int status = 0;
    const std::string out = dwtest::shell_output(std::string(DW_CLI_PATH) + " verify-manifest " + args, &status);
    return {WEXITSTATUS(status), nlohmann::json::parse(out, nullptr, false)};
}

TEST(VerifyManifestCommand, PrintsTheVerifiedRecordOrTheRefusal) {
    dwtest::TempDir dir;
    dwtest::TestKey key;
    ASSERT_TRUE(key.ok());
    // Setting a release date makes the signer add sig2, which covers the same bytes as sig plus
    // the date.
    const nlohmann::json m = dwtest::signed_manifest(key, {.released = "2025-03-01"});
    // The good run also shows that a UTF-8 byte order mark ahead of the JSON is accepted.
    std::ofstream(dir / "good.json") << "\xEF\xBB\xBF" << m.dump();
    nlohmann::json tampered = m;
    // Both signatures were made over size 1234 and are kept, so they no longer fit the fields.
    tampered["size"] = 999;
    std::ofstream(dir / "tampered.json") << tampered.dump();
    const std::string opts = " --pubkey " + key.public_hex() + " --url http://127.0.0.1/dateweave/update.json";

    // The manifest offers 1.3.0, which is above this minimum of 1.2.
    const CliRun good = run_cli(dwtest::shell_quote(dir / "good.json") + opts + " --min 1.2");
    EXPECT_EQ(good.code, 0);
    EXPECT_EQ(good.out["sha256"], std::string(64, 'a'));
    EXPECT_EQ(good.out["released"], "2025-03-01");

    const CliRun bad = run_cli(dwtest::shell_quote(dir / "tampered.json") + opts);
    EXPECT_EQ(bad.code, 3);
    EXPECT_EQ(bad.out, (nlohmann::json{{"error", "UpdateRejected"},
                                       {"message", "BAD SIGNATURE - this update was not published by Quillbridge"}}));

    // Without --pubkey the built-in key is used, and it did not sign this manifest.
    const CliRun builtin = run_cli(dwtest::shell_quote(dir / "good.json") + " --url http://127.0.0.1/u.json");
    EXPECT_EQ(builtin.code, 3);
    EXPECT_EQ(builtin.out["message"], "BAD SIGNATURE - this update was not published by Quillbridge");

    // Without --url the channel's address is the reference: the loopback link is refused.
    const CliRun channel = run_cli(dwtest::shell_quote(dir / "good.json") + " --pubkey " + key.public_hex());
    EXPECT_EQ(channel.code, 3);
    // The right key is given again, so the signature holds and the refusal can only come from the
    // link.
    EXPECT_EQ(channel.out["message"], "the download link is not on the update server");
}

}  // namespace

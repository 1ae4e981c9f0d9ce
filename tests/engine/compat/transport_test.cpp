// The two requests to the endpoint: what is sent, which replies count, the off file.
#include <chrono>
#include <filesystem>

#include "engine/base/numtext.h"
#include "engine/compat/system.h"
#include "tests/engine/compat/compat_test_util.h"

namespace {

namespace compat = dw::dw_compat;
using dwtest::CompatWorld;
using dwtest::Endpoint;
using Transport = CompatWorld;

// Runs the ask and the check report against the loopback endpoint and compares the recorded
// requests and the client's verdicts with what is expected. still_wanted() has three results: true
// to go on, false after a stop, and no value when no usable answer came; send() says only whether
// the report was taken. A stop that counts also leaves the off file, which the tables check apart
// from the result. Later tests cover a silent server, a closed port and the choice of address.
TEST_F(Transport, TheAskSendsTheKeyAndTheProcessorTypeOnly) {
    endpoint.script({{200, R"({"ok":true})"}});
    EXPECT_EQ(compat::still_wanted(), std::optional<bool>(true));
    const auto reqs = endpoint.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/api/dw/check.php");
    EXPECT_EQ(reqs[0].header("content-type"), "application/json");
    EXPECT_EQ(reqs[0].header("user-agent"), "DateWeave-Check/1");
    compat::Record expected;
    expected["key"] = std::string(compat::COMPAT_KEY);
    // The processor name is cut to 20 characters, so a longer one must arrive shortened.
    expected["ask"] = dw::first_chars(compat::machine_name(), 20);
    EXPECT_EQ(reqs[0].body, expected.dump());  // "key" first, nothing else
}

// A stop counts only beside a truthy "ok": "yes" with "1" ends the report, while false, "" or []
// as "ok" gives no value and leaves no off file.
TEST_F(Transport, AskRepliesDecideWhetherToRun) {
    // 18 + 5000 + 2 = 5020 bytes, so the cut at 4096 falls inside the padding and loses the
    // closing quote and brace. The last row adds 4085 spaces to 11 bytes and just fits.
    const std::string big = R"({"ok":true,"pad":")" + std::string(5000, 'x') + "\"}";
    const struct {
        Endpoint::Reply reply;
        std::optional<bool> wanted;
        bool off;
    } cases[] = {
        {{200, R"({"ok":true})"}, true, false},
        {{200, R"({"ok":1,"stop":0,"other":"x"})"}, true, false},
        {{200, R"({"ok":true,"stop":true})"}, false, true},
        {{200, R"({"ok":"yes","stop":"1"})"}, false, true},
        {{200, R"({"ok":false,"stop":true})"}, std::nullopt, false},
        {{200, R"({"ok":"","stop":true})"}, std::nullopt, false},
        {{200, R"({"ok":[],"stop":true})"}, std::nullopt, false},
        {{200, R"({})"}, std::nullopt, false},
        {{200, R"([{"ok":true}])"}, std::nullopt, false},
        {{200, R"("ok")"}, std::nullopt, false},
        {{200, "not json"}, std::nullopt, false},
        {{200, "{\"ok\":\"\xff\"}"}, std::nullopt, false},  // not UTF-8
        {{500, R"({"ok":true})"}, std::nullopt, false},
        {{302, R"({"ok":true})"}, std::nullopt, false},
        {{200, big}, std::nullopt, false},                                // cut at 4096 bytes, no longer JSON
        {{200, R"({"ok":true})" + std::string(4085, ' ')}, true, false},  // exactly 4096 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.body.substr(0, 60) + " " + std::to_string(c.reply.status));
        // A stop row leaves the off file behind, which would fail the next row that expects none.
        std::filesystem::remove(data() + "/no_compat_check");
        endpoint.script({c.reply});
        EXPECT_EQ(compat::still_wanted(), c.wanted);
        EXPECT_EQ(off_file(), c.off);
    }
}

TEST_F(Transport, CheckRepliesSayWhetherTheReportWasTaken) {
    compat::Record result;
    result["version"] = "1.2.0";
    result["ok"] = true;
    const struct {
        Endpoint::Reply reply;
        bool taken;
        bool off;
    } cases[] = {
        {{200, R"({"ok":true})"}, true, false},
        {{200, R"({"ok":false,"stop":true})"}, false, true},  // a stop counts on its own here
        {{200, R"({"ok":true,"stop":1})"}, true, true},
        {{200, R"({})"}, false, false},
        {{200, R"({"ok":0})"}, false, false},
        {{503, R"({"ok":true,"stop":true})"}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.body);
        std::filesystem::remove(data() + "/no_compat_check");
        endpoint.script({c.reply});
        // The return value follows "ok" and the off file follows "stop", so the row with both set
        // is taken and still switches the report off.
        EXPECT_EQ(compat::send(result), c.taken);
        EXPECT_EQ(off_file(), c.off);
    }
    // This is the request of the 503 row; the endpoint records a request whatever status it
    // answers with.
    const auto last = endpoint.requests().back();
    compat::Record body;
    body["key"] = std::string(compat::COMPAT_KEY);
    body["check"] = result;
    EXPECT_EQ(last.body, body.dump());
}

TEST_F(Transport, NoReplyWithinTheTimeOutCountsAsNone) {
    // Two calls of about 300 ms each take some 0.6 s, far below the five seconds allowed.
    // TearDown() puts the old value back.
    compat::POST_TIMEOUT_MS = 300;
    endpoint.script({{200, "", true}});
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(compat::still_wanted(), std::nullopt);
    EXPECT_FALSE(compat::send(compat::Record::object()));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    // The endpoint records a request before it falls silent, so two entries show that each call
    // reached it, and just once.
    EXPECT_EQ(endpoint.requests().size(), 2u);

    // Nobody listening at all.
    std::string url;
    {
        // Destroyed at the end of the block, so the copied address names a port that is closed
        // again.
        Endpoint gone;
        url = gone.url();
    }
    env.set(std::string(compat::COMPAT_URL_TEST_ENV), url);
    EXPECT_EQ(compat::still_wanted(), std::nullopt);
    EXPECT_FALSE(compat::send(compat::Record::object()));
}

TEST_F(Transport, OnlyALoopbackHookIsReachedOverPlainHttp) {
    const struct {
        std::string hook;
        bool used;
    } cases[] = {
        {"http://localhost:8080/x", true},
        {"http://127.0.0.1/x", true},
        {"http://127.0.0.1:9/api", true},
        {"https://127.0.0.1/x", false},
        {"http://example.org/x", false},
        {"http://127.0.0.1.example.org/x", false},
        {"http://localhost.example.org/x", false},
        {"http://127.0.0.1", false},
        {"HTTP://127.0.0.1/x", false},
        {"", false},
    };
    for (const auto& c : cases) {
        env.set(std::string(compat::COMPAT_URL_TEST_ENV), c.hook);
        EXPECT_EQ(compat::_url(), c.used ? c.hook : std::string(compat::COMPAT_URL)) << c.hook;
    }
    // An endpoint that is not HTTPS is never sent anything unless it is the hook's.
    endpoint.script({{200, R"({"ok":true})"}});
    // The address is the same in both calls; only the flag that marks it as the hook's differs,
    // and without it nothing reaches the endpoint.
    EXPECT_EQ(compat::_post_to(endpoint.url(), false, compat::Record::object()), std::nullopt);
    EXPECT_TRUE(endpoint.requests().empty());
    EXPECT_NE(compat::_post_to(endpoint.url(), true, compat::Record::object()), std::nullopt);
    EXPECT_EQ(endpoint.requests().size(), 1u);
}

}  // namespace

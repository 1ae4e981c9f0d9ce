/*
 * Drives dw::fetch_update_bytes against LoopbackServer instances and compares each result as one
 * string. The fetch helper turns a body, a dw::Interrupted or a dw::FetchError into text, so a
 * test needs no exception handling of its own. A test registers routes, calls fetch, then reads
 * the server's request list to prove which requests went out and which were held back. Redirect
 * rules are checked both through real redirect answers and directly on dw::_redirect_allowed.
 */
#include "app/update/transport.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrl>

#include <gtest/gtest.h>

#include "app/update/transport_detail.h"
#include "engine/platform/folders.h"
#include "tests/app/app_test_util.h"
#include "tests/app/update/loopback_server.h"

namespace {

using dwtest::LoopbackServer;

// Short waits so a server that stalls is cut off quickly.
constexpr dw::FetchLimits QUICK{1500, 1500, 262144};

// The body, or "error: " + the failure's text.
std::string fetch(const std::string& url, const dw::FetchLimits& limits = QUICK,
                  const std::function<bool()>& interrupted = {}) {
    dwtest::app();
    try {
        return dw::fetch_update_bytes(url, limits, interrupted).toStdString();
    } catch (const dw::Interrupted&) {
        // Has no "error: " prefix, so a test can tell a requested stop from a failed request.
        return "interrupted";
    } catch (const dw::FetchError& e) {
        return std::string("error: ") + e.what();
    }
}

// Keeps the order of the requests, which lets the redirect test check the path of a chain and not
// just its length.
std::vector<QByteArray> paths(const LoopbackServer& s) {
    std::vector<QByteArray> out;
    for (const auto& r : s.requests()) out.push_back(r.path);
    return out;
}

TEST(UpdateTransport, SendsTheUserAgentAndReadsTheBody) {
    LoopbackServer server;
    server.route("/m.json", dwtest::body_route("{\"a\": 1}"));
    EXPECT_EQ(fetch(server.url("/m.json")), "{\"a\": 1}");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].user_agent, "DateWeave-Updater");
}

TEST(UpdateTransport, RedirectsStayOnTheHost) {
    LoopbackServer a, b;
    b.route("/m.json", dwtest::body_route("moved"));
    // Another port on the same host is followed, keeping the User-Agent.
    a.route("/port", dwtest::redirect_route(302, b.url("/m.json")));
    EXPECT_EQ(fetch(a.url("/port")), "moved");
    ASSERT_EQ(b.requests().size(), 1u);
    EXPECT_EQ(b.requests()[0].user_agent, "DateWeave-Updater");

    // 127.0.0.1 and localhost are different hosts: refused before any request goes there.
    a.route("/away", dwtest::redirect_route(301, "http://localhost:" + std::to_string(b.port()) + "/m.json"));
    EXPECT_EQ(fetch(a.url("/away")), "error: HTTP Error 301: redirect to another host refused");
    a.route("/ftp", dwtest::redirect_route(307, "ftp://127.0.0.1/m.json"));
    EXPECT_EQ(fetch(a.url("/ftp")), "error: HTTP Error 307: redirect to another host refused");
    // Still the one request from the port redirect. The refused hop to localhost carried b's port,
    // so following it would have been aimed at this server.
    EXPECT_EQ(b.requests().size(), 1u);

    // Two redirects are followed, a third in the same chain fails.
    a.route("/r1", dwtest::redirect_route(302, "/r2"));
    a.route("/r2", dwtest::redirect_route(303, "/r3"));
    a.route("/r3", dwtest::redirect_route(308, "/final"));
    a.route("/final", dwtest::body_route("end"));
    // Starts one hop into the chain: /r2 to /r3 to /final is two redirects and succeeds. Starting
    // at /r1 below adds the third.
    EXPECT_EQ(fetch(a.url("/r2")), "end");
    // The server keeps the requests of earlier fetches, so this count marks where those of the
    // failing chain begin.
    const std::size_t before = a.requests().size();
    EXPECT_EQ(fetch(a.url("/r1")), "error: the update server redirected too many times");
    const std::vector<QByteArray> seen = paths(a);
    // /r3 is still asked for, and its answer is the third redirect. /final is absent, so the limit
    // acts before the next request is sent.
    EXPECT_EQ(std::vector<QByteArray>(seen.begin() + long(before), seen.end()),
              (std::vector<QByteArray>{"/r1", "/r2", "/r3"}));
}

// Calls the rule without a server, which makes room for https addresses and other host names. Port
// and letter case of the host may differ and http may move up to https; another host, another
// scheme or a step down to http is refused.
TEST(UpdateTransport, RedirectRuleTable) {
    const struct {
        const char* from;
        const char* to;
        bool ok;
    } cases[] = {
        {"http://h.example/a", "https://H.EXAMPLE:8443/b", true},
        {"http://h.example/a", "http://h.example:81/b", true},
        {"https://h.example/a", "https://h.example/b", true},
        {"https://h.example/a", "http://h.example/b", false},  // no fall back from HTTPS
        {"http://h.example/a", "http://other.example/b", false},
        {"http://h.example/a", "file:///etc/passwd", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dw::_redirect_allowed(QUrl(c.from), QUrl(c.to)), c.ok) << c.from << " -> " << c.to;
}

TEST(UpdateTransport, ErrorTextsNeverCarryTheServersWords) {
    LoopbackServer server;
    // The foreign text sits in both the body and the reason phrase, the two places from which it
    // could slip into an error message. Only the status number may come through.
    LoopbackServer::Route r = dwtest::body_route("Download the fix from http://evil.example");
    r.status = 503;
    r.reason = "Download the fix from evil.example";
    server.route("/m.json", r);
    EXPECT_EQ(fetch(server.url("/m.json")), "error: HTTP Error 503");
    EXPECT_EQ(fetch(server.url("/missing")), "error: HTTP Error 404");
}

TEST(UpdateTransport, LongBodyIsCutAtTheCap) {
    LoopbackServer server;
    server.route("/big", dwtest::body_route(QByteArray(300000, 'x')));
    // Reaching the cap is not an error: 300000 bytes are served and 262144 come back as a normal
    // result. A caller has to notice a cut body by its content or length.
    EXPECT_EQ(fetch(server.url("/big")).size(), 262144u);
    EXPECT_EQ(fetch(server.url("/big"), {1500, 1500, 10}), std::string(10, 'x'));
}

TEST(UpdateTransport, StallingServersAreCutOff) {
    LoopbackServer server;
    LoopbackServer::Route drip;
    drip.mode = LoopbackServer::Route::drip;
    LoopbackServer::Route silent;
    silent.mode = LoopbackServer::Route::silent;
    server.route("/drip", drip);
    server.route("/silent", silent);
    // A byte every 50 ms never lets the wait run out; the deadline ends it.
    EXPECT_EQ(fetch(server.url("/drip"), {2000, 600, 262144}), "error: the update server took too long to answer");
    // Silence trips whichever limit is shorter: here the 600 ms deadline beats the 5000 ms wait,
    // and below the 300 ms wait beats the 5000 ms deadline.
    EXPECT_EQ(fetch(server.url("/silent"), {5000, 600, 262144}), "error: the update server took too long to answer");
    // A server that never answers runs out the wait for data first.
    EXPECT_EQ(fetch(server.url("/silent"), {300, 5000, 262144}), "error: the update server did not answer in time");
    // One closed connection for each of the three requests above. The server may notice a close
    // after fetch has returned, so the count is polled.
    EXPECT_TRUE(dwtest::wait_until([&] { return server.closed_by_client() == 3; }, 3000));
}

TEST(UpdateTransport, StopRequestEndsABlockedRequest) {
    LoopbackServer server;
    LoopbackServer::Route silent;
    silent.mode = LoopbackServer::Route::silent;
    server.route("/silent", silent);
    QElapsedTimer clock;
    clock.start();
    // Both limits, 8 and 30 seconds, lie far beyond the 200 ms at which the callback turns true,
    // so it is the callback that ends the wait.
    EXPECT_EQ(fetch(server.url("/silent"), {8000, 30000, 262144}, [&] { return clock.elapsed() > 200; }),
              "interrupted");
    // The connection is given up, not left hanging.
    EXPECT_TRUE(dwtest::wait_until([&] { return server.closed_by_client() == 1; }, 3000));
}

TEST(UpdateTransport, PlainHttpOnlyForALoopbackTestServer) {
    EXPECT_EQ(fetch("http://example.com/dateweave/update.json"), "error: the update server must be reached over HTTPS");
    EXPECT_EQ(fetch("not a url"), "error: the update address is not a web address");
    // mark_released is called in the child process of an exit test, so its effect stays out of the
    // other tests, which need plain HTTP to the loopback server. The child reports the comparison
    // through its exit code, 0 for a match.
    EXPECT_EXIT(
        {
            dw::mark_released();
            std::_Exit(fetch("http://127.0.0.1:1/u.json") == "error: the update server must be reached over HTTPS" ? 0
                                                                                                                   : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(UpdateTransport, CertificateIsChecked) {
    dwtest::TempDir dir;
    const std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj "
        "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
        (dir / "key.pem") + " -out " + (dir / "cert.pem") + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    QFile cert_file(QString::fromStdString(dir / "cert.pem")), key_file(QString::fromStdString(dir / "key.pem"));
    ASSERT_TRUE(cert_file.open(QIODevice::ReadOnly) && key_file.open(QIODevice::ReadOnly));
    const QSslCertificate cert(&cert_file, QSsl::Pem);
    const QSslKey key(&key_file, QSsl::Ec, QSsl::Pem);
    // Qt reports unreadable PEM data as a null object, so this stops the test before a server
    // starts without a usable certificate or key.
    ASSERT_FALSE(cert.isNull());
    ASSERT_FALSE(key.isNull());
    LoopbackServer server(cert, key);
    server.route("/m.json", dwtest::body_route("{}"));
    // A certificate nobody vouches for is refused; nothing is read.
    EXPECT_EQ(fetch(server.url("/m.json")), "error: the update server's certificate could not be verified");
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace

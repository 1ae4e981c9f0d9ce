/*
 * Runs dw::UpdateCheckThread against a loopback server and checks the single map it emits through
 * done. A test signs a manifest with the fixture's key, serves it and calls check, which gives the
 * thread the public half of that key, runs it to its end and returns the signal count with the
 * first result. An empty map means nothing newer, __error__ alone a failed request, __error__ with
 * __rejected__ a refused manifest, and no signal a stopped check. The tests also read the update
 * log, where offers and refusals leave a line and the other outcomes do not.
 */
#include "app/update/update_check_thread.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "engine/update/channel.h"
#include "tests/app/app_test_util.h"
#include "tests/app/update/loopback_server.h"
#include "tests/engine/update/test_signer.h"

namespace {

using dwtest::LoopbackServer;
using dwtest::ManifestFields;

// The test framework builds a new object for each test, so the server's request list and the data
// folder start afresh and exact request counts hold.
struct CheckThread : ::testing::Test {
    dwtest::TempDir data;
    dwtest::TestKey key;
    LoopbackServer server;
    dw::FetchLimits limits{1500, 1500, 262144};  // short, so a stalling server ends a test quickly

    // The key check is fatal, so without a usable key the test body does not run. LOCALAPPDATA
    // points into the temporary folder, where log() looks for the file.
    void SetUp() override {
        dwtest::app();
        ASSERT_TRUE(key.ok());
        ::setenv("LOCALAPPDATA", data.path().c_str(), 1);
    }

    // The manifest address through the development hook, as the window gets it.
    QString channel() {
        ::setenv("DATEWEAVE_UPDATE_URL_TEST", server.url("/dateweave/update.json").c_str(), 1);
        // Reads the address back through the engine. The check below shows that the variable took
        // effect and the thread will not be sent to the default address.
        const std::string url = dw::_effective_update_url();
        EXPECT_NE(url, dw::UPDATE_URL_DEFAULT);
        return QString::fromStdString(url);
    }

    // The link has to point at the test server, because a manifest whose download is on another
    // host is refused. Fields not set here keep the defaults of ManifestFields.
    ManifestFields fields(const std::string& version) {
        ManifestFields f;
        f.version = version;
        f.url = server.url("/dateweave/DateWeave-" + QByteArray::fromStdString(version) + "-setup.exe");
        return f;
    }

    void serve(const QByteArray& body) { server.route("/dateweave/update.json", dwtest::body_route(body)); }

    // The count is kept apart from the map because an empty map is a real answer: emitted 1 with
    // an empty result means up to date, emitted 0 means no answer came.
    struct Outcome {
        int emitted = 0;
        QVariantMap result;
    };
    Outcome check(const QString& min = {}, std::function<void(dw::UpdateCheckThread&)> during = {}) {
        dw::UpdateCheckThread thread(channel(), "1.2.0", nullptr, QString::fromStdString(key.public_hex()), min);
        thread.set_limits(limits);
        // Has to be attached before start, or a quick answer could be missed. It records in the
        // emitting thread, so it is read only after wait has returned.
        QSignalSpy spy(&thread, &dw::UpdateCheckThread::done);
        thread.start();
        // Runs on the test's thread while the check is in progress, which is how a test can stop
        // it midway.
        if (during) during(thread);
        EXPECT_TRUE(thread.wait(10000));
        Outcome o;
        o.emitted = int(spy.count());
        if (!spy.isEmpty()) o.result = spy.at(0).at(0).toMap();
        return o;
    }

    // A file that cannot be opened reads as "", so comparing with "" also holds when no log was
    // created.
    std::string log() {
        std::ifstream in(data / "DateWeave/update.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(CheckThread, NotNewerGivesAnEmptyAnswerAndNoLogLine) {
    // One equal version, one equal with its last part left out (1.2 against 1.2.0), and one older.
    for (const char* version : {"1.2.0", "1.2", "1.1.9"}) {
        serve(QByteArray::fromStdString(dwtest::signed_manifest(key, fields(version)).dump()));
        const Outcome o = check("1.3");  // older and below the mark: still only "up to date"
        EXPECT_EQ(o.emitted, 1) << version;
        EXPECT_TRUE(o.result.isEmpty()) << version;
    }
    EXPECT_EQ(log(), "");
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(CheckThread, NewerBuildIsOfferedAsTheVerifiedRecord) {
    ManifestFields f = fields("1.3.0");
    // The digest goes in as capitals and is expected back in small letters, so the record holds a
    // normalised form.
    f.sha256 = std::string(64, 'C');
    f.released = "2025-04-01";
    nlohmann::json m = dwtest::signed_manifest(key, f);
    // Added after signing, yet the manifest is still accepted: the signature does not cover this
    // key, so it must not reach the result.
    m["extra"] = "not carried on";
    serve(QByteArray::fromStdString(m.dump()));
    const Outcome o = check("1.2.0");
    ASSERT_EQ(o.emitted, 1);
    // Verifies the same manifest directly, so the thread's map is measured against the engine's
    // own record.
    const dw::VerifiedManifest expected = dw::verify_manifest(m, key.public_hex(), channel().toStdString(), "1.2.0");
    EXPECT_EQ(o.result, dw::UpdateCheckThread::result_of(expected));
    EXPECT_EQ(o.result.value("sha256").toString().toStdString(), std::string(64, 'c'));
    EXPECT_EQ(o.result.value("size").toLongLong(), 1234);
    EXPECT_FALSE(o.result.contains("extra"));
    EXPECT_NE(log().find("  check: signed manifest OK, 1.3.0 available (have 1.2.0)\n"), std::string::npos);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(CheckThread, RefusalsAreMarkedAndLogged) {
    nlohmann::json tampered = dwtest::signed_manifest(key, fields("1.3.0"));
    // Changed after signing, so the signature no longer fits. The off-host manifest below is
    // signed with its foreign link, so there the link check alone has to refuse it.
    tampered["size"] = 99999;
    nlohmann::json off_host = dwtest::signed_manifest(key, {.version = "1.3.0", .url = "http://example.com/x.exe"});
    const struct {
        const char* name;
        QByteArray body;
        QString min;
        std::string reason;
    } cases[] = {
        {"tampered", QByteArray::fromStdString(tampered.dump()), "",
         "BAD SIGNATURE - this update was not published by Quillbridge"},
        {"off host", QByteArray::fromStdString(off_host.dump()), "", "the download link is not on the update server"},
        {"below the mark", QByteArray::fromStdString(dwtest::signed_manifest(key, fields("1.3.0")).dump()), "1.4",
         "this is OLDER than an update this PC already started downloading (possible rollback attack)"},
        // A body past the cap is cut there, and the cut text is no JSON.
        {"oversized", "{\"notes\": \"" + QByteArray(300000, 'x') + "\"}", "", "the update manifest is not valid JSON"},
    };
    for (const auto& c : cases) {
        serve(c.body);
        const Outcome o = check(c.min);
        ASSERT_EQ(o.emitted, 1) << c.name;
        EXPECT_EQ(o.result.value("__error__").toString().toStdString(), "Update refused: " + c.reason) << c.name;
        EXPECT_EQ(o.result.value("__rejected__"), QVariant(true)) << c.name;
        // Just the two marker keys: no field of a refused manifest is handed on.
        EXPECT_EQ(o.result.size(), 2) << c.name;
        // The log grows over the loop, so each case searches for its own reason.
        EXPECT_NE(log().find("  check: manifest REFUSED from " + channel().toStdString() + ": " + c.reason + "\n"),
                  std::string::npos)
            << c.name;
    }
    EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST_F(CheckThread, FailuresCarryTheClientsTextWithoutALogLine) {
    LoopbackServer::Route r = dwtest::body_route("server words");
    r.status = 500;
    r.reason = "Please install http://evil.example/fix.exe";
    server.route("/dateweave/update.json", r);
    Outcome o = check();
    ASSERT_EQ(o.emitted, 1);
    // Comparing the whole map also proves that __rejected__ is absent: a failed request says
    // nothing about the manifest.
    EXPECT_EQ(o.result, (QVariantMap{{"__error__", "HTTP Error 500"}}));

    LoopbackServer::Route drip;
    drip.mode = LoopbackServer::Route::drip;
    server.route("/dateweave/update.json", drip);
    o = check();
    EXPECT_EQ(o.result, (QVariantMap{{"__error__", "the update server took too long to answer"}}));
    EXPECT_EQ(log(), "");
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(CheckThread, StopRequestEndsTheCheckWithoutAnAnswer) {
    LoopbackServer::Route silent;
    silent.mode = LoopbackServer::Route::silent;
    server.route("/dateweave/update.json", silent);
    // Replaces the fixture's short limits, so that a 1500 ms timeout cannot end the check before
    // the stop does.
    limits = dw::MANIFEST_LIMITS;
    const Outcome o = check({}, [&](dw::UpdateCheckThread& thread) {
        // Waits for the request to arrive, so the stop meets a check that is already waiting for
        // its answer. A failed ASSERT leaves only this lambda; check still waits for the thread.
        ASSERT_TRUE(dwtest::wait_until([&] { return !server.requests().empty(); }, 3000));
        thread.requestInterruption();
    });
    EXPECT_EQ(o.emitted, 0);
    EXPECT_EQ(log(), "");
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace

/*
 * Runs dw::UpdateDownloadThread from a signed manifest record to an installer file on disk. offer
 * builds the record, serve sets the bytes the server sends, and download runs one thread to its
 * end and gathers its signals, destination and request flag. Signed and served bytes are set
 * separately, so a test creates a mismatch by signing one string and serving another. The outcomes
 * follow the thread's order of work: a record refused before any request, a failed or stopped
 * transfer, a file refused and deleted after the transfer, and a verified file announced by
 * verified_ok and then ok.
 */
#include "app/update/update_download_thread.h"

#include <filesystem>
#include <fstream>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "tests/app/app_test_util.h"
#include "tests/app/update/loopback_server.h"
#include "tests/engine/update/test_signer.h"

namespace fs = std::filesystem;
using dwtest::LoopbackServer;

namespace {

// The last part of this path is also the name the saved file is expected to have.
constexpr const char* INSTALLER_PATH = "/dateweave/Date_Weave_Setup_1.3.0.exe";

struct DownloadThread : ::testing::Test {
    dwtest::TempDir data;
    // Must stay below data: members are initialised in the order they are declared, and this one
    // reads data.path(). It is also destroyed first, before the folder.
    dwtest::EnvGuard env{{"LOCALAPPDATA", data.path()}};
    dwtest::TestKey key;
    LoopbackServer server;
    // 1000 + 13 = 1013 bytes. The first test expects that number in the log line, so the two must
    // change together.
    std::string bytes = std::string(1000, 'i') + "the installer";

    void SetUp() override { ASSERT_TRUE(key.ok()); }

    std::string manifest_url() const { return server.url("/dateweave/update.json"); }

    // The check's record of a manifest signing `signed_bytes`.
    QVariantMap offer(const std::string& signed_bytes, long long size = -1) {
        dwtest::ManifestFields f;
        f.url = server.url(INSTALLER_PATH);
        f.sha256 = dwtest::sha256_of(signed_bytes);
        // A negative size stands for the true length of signed_bytes. The size is set before
        // signing, so the signature fits the value used.
        f.size = size >= 0 ? size : static_cast<long long>(signed_bytes.size());
        const auto j = dwtest::signed_manifest(key, f);
        QVariantMap m;
        for (auto it = j.begin(); it != j.end(); ++it) {
            // Text stays text and the rest becomes qlonglong, so size reaches the thread as a
            // whole number and not as a string.
            if (it->is_string())
                m.insert(QString::fromStdString(it.key()), QString::fromStdString(it->get<std::string>()));
            else
                m.insert(QString::fromStdString(it.key()), qlonglong(it->get<long long>()));
        }
        return m;
    }
    void serve(const std::string& body) {
        server.route(INSTALLER_PATH, dwtest::body_route(QByteArray::fromStdString(body)));
    }

    // order holds the names of the final signals as they arrive, which the separate vectors cannot
    // show. Progress is left out of it.
    struct Outcome {
        std::vector<QString> failed, ok, verified_ok;
        std::vector<int> progress;
        std::vector<std::string> order;
        QString dest;
        bool requested = false;
    };
    Outcome download(const QVariantMap& info, const std::function<void(dw::UpdateDownloadThread&)>& during = {}) {
        dw::UpdateDownloadThread t(info, nullptr, QString::fromStdString(key.public_hex()),
                                   QString::fromStdString(manifest_url()));
        // The deadline of 0 does not cut a transfer short: the trickling download below runs for
        // 400 ms under it and ends by the stop. The byte cap leaves room for one byte more than
        // the largest size.
        t.set_limits({3000, 0, dw::UPDATE_MAX_SIZE + 1});
        Outcome o;
        // The direct connections run these lambdas in the download thread at the moment of the
        // signal. The thread object belongs to the test's thread, which only blocks in wait, so
        // queued calls would not be delivered in time. For the same reason the outcome must not be
        // read before wait returns.
        QObject::connect(
            &t, &dw::UpdateDownloadThread::failed, &t,
            [&](const QString& s) {
                o.failed.push_back(s);
                o.order.push_back("failed");
            },
            Qt::DirectConnection);
        QObject::connect(
            &t, &dw::UpdateDownloadThread::ok, &t,
            [&](const QString& s) {
                o.ok.push_back(s);
                o.order.push_back("ok");
            },
            Qt::DirectConnection);
        QObject::connect(
            &t, &dw::UpdateDownloadThread::verified_ok, &t,
            [&](const QString& s) {
                o.verified_ok.push_back(s);
                o.order.push_back("verified_ok");
            },
            Qt::DirectConnection);
        QObject::connect(
            &t, &dw::UpdateDownloadThread::progress, &t, [&](int p) { o.progress.push_back(p); }, Qt::DirectConnection);
        t.start();
        if (during) during(t);
        EXPECT_TRUE(t.wait(20000));
        o.dest = t.dest();
        o.requested = t.requested();
        return o;
    }
    std::string update_dir() const { return data / "DateWeave/DateWeaveUpdate"; }
    std::string log() const { return dwtest::file_text(data / "DateWeave/update.log"); }
};

TEST_F(DownloadThread, DownloadsAndVerifiesTheSignedInstaller) {
    serve(bytes);
    const Outcome o = download(offer(bytes));
    ASSERT_TRUE(o.failed.empty()) << o.failed[0].toStdString();
    // The version is announced before the path, so a receiver of ok has already been told which
    // version was verified.
    EXPECT_EQ(o.order, (std::vector<std::string>{"verified_ok", "ok"}));
    EXPECT_EQ(o.verified_ok[0], "1.3.0");
    EXPECT_EQ(o.ok[0], o.dest);
    const fs::path dest = o.dest.toStdString();
    EXPECT_EQ(dest.filename(), "Date_Weave_Setup_1.3.0.exe");
    // The file lies in a folder of its own, one level below the update folder, and that inner
    // folder is open to its owner alone.
    EXPECT_EQ(dest.parent_path().parent_path(), fs::path(update_dir()));
    EXPECT_EQ(dwtest::file_text(dest), bytes);
    EXPECT_EQ((fs::status(dest.parent_path()).permissions() & fs::perms::all), fs::perms::owner_all);
    ASSERT_FALSE(o.progress.empty());
    EXPECT_EQ(o.progress.back(), 100);
    // Equal neighbours would pass this check, so the count below is needed to show that 100 is
    // reported once.
    EXPECT_TRUE(std::is_sorted(o.progress.begin(), o.progress.end()));
    EXPECT_EQ(std::count(o.progress.begin(), o.progress.end(), 100), 1);
    EXPECT_NE(
        log().find("download: 1.3.0 verified (size 1013, sha256 " + dwtest::sha256_of(bytes) + ") -> " + dest.string()),
        std::string::npos)
        << log();
}

TEST_F(DownloadThread, ARefusedManifestSendsNoRequestAndMakesNoFolder) {
    serve(bytes);
    QVariantMap info = offer(bytes);
    // Replaced after signing, while the other fields stay as they were, so the signature alone is
    // the ground for refusal.
    info["sig"] = QString(128, '0');
    const Outcome o = download(info);
    ASSERT_EQ(o.failed.size(), 1u);
    EXPECT_TRUE(o.failed[0].startsWith("Update refused: ")) << o.failed[0].toStdString();
    EXPECT_TRUE(o.failed[0].endsWith("\n\nNothing was downloaded or installed."));
    // The record is checked before a destination is chosen, a folder made or a request sent, so
    // none of these may have left a trace. The flag is the thread's own account; the server's
    // empty list confirms it from outside.
    EXPECT_FALSE(o.requested);
    EXPECT_TRUE(o.dest.isEmpty());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(update_dir()));
    EXPECT_NE(log().find("download: REFUSED before downloading: "), std::string::npos);
}

TEST_F(DownloadThread, IntegrityFailuresDeleteTheFile) {
    std::string wrong = bytes;
    // One byte differs and the length stays 1013, so the size check passes and the digest has to
    // catch it.
    wrong[10] = 'X';
    const struct {
        const char* name;
        std::string served;
        std::string reason;
    } cases[] = {
        {"one byte too many", bytes + "!", "the download is larger than the signed size"},
        {"ends early", bytes.substr(0, 500), "the download is not the signed size"},
        {"right size, wrong bytes", wrong, "SHA-256 mismatch - the file is not the signed installer"},
    };
    for (const auto& c : cases) {
        serve(c.served);
        // Each round signs the same 1013 bytes, while the served bodies are 1014, 500 and 1013
        // bytes long.
        const Outcome o = download(offer(bytes));
        ASSERT_EQ(o.failed.size(), 1u) << c.name;
        EXPECT_EQ(o.failed[0].toStdString(), "The downloaded update failed its integrity check (" + c.reason +
                                                 "). The file was deleted; nothing was installed.")
            << c.name;
        EXPECT_TRUE(o.ok.empty() && o.verified_ok.empty()) << c.name;
        // The path is still reported although the file is gone, so a filled dest does not mean
        // success; only ok does.
        EXPECT_FALSE(o.dest.isEmpty()) << c.name;
        EXPECT_FALSE(fs::exists(o.dest.toStdString())) << c.name;
        // 100 is allowed here, because two of the cases deliver all the signed bytes and are
        // refused afterwards. Full progress does not mean a verified file.
        for (int p : o.progress) EXPECT_LT(p, 101) << c.name;
        EXPECT_NE(log().find("download: REFUSED after downloading (file deleted): " + c.reason), std::string::npos)
            << c.name;
    }
}

TEST_F(DownloadThread, AServerThatClosesEarlyGivesAShortDownload) {
    LoopbackServer::Route r;
    r.body = QByteArray::fromStdString(bytes.substr(0, 400));
    // The answer announces 1013 bytes but carries 400. The early end shows up as a wrong size, not
    // as a network error, so the size check has to stay even where the server states a length.
    r.declared_length = static_cast<qint64>(bytes.size());
    server.route(INSTALLER_PATH, r);
    const Outcome o = download(offer(bytes));
    ASSERT_EQ(o.failed.size(), 1u);
    EXPECT_EQ(o.failed[0].toStdString(),
              "The downloaded update failed its integrity check (the download is not the signed size). The file was "
              "deleted; nothing was installed.");
    EXPECT_FALSE(fs::exists(o.dest.toStdString()));
}

TEST_F(DownloadThread, AnHttpErrorCreatesNoFile) {
    LoopbackServer::Route r;
    r.status = 404;
    r.reason = "Not Found";
    r.body = "no such installer";
    server.route(INSTALLER_PATH, r);
    const Outcome o = download(offer(bytes));
    ASSERT_EQ(o.failed.size(), 1u);
    EXPECT_EQ(o.failed[0], "HTTP Error 404");
    EXPECT_TRUE(o.requested);
    // The folder has been made by this point, but the text of the error page must not be saved in
    // it as an installer.
    EXPECT_TRUE(fs::is_empty(fs::path(o.dest.toStdString()).parent_path()));
    // The log adds the type of the exception, while the signal carries the text alone.
    EXPECT_NE(log().find("download: failed: FetchError('HTTP Error 404')"), std::string::npos) << log();
}

TEST_F(DownloadThread, AStopDuringTheDownloadDeletesThePartialFile) {
    // The body trickles in a byte at a time, far short of the signed 1000, then a stop.
    LoopbackServer::Route r;
    r.mode = LoopbackServer::Route::drip;
    server.route(INSTALLER_PATH, r);
    const Outcome o = download(offer(std::string(1000, 'x')), [](dw::UpdateDownloadThread& t) {
        // At one byte every 50 ms this lets about eight bytes in, so there is a partial file to
        // delete and some progress to check. A much shorter pause could stop the thread before any
        // data came.
        QThread::msleep(400);
        t.requestInterruption();
    });
    ASSERT_EQ(o.failed.size(), 1u);
    // Unlike the check thread, which ends a stop without a signal, this one reports it through
    // failed.
    EXPECT_EQ(o.failed[0], "Cancelled.");
    ASSERT_FALSE(o.progress.empty());
    EXPECT_TRUE(std::is_sorted(o.progress.begin(), o.progress.end()));
    EXPECT_LT(o.progress.back(), 100);
    EXPECT_FALSE(fs::exists(o.dest.toStdString()));  // the partial file is gone
    EXPECT_TRUE(o.ok.empty());
}

TEST_F(DownloadThread, ProgressReaches100OnlyWithTheWholeSignedSize) {
    // 999 of 1000 signed bytes: 99 %, and the short download is refused.
    const std::string signed_bytes(1000, 'b');
    serve(signed_bytes.substr(0, 999));
    const Outcome o = download(offer(signed_bytes));
    ASSERT_FALSE(o.progress.empty());
    // 999 * 100 / 1000 is 99.9, and the part after the point is dropped. Rounding to the nearest
    // number would show 100 for an incomplete file.
    EXPECT_EQ(o.progress.back(), 99);
    ASSERT_EQ(o.failed.size(), 1u);
    EXPECT_NE(o.failed[0].indexOf("the download is not the signed size"), -1);
}

TEST_F(DownloadThread, ManifestJsonKeepsTheTypesTheGateChecks) {
    // One value of each kind, as each has to come out as its own JSON type: true must not turn
    // into 1, nor a whole number into text or a fraction.
    QVariantMap m{{"version", "1.3.0"}, {"size", qlonglong(1234)}, {"flag", true}, {"ratio", 1.5}};
    const nlohmann::json j = dw::manifest_json(m);
    EXPECT_TRUE(j.at("version").is_string());
    EXPECT_TRUE(j.at("size").is_number_integer());
    EXPECT_TRUE(j.at("flag").is_boolean());
    EXPECT_TRUE(j.at("ratio").is_number_float());  // refused by the gate as a size
}

}  // namespace

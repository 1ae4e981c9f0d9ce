// The whole update road on this computer: a loopback update server offers a signed
// build whose installer is the stand-in; a separate program process checks, downloads,
// hands over and quits; the stand-in then "installs" and records that it ran.
#include <filesystem>
#include <fstream>

#include <QProcess>

#include <gtest/gtest.h>

#include "tests/app/app_test_util.h"
#include "tests/app/update/loopback_server.h"
#include "tests/engine/update/test_signer.h"

namespace fs = std::filesystem;
using dwtest::LoopbackServer;

namespace {

bool eventually(const std::function<bool()>& done, int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (done()) return true;
        QThread::msleep(20);
    }
    return done();
}

struct UpdateRoad : ::testing::Test {
    dwtest::TempDir data;
    dwtest::TestKey key;
    LoopbackServer server;
    std::string standin = dwtest::file_text(DW_INSTALLER_STANDIN);

    void SetUp() override { ASSERT_TRUE(key.ok()); }

    // Publishes build 9.0.0 whose manifest signs `signed_bytes` while the server hands
    // out `served`.
    void publish(const std::string& signed_bytes, const std::string& served) {
        dwtest::ManifestFields f;
        f.version = "9.0.0";
        f.url = server.url("/dateweave/Date_Weave_Setup_9.0.0.exe");
        f.sha256 = dwtest::sha256_of(signed_bytes);
        f.size = static_cast<long long>(signed_bytes.size());
        server.route("/dateweave/update.json",
                     dwtest::body_route(QByteArray::fromStdString(dwtest::signed_manifest(key, f).dump())));
        server.route("/dateweave/Date_Weave_Setup_9.0.0.exe", dwtest::body_route(QByteArray::fromStdString(served)));
    }

    struct Road {
        int status = -1;
        qint64 pid = 0;
        std::string out;
    };
    // Runs the program's side as its own process and waits until it has quit.
    Road run(const std::vector<std::string>& extra = {}) {
        QProcess p;
        QStringList args{QString::fromStdString(server.url("/dateweave/update.json")),
                         QString::fromStdString(key.public_hex()), "--wait", "5"};
        for (const auto& e : extra) args << QString::fromStdString(e);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LOCALAPPDATA", QString::fromStdString(data.path()));
        env.remove("DW_STANDIN_MODE");
        p.setProcessEnvironment(env);
        p.setStandardInputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        // The installer must not hold this test's pipe: its output goes to a file.
        p.setStandardOutputFile(QString::fromStdString(data / "harness.out"));
        p.start(DW_UPDATE_HARNESS, args);
        Road r;
        if (!p.waitForStarted(10000)) return r;
        r.pid = p.processId();
        p.waitForFinished(60000);
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = dwtest::file_text(data / "harness.out");
        return r;
    }

    std::vector<std::string> attempts() const {
        std::vector<std::string> out;
        const std::string base = data / "DateWeave/DateWeaveUpdate";
        if (!fs::exists(base)) return out;
        for (const auto& e : fs::directory_iterator(base))
            if (e.is_directory() && e.path().filename().string().rfind("u_", 0) == 0) out.push_back(e.path().string());
        return out;
    }
};

TEST_F(UpdateRoad, CheckDownloadHandOverQuitAndTheInstallerRuns) {
    publish(standin, standin);
    const Road road = run();
    ASSERT_EQ(road.status, 0) << road.out;
    EXPECT_NE(road.out.find("check: offered 9.0.0"), std::string::npos) << road.out;
    EXPECT_NE(road.out.find("note: installer confirmed running"), std::string::npos) << road.out;
    EXPECT_NE(road.out.find("handover: ok "), std::string::npos) << road.out;

    const auto dirs = attempts();
    ASSERT_EQ(dirs.size(), 1u);
    const std::string log = dirs[0] + "/dateweave_iss.log";
    // The program quit, and only then did the installer go on.
    ASSERT_TRUE(eventually([&] { return dwtest::file_text(log).find("\ninstalled\n") != std::string::npos; }))
        << dwtest::file_text(log);
    const std::string text = dwtest::file_text(log);
    EXPECT_NE(text.find("Waiting for DateWeave (process " + std::to_string(road.pid) + ") to close"),
              std::string::npos);
    EXPECT_LT(text.find("to close"), text.find("has closed"));
    EXPECT_NE(text.find("self sha256 " + dwtest::sha256_of(standin)), std::string::npos);
    EXPECT_TRUE(fs::exists(dirs[0] + "/installed.txt"));
    const std::string marker = dwtest::file_text(data / "DateWeave/pending_update.json");
    EXPECT_NE(marker.find("\"version\": \"9.0.0\""), std::string::npos) << marker;
    EXPECT_NE(dwtest::file_text(data / "DateWeave/update.log").find("download: 9.0.0 verified (size "),
              std::string::npos);
}

TEST_F(UpdateRoad, ATamperedDownloadIsRefusedAndNothingRuns) {
    std::string tampered = standin;
    tampered[tampered.size() / 2] ^= 0x5a;
    publish(standin, tampered);
    const Road road = run();
    EXPECT_EQ(road.status, 1);
    EXPECT_NE(road.out.find("download: failed The downloaded update failed its integrity check (SHA-256 mismatch - the "
                            "file is not the signed installer). The file was deleted; nothing was installed."),
              std::string::npos)
        << road.out;
    const auto dirs = attempts();
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_TRUE(fs::is_empty(dirs[0]));  // no installer file, no log: nothing ran
}

TEST_F(UpdateRoad, AnInstallerChangedAfterTheDownloadIsRefusedAndNothingRuns) {
    publish(standin, standin);
    const Road road = run({"--tamper-after-download"});
    EXPECT_EQ(road.status, 1);
    EXPECT_NE(road.out.find("note: REFUSED: the installer changed after it was verified - it was NOT run"),
              std::string::npos)
        << road.out;
    EXPECT_NE(road.out.find("handover: failed the installer changed after it was verified - it was NOT run"),
              std::string::npos);
    const auto dirs = attempts();
    ASSERT_EQ(dirs.size(), 1u);
    QThread::msleep(300);
    EXPECT_FALSE(fs::exists(dirs[0] + "/dateweave_iss.log"));
    EXPECT_FALSE(fs::exists(dirs[0] + "/installed.txt"));
    EXPECT_FALSE(fs::exists(data / "DateWeave/pending_update.json"));
}

}  // namespace

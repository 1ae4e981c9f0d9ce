// The program's update road in a process of its own, for the end-to-end test: check
// the manifest, download and verify the installer, hand over to it, and quit. The
// installer (the stand-in) waits for this process to end before it "installs".
//
//   dw_update_harness MANIFEST_URL PUBKEY_HEX [--tamper-after-download] [--wait SECONDS]
//
// Prints one line per step: "check: ...", "download: ...", "note: ...", "handover: ...".
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <QCoreApplication>
#include <QThread>

#include "app/update/update_check_thread.h"
#include "app/update/update_download_thread.h"
#include "engine/base/constants.h"
#include "engine/update/handover.h"

// Runs the update in three steps, each fed by the one before: the check thread gives an offer map,
// the download thread turns it into an installer path and a map of verified values, and a worker
// thread hands path, sha256 and version to dw::start_update. Main waits for each thread to end
// before it reads the result, so the shared locals need no lock. The exit code is 2 for too few
// arguments, 1 when a step fails and 0 after a good handover.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::cerr << "usage: dw_update_harness MANIFEST_URL PUBKEY_HEX [--tamper-after-download] [--wait SECONDS]\n";
        return 2;
    }
    const QString url = QString::fromLocal8Bit(argv[1]);
    const QString pub = QString::fromLocal8Bit(argv[2]);
    bool tamper = false;
    double wait = dw::UPDATE_START_WAIT;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--tamper-after-download") tamper = true;
        // The ++i also consumes the number, so it is not read as an option; a trailing --wait
        // without a number leaves the default.
        if (a == "--wait" && i + 1 < argc) wait = std::stod(argv[++i]);
    }
    // std::endl flushes, so a process reading this output through a pipe sees each step as it
    // happens.
    const auto say = [](const std::string& line) { std::cout << line << std::endl; };

    QVariantMap offer;
    {
        dw::UpdateCheckThread check(url, QString::fromLatin1(dw::APP_VERSION.data(), int(dw::APP_VERSION.size())),
                                    nullptr, pub);
        // The direct connection runs the lambda in the emitting thread. A queued one would need
        // the main thread's event loop, which never runs here, and offer would stay empty.
        QObject::connect(
            &check, &dw::UpdateCheckThread::done, &check, [&](const QVariantMap& r) { offer = r; },
            Qt::DirectConnection);
        check.start();
        check.wait();
    }
    if (offer.isEmpty() || offer.contains("__error__")) {
        say("check: no offer " + offer.value("__error__").toString().toStdString());
        return 1;
    }
    say("check: offered " + offer.value("version").toString().toStdString());

    QString installer, failure;
    QVariantMap verified;
    {
        dw::UpdateDownloadThread download(offer, nullptr, pub, url);
        QObject::connect(
            &download, &dw::UpdateDownloadThread::ok, &download, [&](const QString& path) { installer = path; },
            Qt::DirectConnection);
        QObject::connect(
            &download, &dw::UpdateDownloadThread::failed, &download, [&](const QString& text) { failure = text; },
            Qt::DirectConnection);
        download.start();
        download.wait();
        // Read after wait() and copied out before the block ends, because the thread object is
        // destroyed there.
        verified = download.verified();
    }
    if (installer.isEmpty()) {
        say("download: failed " + failure.toStdString());
        return 1;
    }
    say("download: ok " + installer.toStdString());
    // The temporary stream closes at the end of this statement, so the extra eight bytes are in
    // the file before the handover starts, while the sha256 passed on is still the one from the
    // download.
    if (tamper) std::ofstream(installer.toStdString(), std::ios::binary | std::ios::app) << "tampered";

    dw::HandOverResult result;
    QThread* worker = QThread::create([&] {
        dw::StartUpdateOptions o;
        o.note = [&](const std::string& n) { say("note: " + n); };
        o.wait = wait;
        // An exception that left the thread's function would end the whole process, so it becomes
        // a failed result and the handover line is still printed.
        try {
            result = dw::start_update(installer.toStdString(), verified.value("sha256").toString().toStdString(),
                                      verified.value("version").toString().toStdString(), o);
        } catch (const std::exception& e) {
            result = {false, e.what()};
        }
    });
    worker->start();
    worker->wait();
    delete worker;
    say(std::string("handover: ") + (result.ok ? "ok " : "failed ") + result.text);
    // Quitting is what lets the installer go on.
    return result.ok ? 0 : 1;
}

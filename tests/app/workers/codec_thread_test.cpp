// The codec download against a loopback HTTPS server standing for Cisco, with the
// switch turned on by the development hooks: what is installed, and what is refused
// without leaving a library behind.
#include "app/workers/codec_thread.h"

#include <filesystem>

#include <sys/stat.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "engine/base/digest.h"
#include "engine/ffmpeg/encoder.h"
#include "engine/ffmpeg/openh264.h"
#include "engine/ffmpeg/tools.h"
#include "engine/platform/file_access.h"
#include "tests/app/app_test_util.h"
#include "tests/app/workers/codec_test_util.h"

namespace {

using dwtest::LoopbackServer;

// Folds the outcomes of a download into one string, so a test compares a single value: "installed
// " and the path, "cancelled", or the error's message. An exception of another type still escapes
// to the caller.
std::string download(const dw::CancelEvent* cancel = nullptr, double timeout = 10) {
    try {
        return "installed " + dw::download_openh264(cancel, timeout);
    } catch (const dw::Cancelled&) {
        return "cancelled";
    } catch (const dw::Error& e) {
        return e.what();
    }
}

// Everything in the codec folder (none when it was never made).
std::vector<std::string> codec_files() {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code a folder that does not exist gives an empty range instead of an
    // exception.
    for (const auto& e : std::filesystem::directory_iterator(dw::codec_dir(), ec))
        out.push_back(e.path().filename().string());
    // The directory is read in no particular order, and the tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
}

// TOOLS and ENC_CACHE outlive a single test, and an install empties both. The fixture saves them
// before each test and puts them back afterwards, clearing whichever was empty.
class CodecDownload : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, which would otherwise reach through the null
        // server.
        ASSERT_TRUE(codec.ready()) << "no throw-away certificate (openssl missing?)";
        tools = dw::TOOLS.get();
        encoder = dw::ENC_CACHE.get();
    }
    void TearDown() override {
        tools ? dw::TOOLS.set(*tools) : dw::TOOLS.clear();
        encoder ? dw::ENC_CACHE.set(*encoder) : dw::ENC_CACHE.clear();
    }
    // The message names the configured address, even when the failure comes from a redirect to
    // another one.
    std::string failed(const std::string& reason) const {
        return "Could not download OpenH264 from Cisco (" + codec.url() + "): " + reason;
    }
    dwtest::CodecServer codec;
    std::optional<dw::ToolPair> tools;
    std::optional<std::string> encoder;
};

TEST_F(CodecDownload, InstallsTheVerifiedLibrary) {
    ASSERT_TRUE(dw::needs_openh264());
    ASSERT_EQ(dw::openh264_state(), "missing");
    // Both are filled only so that the checks after the download can show that an install empties
    // them.
    dw::TOOLS.set({"/x/ffmpeg", "/x/ffprobe"});
    dw::ENC_CACHE.set("libx264");

    EXPECT_EQ(download(), "installed " + dw::_openh264_file());
    EXPECT_EQ(dw::read_all(dw::_openh264_file()), codec.library());
    struct stat st {};
    ASSERT_EQ(::stat(dw::_openh264_file().c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits in the comparison, so the mode has to be exactly
    // 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // The complete listing also shows that no temporary file stayed next to the library.
    EXPECT_EQ(codec_files(), std::vector<std::string>{"libopenh264.so.8"});
    EXPECT_EQ(dw::openh264_state(), "ok");
    EXPECT_FALSE(dw::TOOLS.get());
    EXPECT_FALSE(dw::ENC_CACHE.get());
    ASSERT_EQ(codec.server().requests().size(), 1u);
    EXPECT_EQ(codec.server().requests()[0].user_agent, "DateWeave/1.2.0");

    // A download never takes the user's off marker away.
    dw::set_openh264_enabled(false);
    EXPECT_EQ(download(), "installed " + dw::_openh264_file());
    EXPECT_EQ(dw::openh264_state(), "disabled");
}

TEST_F(CodecDownload, RefusedDownloadsLeaveNoLibrary) {
    std::string exact(std::size_t(dw::OPENH264_MAX_BYTES), 'x');
    const std::string other = codec.library() + "!";
    // Each body gets one step further than a simpler fault would. The bomb is 64 MiB of zeros that
    // bzip2 packs into very little, so it passes the limit on the download and has to be refused
    // while unpacking. The last one is a valid archive, one byte longer inside than the expected
    // library, so only the checksum can tell.
    const struct {
        std::string name;
        std::string body;
        std::string message;
    } cases[] = {
        {"one byte over the size limit", exact + "x", failed("the download is larger than expected")},
        // Exactly the limit passes the size check and then fails as what it is.
        {"exactly the size limit", exact, "The OpenH264 download was damaged (not a valid archive)."},
        {"not bzip2", "<html>a proxy's error page</html>", "The OpenH264 download was damaged (not a valid archive)."},
        {"a bzip2 bomb", dwtest::bzip2_bytes(std::string(64u << 20, '\0')),
         "The OpenH264 download was damaged (not a valid archive)."},
        {"another library", dwtest::bzip2_bytes(other),
         "The OpenH264 download does not match Cisco's published checksum (" + dw::sha256_hex(other).substr(0, 16) +
             "...); it was not installed."},
    };
    for (const auto& c : cases) {
        codec.serve(c.body);
        EXPECT_EQ(download(), c.message) << c.name;
        EXPECT_EQ(codec_files(), std::vector<std::string>{}) << c.name;
    }
    // A library already there stays as it was.
    codec.install_library();
    // The refused bytes must not touch the installed file, so its content is compared as well as
    // its name.
    codec.serve(dwtest::bzip2_bytes(other));
    EXPECT_NE(download().find("does not match"), std::string::npos);
    EXPECT_EQ(dw::read_all(dw::_openh264_file()), codec.library());
    EXPECT_EQ(codec_files(), std::vector<std::string>{"libopenh264.so.8"});
}

TEST_F(CodecDownload, ServerFailuresAreNamed) {
    LoopbackServer plain;
    // The plain server offers the correct library, so following the redirect would succeed; only
    // refusing it gives the expected message.
    plain.route("/lib.bz2", dwtest::body_route(QByteArray::fromStdString(dwtest::bzip2_bytes(codec.library()))));
    codec.server().route(dwtest::CodecServer::PATH, dwtest::redirect_route(302, plain.url("/lib.bz2")));
    EXPECT_EQ(download(), failed("the download was redirected away from HTTPS"));
    EXPECT_TRUE(plain.requests().empty());  // the plain address was never asked

    LoopbackServer::Route missing;
    missing.status = 404;
    missing.reason = "Not Found";
    codec.server().route(dwtest::CodecServer::PATH, missing);
    EXPECT_EQ(download(), failed("HTTP Error 404"));

    LoopbackServer::Route silent;
    silent.mode = LoopbackServer::Route::silent;
    codec.server().route(dwtest::CodecServer::PATH, silent);
    // Half a second instead of the default ten keeps the wait for a silent server short.
    EXPECT_EQ(download(nullptr, 0.5), failed("the server did not answer in time"));

    // Without the test certificate the server is not trusted; nothing is read.
    codec.serve(dwtest::bzip2_bytes(codec.library()));
    codec.env.unset("DATEWEAVE_OPENH264_CA_TEST");
    // The count is taken first because the earlier cases already made requests. A failed TLS
    // handshake ends before any HTTP request is sent, so it must not grow.
    const std::size_t asked = codec.server().requests().size();
    EXPECT_EQ(download(), failed("the server's certificate could not be verified"));
    EXPECT_EQ(codec.server().requests().size(), asked);
    EXPECT_EQ(codec_files(), std::vector<std::string>{});
}

TEST_F(CodecDownload, ChecksumsMissingMeansNoDownload) {
    for (const std::string digest : {"", "not-a-digest"}) {
        // The hook takes effect without a new server or fixture: the state turns to "unsupported"
        // and the download stops before it asks for anything.
        codec.env.set("DATEWEAVE_OPENH264_SHA256_TEST", digest);
        EXPECT_EQ(dw::openh264_state(), "unsupported");
        EXPECT_EQ(download(), "Cisco publishes no OpenH264 build for this processor.");
    }
    EXPECT_TRUE(codec.server().requests().empty());
    EXPECT_EQ(codec_files(), std::vector<std::string>{});
}

TEST_F(CodecDownload, CancelStopsTheDownloadAndWritesNothing) {
    dw::CancelEvent cancel;
    // Set before the call, the event has to win before the first request goes out.
    cancel.set();
    EXPECT_EQ(download(&cancel), "cancelled");
    EXPECT_TRUE(codec.server().requests().empty());

    LoopbackServer::Route drip;
    drip.mode = LoopbackServer::Route::drip;
    codec.server().route(dwtest::CodecServer::PATH, drip);
    dw::CancelEvent later;
    QThread* setter = QThread::create([&later] {
        // The 300 ms let the download get under way, and stay far below its 10 s timeout, so the
        // result is a cancel and not a timeout.
        QThread::msleep(300);
        later.set();
    });
    setter->start();
    EXPECT_EQ(download(&later), "cancelled");
    // The thread holds a reference to the local event and must have ended before it is deleted, as
    // destroying a running QThread aborts the program.
    setter->wait();
    delete setter;
    EXPECT_EQ(codec_files(), std::vector<std::string>{});
}

TEST_F(CodecDownload, TwoDownloadsAtOnceBothInstallWholeFiles) {
    std::string results[2];
    QThread* threads[2];
    for (int i = 0; i < 2; ++i) {
        // Each thread writes its own element, and both are read only after the threads were waited
        // for, so no lock is needed.
        threads[i] = QThread::create([&results, i] { results[i] = download(); });
        threads[i]->start();
    }
    for (QThread* t : threads) {
        ASSERT_TRUE(t->wait(30000));
        delete t;
    }
    for (const auto& r : results) EXPECT_EQ(r, "installed " + dw::_openh264_file());
    // Both write to the same final path, so the file must be one whole copy and not a mixture,
    // with nothing else left beside it.
    EXPECT_EQ(dw::read_all(dw::_openh264_file()), codec.library());
    EXPECT_EQ(codec_files(), std::vector<std::string>{"libopenh264.so.8"});
    // Two requests show that neither download relied on the other's result.
    EXPECT_EQ(codec.server().requests().size(), 2u);
}

TEST_F(CodecDownload, TheThreadReportsOneText) {
    const auto run = [] {
        dw::CodecThread thread;
        QSignalSpy done(&thread, &dw::CodecThread::done);
        thread.start();
        EXPECT_TRUE(done.wait(30000));
        // The spy returns at the first signal. Waiting for the thread lets it finish before the
        // signals are counted and before its object is destroyed.
        thread.wait();
        // A wrong number of signals becomes a text that matches neither expectation below, so the
        // failure shows the count.
        return done.size() == 1 ? done.at(0).at(0).toString() : QStringLiteral("signals: %1").arg(done.size());
    };
    // An empty text means success.
    EXPECT_EQ(run(), QString());
    EXPECT_EQ(dw::openh264_state(), "ok");
    codec.serve("damaged");
    EXPECT_EQ(run(), QStringLiteral("The OpenH264 download was damaged (not a valid archive)."));
}

}  // namespace

/*
 * Prepares everything a codec download needs on this machine: a self-signed certificate, a library
 * of fixed random bytes, the server that offers it compressed, and the environment hooks that lead
 * there. Each early return in the constructor leaves server_ null, which is how ready() tells that
 * the setup failed.
 */
#include "tests/app/workers/codec_test_util.h"

#include <cstdlib>
#include <filesystem>
#include <random>

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

#include "engine/base/digest.h"
#include "engine/ffmpeg/openh264.h"
#include "engine/ffmpeg/openh264_detail.h"
#include "engine/platform/file_access.h"
#include "tests/app/app_test_util.h"

namespace dwtest {

CodecServer::CodecServer() {
    app();
    const std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj "
        "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
        (dir_ / "key.pem") + " -out " + (dir_ / "cert.pem") + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return;
    QFile cert_file(QString::fromStdString(dir_ / "cert.pem")), key_file(QString::fromStdString(dir_ / "key.pem"));
    if (!cert_file.open(QIODevice::ReadOnly) || !key_file.open(QIODevice::ReadOnly)) return;
    const QSslCertificate cert(&cert_file, QSsl::Pem);
    const QSslKey key(&key_file, QSsl::Ec, QSsl::Pem);
    if (cert.isNull() || key.isNull()) return;

    // About 200 kB that do not pack to nothing, like a real library.
    std::mt19937 random(27);
    // Each byte holds 6 random bits, so 200000 bytes carry about 150000 bytes of content that
    // cannot be packed away. The fixed seed gives the same library in every run.
    library_.resize(200000);
    for (char& c : library_) c = char(random() % 64);

    std::filesystem::create_directories(dir_ / "data");
    env.set("LOCALAPPDATA", dir_ / "data");
    server_ = std::make_unique<LoopbackServer>(cert, key);
    // url() goes through server_, so the server has to exist before this hook is set.
    env.set("DATEWEAVE_OPENH264_URL_TEST", url());
    env.set("DATEWEAVE_OPENH264_SHA256_TEST", dw::sha256_hex(library_));
    // The certificate is self-signed, so it also serves as the authority that vouches for it.
    env.set("DATEWEAVE_OPENH264_CA_TEST", dir_ / "cert.pem");
    serve(bzip2_bytes(library_));
    dw::_forget_verified_openh264();
}

CodecServer::~CodecServer() {
    server_.reset();
    dw::_forget_verified_openh264();
}

void CodecServer::serve(const std::string& body) { server_->route(PATH, body_route(QByteArray::fromStdString(body))); }

void CodecServer::install_library() const {
    std::filesystem::create_directories(dw::codec_dir());
    dw::write_file(dw::_openh264_file(), library_);
}

}  // namespace dwtest

// A loopback HTTPS server that stands for Cisco's download, with a throw-away
// certificate, a small test library and the development hooks that turn the codec
// switch on and point the download at the server. The data folder is private to the
// object; the hooks are taken back when it goes.
#pragma once

#include <memory>
#include <string>

#include <QByteArray>
#include <QString>

#include "tests/app/update/loopback_server.h"
#include "tests/engine/ffmpeg/bzip2_util.h"
#include "tests/engine/test_util.h"

namespace dwtest {

class CodecServer {
public:
    static constexpr const char* PATH = "/libopenh264-2.7.0-linux64.8.so.bz2";

    CodecServer();
    ~CodecServer();
    bool ready() const { return server_ != nullptr; }
    LoopbackServer& server() { return *server_; }
    // The test library and its compressed download, served at PATH.
    const std::string& library() const { return library_; }
    std::string url(const QByteArray& path = PATH) const { return server_->url(path); }
    // Serves `body` at PATH with status 200.
    void serve(const std::string& body);
    // Installs the test library in the codec folder, as a finished download would.
    void install_library() const;
    // Ends the server: a download that is still reading fails at once.
    void stop() { server_.reset(); }
    EnvGuard env;

private:
    TempDir dir_;
    std::string library_;
    std::unique_ptr<LoopbackServer> server_;
};

}  // namespace dwtest

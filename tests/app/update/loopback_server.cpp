#include "tests/app/update/loopback_server.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "tests/app/app_test_util.h"

namespace dwtest {

// The server's objects, made and used on the server thread only.
class ServerCore : public QTcpServer {
public:
    explicit ServerCore(LoopbackServer* owner) : owner_(owner) {}

protected:
    void incomingConnection(qintptr fd) override {
        QTcpSocket* socket = nullptr;
        if (owner_->tls_) {
            auto* ssl = new QSslSocket(this);
            ssl->setSocketDescriptor(fd);
            ssl->setLocalCertificate(owner_->cert_);
            ssl->setPrivateKey(owner_->key_);
            ssl->startServerEncryption();
            socket = ssl;
        } else {
            socket = new QTcpSocket(this);
            socket->setSocketDescriptor(fd);
        }
        // A connection may carry several requests one after the other (the client keeps
        // connections open and reuses them), so each complete request is answered in turn.
        auto* buffer = new QByteArray;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            for (int end; (end = buffer->indexOf("\r\n\r\n")) >= 0;) {
                const QByteArray head = buffer->left(end);
                buffer->remove(0, end + 4);
                if (!answer(socket, head)) {
                    buffer->clear();
                    QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
                    return;
                }
            }
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
            delete buffer;
            socket->deleteLater();
        });
    }

private:
    // Answers one request; false when the connection stays with a stalling answer.
    bool answer(QTcpSocket* socket, const QByteArray& head) {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        LoopbackServer::Request req{first.value(1), {}};
        for (const QByteArray& line : lines)
            if (line.toLower().startsWith("user-agent:")) req.user_agent = line.mid(11).trimmed();
        owner_->record(req);
        const LoopbackServer::Route r = owner_->route_for(req.path);
        if (r.mode == LoopbackServer::Route::silent) {
            watch_close(socket);
            return false;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + " " + r.reason + "\r\n";
        const qint64 length = r.mode == LoopbackServer::Route::drip ? 1000000
                              : r.declared_length >= 0              ? r.declared_length
                                                                    : r.body.size();
        out += "Content-Length: " + QByteArray::number(length) + "\r\n";
        for (const auto& [name, value] : r.headers) out += name + ": " + value + "\r\n";
        out += "\r\n";
        if (r.mode == LoopbackServer::Route::answer) {
            socket->write(out + r.body);
            if (r.declared_length >= 0 && r.declared_length != r.body.size()) {
                socket->disconnectFromHost();
                return false;
            }
            // A client that asked for one request per connection gets the close.
            if (head.toLower().contains("\nconnection: close")) {
                socket->disconnectFromHost();
                return false;
            }
            return true;
        }
        socket->write(out);
        watch_close(socket);
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
        timer->start(50);
        return false;
    }

    void watch_close(QTcpSocket* socket) {
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this] { owner_->closed_++; });
    }

    LoopbackServer* owner_;
};

LoopbackServer::LoopbackServer() {
    dwtest::app();  // the server's event loop needs the application object
    start();
    while (!ready_.load()) QThread::msleep(5);
}

LoopbackServer::LoopbackServer(const QSslCertificate& cert, const QSslKey& key) : cert_(cert), key_(key), tls_(true) {
    dwtest::app();
    start();
    while (!ready_.load()) QThread::msleep(5);
}

LoopbackServer::~LoopbackServer() {
    quit();
    wait();
}

void LoopbackServer::run() {
    ServerCore core(this);
    core.listen(QHostAddress::LocalHost, 0);
    port_ = core.serverPort();
    ready_.store(true);
    exec();
}

void LoopbackServer::route(const QByteArray& path, Route r) {
    const std::lock_guard<std::mutex> l(lock_);
    routes_[path] = std::move(r);
}

std::string LoopbackServer::url(const QByteArray& path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path.toStdString();
}

std::vector<LoopbackServer::Request> LoopbackServer::requests() const {
    const std::lock_guard<std::mutex> l(lock_);
    return requests_;
}

LoopbackServer::Route LoopbackServer::route_for(const QByteArray& path) const {
    const std::lock_guard<std::mutex> l(lock_);
    if (const auto it = routes_.find(path); it != routes_.end()) return it->second;
    Route missing;
    missing.status = 404;
    missing.reason = "Not Found";
    missing.body = "no such page";
    return missing;
}

void LoopbackServer::record(Request r) {
    const std::lock_guard<std::mutex> l(lock_);
    requests_.push_back(std::move(r));
}

}  // namespace dwtest

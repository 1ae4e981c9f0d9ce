// A small HTTP server on 127.0.0.1, run on a thread of its own, with scripted routes:
// plain answers, redirects, a body that drips one byte at a time, and a connection
// that is accepted and never answered. It records every request it reads.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QThread>

namespace dwtest {

class LoopbackServer : public QThread {
public:
    struct Route {
        enum Mode { answer, drip, silent } mode = answer;
        int status = 200;
        QByteArray reason = "OK";
        QByteArray body;
        // A Content-Length other than the body's: the connection closes after the body.
        qint64 declared_length = -1;
        std::vector<std::pair<QByteArray, QByteArray>> headers;
    };
    struct Request {
        QByteArray path;
        QByteArray user_agent;
    };

    // Starts listening before it returns. With a certificate and key it speaks TLS.
    LoopbackServer();
    LoopbackServer(const QSslCertificate& cert, const QSslKey& key);
    ~LoopbackServer() override;

    void route(const QByteArray& path, Route r);
    quint16 port() const { return port_; }
    // "http://127.0.0.1:PORT" + path ("https://..." for a TLS server).
    std::string url(const QByteArray& path) const;
    std::vector<Request> requests() const;
    // Connections that the client closed while the server kept them open (drip, silent).
    int closed_by_client() const { return closed_.load(); }

protected:
    void run() override;

private:
    friend class ServerCore;
    Route route_for(const QByteArray& path) const;
    void record(Request r);

    mutable std::mutex lock_;
    std::map<QByteArray, Route> routes_;
    std::vector<Request> requests_;
    std::atomic<int> closed_{0};
    QSslCertificate cert_;
    QSslKey key_;
    bool tls_ = false;
    quint16 port_ = 0;
    std::atomic<bool> ready_{false};
};

// A manifest route that answers `body` with status 200.
inline LoopbackServer::Route body_route(QByteArray body) {
    LoopbackServer::Route r;
    r.body = std::move(body);
    return r;
}

inline LoopbackServer::Route redirect_route(int status, const std::string& location) {
    LoopbackServer::Route r;
    r.status = status;
    r.reason = "Moved";
    r.headers.emplace_back("Location", QByteArray::fromStdString(location));
    return r;
}

}  // namespace dwtest

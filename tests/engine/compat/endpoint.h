// A stand-in for the compatibility endpoint: an HTTP server on 127.0.0.1, on a thread
// of its own, that answers every POST with the next scripted reply and records each
// request whole (method, path, headers, body).
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dwtest {

// Listens on a free loopback port and serves one connection at a time on its own thread, while the
// test calls the client on another. A connection goes from serve() to handle(), which reads one
// request, records it, picks a reply and then sends it or stays silent. The replies and the
// recorded requests are shared by the two threads under mutex_. The destructor sets stop_ and
// joins; the waits poll in steps of 50 ms so that the thread notices it soon.
class Endpoint {
public:
    struct Reply {
        int status = 200;
        std::string body = R"({"ok":true})";
        bool silent = false;  // read the request, never answer
    };
    struct Request {
        std::string method, path, body;
        std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
        // Expects the name in lower case, as read_request() stores it. The first match wins, and a
        // missing header gives the same "" as an empty one.
        std::string header(const std::string& name) const {
            for (const auto& [n, v] : headers)
                if (n == name) return v;
            return {};
        }
    };

    Endpoint() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // sin_port stays 0, so the kernel picks a free port at the bind, and getsockname() then
        // tells which one.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last: the socket already listens and port_ is set, so url() is valid at once and
        // an early client waits in the backlog.
        thread_ = std::thread([this] { serve(); });
    }
    ~Endpoint() {
        stop_ = true;
        // Joined before the close, since serve() uses fd_ until it sees stop_.
        thread_.join();
        ::close(fd_);
    }
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    // The replies, one per request in order; the last one repeats.
    void script(std::vector<Reply> replies) {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Replaces whatever is left of an earlier script. The recorded requests stay, so their
        // count runs on through a test.
        replies_.assign(replies.begin(), replies.end());
    }
    std::string url(const std::string& path = "/api/dw/check.php") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<Request> requests() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            handle(c);
            ::close(c);
        }
    }
    // Reads until the headers and Content-Length bytes of body have arrived, or the
    // client gives up.
    bool read_request(int c, Request& r) {
        std::string data;
        std::size_t head_end = std::string::npos, need = 0;
        while (!stop_) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[8192];
            const ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) return false;
            data.append(buf, std::size_t(n));
            if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
                std::size_t at = data.find("\r\n");
                const std::string first = data.substr(0, at);
                r.method = first.substr(0, first.find(' '));
                // In "POST /x HTTP/1.1" the spaces are at 4 and 7, so two characters from 5 on
                // give "/x".
                r.path = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
                // The last header ends where head_end points, so the loop stops before the blank
                // line.
                while (at < head_end) {
                    const std::size_t next = data.find("\r\n", at + 2);
                    const std::string line = data.substr(at + 2, next - at - 2);
                    const std::size_t colon = line.find(':');
                    if (colon != std::string::npos) {
                        std::string name = line.substr(0, colon);
                        for (char& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
                        std::string value = line.substr(colon + 1);
                        value.erase(0, value.find_first_not_of(' '));
                        if (name == "content-length") need = std::stoul(value);
                        r.headers.emplace_back(name, value);
                    }
                    at = next;
                }
            }
            // With head_end at 100 and a length of 20, the request is complete at 124 bytes.
            // Without a Content-Length need stays 0 and the body is empty.
            if (head_end != std::string::npos && data.size() >= head_end + 4 + need) {
                r.body = data.substr(head_end + 4, need);
                return true;
            }
        }
        return false;
    }
    void handle(int c) {
        Request r;
        if (!read_request(c, r)) return;
        Reply reply;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // Recorded before any reply goes out, so once a client call has its answer, requests()
            // already holds the request.
            requests_.push_back(r);
            if (!replies_.empty()) {
                reply = replies_.front();
                if (replies_.size() > 1) replies_.pop_front();
            }
        }
        if (reply.silent) {
            // Held open until the client gives up (or the server stops).
            char buf[256];
            while (!stop_) {
                pollfd p{c, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0 && ::read(c, buf, sizeof buf) <= 0) break;
            }
            return;
        }
        const std::string out = "HTTP/1.1 " + std::to_string(reply.status) +
                                " X\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
        std::size_t sent = 0;
        while (sent < out.size()) {
            // A send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a client
            // that has gone into an error return; a SIGPIPE would end the whole test program.
            const ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += std::size_t(n);
        }
        ::shutdown(c, SHUT_WR);
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::deque<Reply> replies_;
    std::vector<Request> requests_;
};

}  // namespace dwtest

#include "app/update/transport.h"

#include <algorithm>
#include <iterator>

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "app/update/transport_detail.h"
#include "engine/update/channel.h"

namespace dw {

namespace {
constexpr int POLL_MS = 100;
constexpr qint64 READ_BUFFER = 65536;

bool web_scheme(const QUrl& url) {
    const QString s = url.scheme().toLower();
    return s == QLatin1String("http") || s == QLatin1String("https");
}

// The user's text for a failure the client reports (an HTTP status is handled
// before): what went wrong in our words.
std::string network_text(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::ConnectionRefusedError:
            return "the update server refused the connection";
        case QNetworkReply::RemoteHostClosedError:
            return CLOSED_EARLY;
        case QNetworkReply::HostNotFoundError:
            return "the update server's name could not be found";
        case QNetworkReply::TimeoutError:
        case QNetworkReply::OperationCanceledError:  // the client's time-out for one wait
            return "the update server did not answer in time";
        case QNetworkReply::SslHandshakeFailedError:
            return "the update server's certificate could not be verified";
        case QNetworkReply::TooManyRedirectsError:
            return "the update server redirected too many times";
        case QNetworkReply::InsecureRedirectError:
            return REDIRECT_REFUSED;
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::UnknownNetworkError:
            return "there is no network connection";
        default:
            return "the update server could not be reached (network error " + std::to_string(int(error)) + ")";
    }
}

int status_of(const QNetworkReply* reply) {
    const QVariant v = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return v.isValid() ? v.toInt() : 0;
}
}  // namespace

// A redirect may change the port and the path, and move from HTTP to HTTPS; it must
// keep the host of the hop before it and never fall back from HTTPS to HTTP.
bool _redirect_allowed(const QUrl& from, const QUrl& to) {
    if (!to.isValid() || !web_scheme(to)) return false;
    if (to.host().compare(from.host(), Qt::CaseInsensitive) != 0) return false;
    return !(from.scheme().toLower() == QLatin1String("https") && to.scheme().toLower() == QLatin1String("http"));
}

void open_update_url(const std::string& url_text, const FetchLimits& limits,
                     const std::function<void(const QByteArray&)>& sink, const std::function<bool()>& interrupted) {
    // The same strict reading the same-host rule uses.
    QUrl hop(QString::fromStdString(url_text), QUrl::StrictMode);
    if (!hop.isValid() || !web_scheme(hop) || hop.host().isEmpty())
        throw FetchError("the update address is not a web address");
    if (hop.scheme().toLower() != QLatin1String("https") && !_loopback_test_address(url_text))
        throw FetchError("the update server must be reached over HTTPS");
    if (interrupted && interrupted()) throw Interrupted();

    QNetworkAccessManager manager;
    QEventLoop loop;
    QNetworkReply* reply = nullptr;
    bool stopped = false, late = false;
    long long left = limits.max_bytes;

    // One stop test and one deadline for the whole chain of requests.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (interrupted && interrupted() && reply) {
            stopped = true;
            reply->abort();
        }
    });
    poll.start(POLL_MS);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        late = true;
        if (reply) reply->abort();
    });
    if (limits.deadline_ms > 0) deadline.start(limits.deadline_ms);  // 0: no overall deadline

    // Redirects are followed here, one request at a time, so each new address is
    // judged before any request goes to it.
    for (int redirects = 0;; ++redirects) {
        QNetworkRequest request(hop);
        request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(UPDATE_USER_AGENT));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setTransferTimeout(limits.wait_ms);
        reply = manager.get(request);
        reply->setReadBufferSize(READ_BUFFER);
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
            const int status = status_of(reply);
            if (status < 200 || status > 299) {
                reply->skip(reply->bytesAvailable());  // an error page or a redirect body is never read
                return;
            }
            while (left > 0 && reply->bytesAvailable() > 0) {
                const QByteArray chunk = reply->read(std::min<qint64>(left, reply->bytesAvailable()));
                if (chunk.isEmpty()) break;
                left -= chunk.size();
                sink(chunk);
            }
            if (left <= 0) reply->abort();  // the cap: nothing beyond it is read
        });
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished()) loop.exec();

        const QNetworkReply::NetworkError error = reply->error();
        const int status = status_of(reply);
        const QByteArray location = reply->rawHeader("Location");
        delete reply;
        reply = nullptr;

        if (stopped) throw Interrupted();
        if (left <= 0) return;
        if (late) throw FetchError("the update server took too long to answer");
        static constexpr int REDIRECTS[] = {301, 302, 303, 307, 308};
        if (std::find(std::begin(REDIRECTS), std::end(REDIRECTS), status) != std::end(REDIRECTS) &&
            !location.isEmpty()) {
            if (redirects >= MAX_REDIRECTIONS) throw FetchError(network_text(QNetworkReply::TooManyRedirectsError));
            const QUrl to = hop.resolved(QUrl::fromEncoded(location, QUrl::StrictMode));
            if (!_redirect_allowed(hop, to))
                throw FetchError("HTTP Error " + std::to_string(status) + ": " + REDIRECT_REFUSED);
            hop = to;
            continue;
        }
        if (status != 0 && (status < 200 || status > 299)) throw FetchError("HTTP Error " + std::to_string(status));
        if (error == QNetworkReply::NoError) return;
        throw FetchError(network_text(error));
    }
}

QByteArray fetch_update_bytes(const std::string& url, const FetchLimits& limits,
                              const std::function<bool()>& interrupted) {
    QByteArray body;
    open_update_url(
        url, limits, [&](const QByteArray& chunk) { body += chunk; }, interrupted);
    return body;
}

}  // namespace dw

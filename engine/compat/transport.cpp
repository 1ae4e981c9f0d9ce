// The report's two requests to the maker's endpoint, each one POST of a small JSON
// body over HTTPS (plain HTTP only to a development run's loopback endpoint), and the
// off file that a "stop" answer leaves behind.
#include <optional>

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "engine/base/constants.h"
#include "engine/base/numtext.h"
#include "engine/compat/compat.h"
#include "engine/compat/compat_detail.h"
#include "engine/compat/system.h"
#include "engine/platform/file_access.h"
#include "engine/platform/folders.h"

#ifndef DW_COMPAT_URL
#define DW_COMPAT_URL ""
#endif
#ifndef DW_COMPAT_KEY
#define DW_COMPAT_KEY ""
#endif

namespace dw::dw_compat {

const std::string_view COMPAT_URL = DW_COMPAT_URL;
const std::string_view COMPAT_KEY = DW_COMPAT_KEY;
int POST_TIMEOUT_MS = 20000;

namespace {

// The hook names plain HTTP on the loopback host, with a port or a path right after it.
bool loopback_hook(std::string_view hook) {
    for (std::string_view prefix : {"http://127.0.0.1", "http://localhost"}) {
        if (hook.size() > prefix.size() && hook.substr(0, prefix.size()) == prefix &&
            (hook[prefix.size()] == ':' || hook[prefix.size()] == '/'))
            return true;
    }
    return false;
}

int status_of(const QNetworkReply* reply) {
    const QVariant v = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return v.isValid() ? v.toInt() : 0;
}

// The child has no application object; the network client needs one for its events.
// The object's start applies the user's locale, which the engine's texts must not see.
class EventHost {
public:
    EventHost() {
        if (QCoreApplication::instance()) return;
        app_.emplace(argc_, argv_);
        pin_time_locale();
    }

private:
    int argc_ = 1;
    char name_[10] = "dateweave";
    char* argv_[2] = {name_, nullptr};
    std::optional<QCoreApplication> app_;
};

// The reply's body (at most REPLY_LIMIT bytes), or none when the exchange failed.
std::optional<QByteArray> exchange(QNetworkRequest& request, const QByteArray& body) {
    const EventHost host;
    QNetworkAccessManager manager;
    QEventLoop loop;
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(POST_TIMEOUT_MS);
    QNetworkReply* reply = manager.post(request, body);
    QByteArray got;
    bool full = false, late = false;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        while (!full && reply->bytesAvailable() > 0) {
            got += reply->read(qint64(REPLY_LIMIT) - got.size());
            if (got.size() >= qsizetype(REPLY_LIMIT)) full = true;
        }
        if (full) reply->abort();  // nothing beyond the limit is read
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        late = true;
        reply->abort();
    });
    deadline.start(POST_TIMEOUT_MS);
    if (!reply->isFinished()) loop.exec();
    const QNetworkReply::NetworkError error = reply->error();
    const int status = status_of(reply);
    delete reply;
    if (late) return std::nullopt;
    if (status < 200 || status > 299) return std::nullopt;
    if (error != QNetworkReply::NoError && !full) return std::nullopt;
    return got;
}

}  // namespace

std::string _url() {
    const std::string hook = dev_env(COMPAT_URL_TEST_ENV);
    if (!hook.empty() && loopback_hook(hook)) return hook;
    return std::string(COMPAT_URL);
}

bool _is_set(const Record& reply, const char* member) {
    if (!reply.is_object()) return false;
    const auto it = reply.find(member);
    if (it == reply.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    if (it->is_string()) return !it->get_ref<const std::string&>().empty();
    return !it->empty();  // a list or an object
}

std::optional<Record> _post_to(const std::string& url, bool plain_allowed, const Record& payload) {
    if (url.substr(0, 8) != "https://" && !plain_allowed) return std::nullopt;  // nothing is sent

    Record body;
    body["key"] = std::string(COMPAT_KEY);
    for (const auto& [key, value] : payload.items()) body[key] = value;
    const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(CHECK_USER_AGENT));

    try {
        const std::optional<QByteArray> reply = exchange(request, QByteArray::fromStdString(text));
        if (!reply) return std::nullopt;
        Record value = Record::parse(reply->toStdString());
        if (value.is_object()) return value;
    } catch (...) {}
    return std::nullopt;
}

std::optional<Record> _post(const Record& payload) {
    const std::string url = _url();
    // Only the development run's loopback endpoint is reached over plain HTTP.
    const bool plain_allowed = !dev_env(COMPAT_URL_TEST_ENV).empty() && url != COMPAT_URL;
    return _post_to(url, plain_allowed, payload);
}

void _stop_for_good() {
    try {
        write_file(data_dir() + "/" + std::string(OFF_FILE), "", WriteMode::replace);
    } catch (...) {}
}

std::optional<bool> still_wanted() {
    Record payload;
    payload["ask"] = first_chars(machine_name(), 20);
    const std::optional<Record> reply = _post(payload);
    if (!reply || !_is_set(*reply, "ok")) return std::nullopt;
    if (_is_set(*reply, "stop")) {
        _stop_for_good();
        return false;
    }
    return true;
}

bool send(const Record& result) {
    Record payload;
    payload["check"] = result;
    const std::optional<Record> reply = _post(payload);
    // A stop counts on its own here: the report itself may have been refused.
    if (reply && !reply->empty() && _is_set(*reply, "stop")) _stop_for_good();
    return reply && _is_set(*reply, "ok");
}

}  // namespace dw::dw_compat

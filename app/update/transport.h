// The one way the updater opens an address: a GET with the updater's User-Agent,
// redirects only on the same host (at most two), certificate checks on, a time-out
// for connecting and for each wait, an overall deadline and a cap on the bytes read.
// It blocks the calling thread, which runs the request in an event loop of its own
// and looks at its stop test every 100 ms.
#pragma once

#include <functional>
#include <string>

#include <QByteArray>

#include "engine/base/errors.h"

namespace dw {

inline constexpr const char* UPDATE_USER_AGENT = "DateWeave-Updater";
// Redirects followed in one request; a third fails.
inline constexpr int MAX_REDIRECTIONS = 2;
// The refusal of a redirect to another host, another scheme, or from HTTPS to HTTP.
inline constexpr const char* REDIRECT_REFUSED = "redirect to another host refused";
// The failure of a body that ended before its announced length.
inline constexpr const char* CLOSED_EARLY = "the update server closed the connection early";

// The owner of the request was asked to stop while it ran. Carries no text.
class Interrupted : public Error {
public:
    Interrupted() : Error("") {}
    const char* kind() const noexcept override { return "Interrupted"; }
};

// A request that failed: no connection, a time-out, an HTTP error status, a refused
// redirect. The text is written for the user from what went wrong, never from the
// server's own words.
class FetchError : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
    const char* kind() const noexcept override { return "FetchError"; }
};

struct FetchLimits {
    int wait_ms = 8000;            // connecting and each wait for data
    int deadline_ms = 30000;       // the whole request, however the bytes trickle in; 0 for none
    long long max_bytes = 262144;  // the body is never read beyond this
};

// GETs `url` and hands the body to `sink` chunk by chunk, at most `limits.max_bytes`
// in all; a longer body is cut there and the request ends normally. Throws
// Interrupted when `interrupted` turns true, FetchError on any failure. Plain HTTP is
// refused except for a loopback test server of a development run.
void open_update_url(const std::string& url, const FetchLimits& limits,
                     const std::function<void(const QByteArray&)>& sink, const std::function<bool()>& interrupted);

// The body of `url`, cut at `limits.max_bytes`.
QByteArray fetch_update_bytes(const std::string& url, const FetchLimits& limits,
                              const std::function<bool()>& interrupted);

}  // namespace dw

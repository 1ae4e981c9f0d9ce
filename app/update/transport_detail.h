// Internals of the updater's transport, reachable by its tests.
#pragma once

#include <QUrl>

namespace dw {

// Whether a redirect from `from` to `to` may be followed: http or https, the same host
// (any case), and never from HTTPS down to HTTP. Port and path may change.
bool _redirect_allowed(const QUrl& from, const QUrl& to);

}  // namespace dw

// One update check: fetch the manifest, verify it fail-closed, decide whether it
// offers a newer build, and hand one result to the GUI thread.
#pragma once

#include <string>

#include <QString>
#include <QThread>
#include <QVariantMap>

#include "app/update/transport.h"
#include "engine/update/manifest.h"

namespace dw {

// The manifest fetch: 8 s per wait, 262144 bytes at most.
inline constexpr FetchLimits MANIFEST_LIMITS{8000, 30000, 262144};

class UpdateCheckThread : public QThread {
    Q_OBJECT
public:
    UpdateCheckThread(const QString& url, const QString& current, QObject* parent = nullptr,
                      const QString& pubkey_hex = QString::fromLatin1(UPDATE_PUBKEY_HEX.data(),
                                                                      qsizetype(UPDATE_PUBKEY_HEX.size())),
                      const QString& min_version = {});

    // Shorter waits for tests; set before start.
    void set_limits(const FetchLimits& limits) { limits_ = limits; }

    // The verified manifest as the result map: version, url, sha256, size, sig,
    // notes, and released with sig2 when dated.
    static QVariantMap result_of(const VerifiedManifest& m);

signals:
    // Emitted at most once: {} (nothing newer), the verified manifest of a newer
    // build, {"__error__": "Update refused: ...", "__rejected__": true}, or
    // {"__error__": text}. An interrupted check emits nothing.
    void done(QVariantMap result);

protected:
    void run() override;

private:
    const std::string url_, current_, pub_, min_;
    FetchLimits limits_ = MANIFEST_LIMITS;
};

}  // namespace dw

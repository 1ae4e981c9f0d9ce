// The installer download: the offered manifest is verified again before anything
// touches the network, then the installer is fetched into a fresh private attempt
// folder and checked against its signed size and SHA-256 while it arrives. Any
// failure deletes the file; a refused manifest sends no request at all.
#pragma once

#include <atomic>
#include <string>

#include <QString>
#include <QThread>
#include <QVariantMap>

#include "app/update/transport.h"
#include "engine/update/manifest.h"

namespace dw {

// The installer fetch: 30 s for connecting and for each wait for data, no overall
// deadline, and never more than one byte beyond the largest signed size.
inline constexpr FetchLimits INSTALLER_LIMITS{30000, 0, UPDATE_MAX_SIZE + 1};

class UpdateDownloadThread : public QThread {
    Q_OBJECT
public:
    UpdateDownloadThread(const QVariantMap& info, QObject* parent = nullptr,
                         const QString& pubkey_hex = QString::fromLatin1(UPDATE_PUBKEY_HEX.data(),
                                                                         qsizetype(UPDATE_PUBKEY_HEX.size())),
                         const QString& update_url = {}, const QString& min_version = {});

    // Shorter waits for tests; set before start.
    void set_limits(const FetchLimits& limits) { limits_ = limits; }

    // Full path of the installer file; empty until the attempt folder exists. Written
    // before the download starts, read afterwards.
    QString dest() const { return dest_; }
    // The verified record once the manifest passed; empty before and after a refusal.
    QVariantMap verified() const { return verified_; }
    // True once the download step began; stays false when the manifest was refused.
    bool requested() const { return requested_.load(); }

signals:
    void progress(int percent);
    void verified_ok(QString version);
    void ok(QString path);
    void failed(QString text);

protected:
    void run() override;

private:
    // Downloads into dest_ and checks it; deletes the file on every failure.
    void download(const VerifiedManifest& m);

    const QVariantMap info_;
    const std::string pub_, update_url_, min_;
    FetchLimits limits_ = INSTALLER_LIMITS;
    QString dest_;
    QVariantMap verified_;
    std::atomic<bool> requested_{false};
};

// A result map of the update check as the JSON the manifest gate reads.
nlohmann::json manifest_json(const QVariantMap& info);

}  // namespace dw

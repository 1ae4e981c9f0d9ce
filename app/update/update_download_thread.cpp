/*
 * Verifies an offered manifest again, downloads its installer and reports the outcome through
 * signals. run() turns the result map back into JSON for the gate, makes the attempt folder and
 * sets dest_, which download() then uses as its target. The bytes are counted, written and hashed
 * as they arrive, and size and digest are judged once the request has ended. Failures travel as
 * exceptions: download() deletes the file and rethrows, and run() picks the text for the user. A
 * run ends either with failed() or with verified_ok() followed by ok().
 */
#include "app/update/update_download_thread.h"

#include <chrono>
#include <exception>
#include <memory>
#include <thread>

#include <unistd.h>

#include <openssl/evp.h>

#include "app/update/update_check_thread.h"
#include "engine/base/digest.h"
#include "engine/platform/file_access.h"
#include "engine/update/attempts.h"
#include "engine/update/update_log.h"

namespace dw {

namespace {
constexpr const char* TOO_LARGE = "the download is larger than the signed size";
constexpr const char* WRONG_SIZE = "the download is not the signed size";
constexpr const char* WRONG_DIGEST = "SHA-256 mismatch - the file is not the signed installer";

// The error as the log shows it: its kind with its text.
std::string printed(const std::exception& e) {
    // An exception from outside the Error family has no kind(), so it is logged as "Exception"
    // with its text.
    const auto* err = dynamic_cast<const Error*>(&e);
    return std::string(err ? err->kind() : "Exception") + "('" + e.what() + "')";
}

// Up to ten tries; a try that finds no file or removes it ends them.
void delete_download(const std::string& path) {
    for (int i = 0; i < 10; ++i) {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
        // Each failed try is followed by this pause, so a file that cannot be removed holds the
        // thread for about one second in all.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
}  // namespace

// Keeps the type of each value, because the gate reads typed fields: a "size" stored as qlonglong
// 5000 becomes the JSON number 5000, not the text "5000". Integer kinds all pass through long
// long, and byte arrays become strings.
nlohmann::json manifest_json(const QVariantMap& info) {
    nlohmann::json j = nlohmann::json::object();
    for (auto it = info.begin(); it != info.end(); ++it) {
        const QVariant& v = it.value();
        const std::string key = it.key().toStdString();
        switch (v.typeId()) {
            case QMetaType::Bool:
                j[key] = v.toBool();
                break;
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::UInt:
            case QMetaType::ULongLong:
                j[key] = v.toLongLong();
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                j[key] = v.toDouble();
                break;
            case QMetaType::QString:
            case QMetaType::QByteArray:
                j[key] = v.toString().toStdString();
                break;
            default:
                // Anything else is no field the gate accepts; it stays of the wrong type.
                j[key] = nullptr;
        }
    }
    return j;
}

UpdateDownloadThread::UpdateDownloadThread(const QVariantMap& info, QObject* parent, const QString& pubkey_hex,
                                           const QString& update_url, const QString& min_version)
    : QThread(parent),
      info_(info),
      pub_(pubkey_hex.toStdString()),
      update_url_(update_url.toStdString()),
      min_(min_version.toStdString()) {}

void UpdateDownloadThread::download(const VerifiedManifest& m) {
    const std::string path = dest_.toStdString();
    try {
        // Set before the first step that can fail, so it tells that the download step began, not
        // that a request reached the server. It is atomic because requested() may be called from
        // another thread while this one runs.
        requested_.store(true);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
            throw RuntimeError("SHA-256 is not available.");
        long long count = 0;
        UniqueFd out;
        std::exception_ptr failure;
        // The sink runs inside the transport's event loop, where no exception may pass:
        // a failure is kept, and the stop test below ends the request at once.
        const auto sink = [&](const QByteArray& chunk) {
            // More chunks may arrive before the stop test is looked at; they are dropped, so the
            // first failure is the one kept.
            if (failure) return;
            try {
                count += chunk.size();
                // The chunk that goes beyond the signed size is never written.
                if (count > m.size) throw UpdateRejected(TOO_LARGE);
                // Made only once the server answered with the installer's bytes.
                if (!out) out = create_private_file(path);
                // write_all returns an error number, with 0 for success; only bytes that were
                // written go into the digest.
                if (const int err =
                        write_all(out.get(), std::string_view(chunk.constData(), std::size_t(chunk.size()))))
                    throw os_error(err, "Cannot write", path);
                EVP_DigestUpdate(ctx.get(), chunk.constData(), std::size_t(chunk.size()));
                // The division rounds down, so 100 appears only when the last signed byte is
                // written: 999 of 1000 bytes still gives 99.
                emit progress(static_cast<int>(count * 100 / m.size));
            } catch (...) {
                failure = std::current_exception();
            }
        };
        FetchLimits limits = limits_;
        // With a signed size of 1000, a longer body is cut at 1001 bytes, the count passes 1000
        // and the sink refuses it. A cap of exactly 1000 would make such a body look complete in
        // size.
        limits.max_bytes = m.size + 1;  // one byte beyond the signed size is enough to refuse it
        try {
            open_update_url(m.url, limits, sink, [&] { return failure != nullptr || isInterruptionRequested(); });
        } catch (const Interrupted&) {
            // The stop test turns true for a kept failure as well as for a cancel. The kept
            // failure goes first, or a full disk would be shown to the user as "Cancelled.".
            if (failure) std::rethrow_exception(failure);
            throw;
        } catch (const FetchError& e) {
            // A body cut short is judged by its size like any other short download.
            if (failure || count == 0 || std::string_view(e.what()) != CLOSED_EARLY) throw;
        }
        // The request can also end normally with a failure kept, when the last chunk failed and no
        // stop test followed it.
        if (failure) std::rethrow_exception(failure);
        // Closed before the checks because a write error may show up only on closing. No file
        // exists when no bytes arrived, and the size check then decides.
        if (out)
            if (const int err = out.close()) throw os_error(err, "Cannot write", path);
        // Only a short body can fail here, since the sink has already refused a long one: 900 of
        // 1000 signed bytes, even after an early close, end as WRONG_SIZE.
        if (count != m.size) throw UpdateRejected(WRONG_SIZE);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx.get(), digest, &len);
        if (hex_text(digest, len) != m.sha256) throw UpdateRejected(WRONG_DIGEST);
    } catch (...) {
        // Also reached before the file was made; the first unlink then finds nothing and returns
        // without waiting.
        delete_download(path);
        throw;
    }
}

void UpdateDownloadThread::run() {
    VerifiedManifest m;
    try {
        // A refusal at this point has its own handler, because the text may promise that nothing
        // was downloaded; a refusal after the download says that the file was deleted.
        m = verify_manifest(manifest_json(info_), pub_, update_url_, min_);
    } catch (const UpdateRejected& e) {
        update_log(std::string("download: REFUSED before downloading: ") + e.what());
        emit failed(QString::fromStdString(std::string("Update refused: ") + e.what() +
                                           "\n\nNothing was downloaded or installed."));
        return;
    } catch (const std::exception& e) {
        update_log("download: failed: " + printed(e));
        emit failed(QString::fromStdString(e.what()));
        return;
    }
    // Built from the verified record and not copied from info_, so keys the gate did not return
    // are left out.
    verified_ = UpdateCheckThread::result_of(m);
    try {
        // Runs before the new attempt folder is made, so this clean-up cannot meet the folder
        // about to be used.
        _clean_old_update_dirs();
        const std::string folder = make_attempt_dir(update_dir());
        // dest_ keeps this path after a failed download too, so only ok() tells that the file is
        // there and checked.
        dest_ = QString::fromStdString(folder + "/" + installer_file_name(m.version));
        download(m);
    } catch (const Interrupted&) {
        emit failed(QStringLiteral("Cancelled."));
        return;
    } catch (const UpdateRejected& e) {
        update_log(std::string("download: REFUSED after downloading (file deleted): ") + e.what());
        emit failed(QString::fromStdString(std::string("The downloaded update failed its integrity check (") +
                                           e.what() + "). The file was deleted; nothing was installed."));
        return;
    } catch (const std::exception& e) {
        update_log("download: failed: " + printed(e));
        emit failed(QString::fromStdString(e.what()));
        return;
    }
    update_log("download: " + m.version + " verified (size " + std::to_string(m.size) + ", sha256 " + m.sha256 +
               ") -> " + dest_.toStdString());
    emit verified_ok(QString::fromStdString(m.version));
    emit ok(dest_);
}

}  // namespace dw

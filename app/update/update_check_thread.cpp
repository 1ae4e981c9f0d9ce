/*
 * Runs one update check on its own thread and turns the outcome into at most one done() signal.
 * The fetched bytes are parsed and verified, and only then is the version compared with the
 * running one. A newer build goes through the gate a second time, now with the minimum version,
 * and becomes a result map. Exceptions carry every other outcome to the handlers in run(), where a
 * refusal is kept apart from an ordinary error.
 */
#include "app/update/update_check_thread.h"

#include <typeinfo>

#include "engine/update/update_log.h"
#include "engine/update/version.h"

namespace dw {

namespace {
// The text of an unexpected error; its kind when it has no message, so the result
// never carries an empty error.
std::string error_text(const std::exception& e) {
    if (*e.what()) return e.what();
    if (const auto* err = dynamic_cast<const Error*>(&e)) return std::string(err->kind()) + "()";
    return std::string(typeid(e).name()) + "()";
}
}  // namespace

UpdateCheckThread::UpdateCheckThread(const QString& url, const QString& current, QObject* parent,
                                     const QString& pubkey_hex, const QString& min_version)
    : QThread(parent),
      url_(url.toStdString()),
      current_(current.toStdString()),
      pub_(pubkey_hex.toStdString()),
      min_(min_version.toStdString()) {}

QVariantMap UpdateCheckThread::result_of(const VerifiedManifest& m) {
    QVariantMap r;
    r.insert("version", QString::fromStdString(m.version));
    r.insert("url", QString::fromStdString(m.url));
    r.insert("sha256", QString::fromStdString(m.sha256));
    r.insert("size", qlonglong(m.size));
    r.insert("sig", QString::fromStdString(m.sig));
    r.insert("notes", QString::fromStdString(m.notes));
    // The two keys go in together or not at all; a dated manifest without a second signature gets
    // an empty "sig2".
    if (m.released) {
        r.insert("released", QString::fromStdString(*m.released));
        r.insert("sig2", QString::fromStdString(m.sig2.value_or("")));
    }
    return r;
}

void UpdateCheckThread::run() {
    try {
        const QByteArray raw = fetch_update_bytes(url_, limits_, [this] { return isInterruptionRequested(); });
        const nlohmann::json info = parse_manifest_bytes(std::string_view(raw.constData(), std::size_t(raw.size())));
        const VerifiedManifest offered = verify_manifest(info, pub_, url_);
        // An offer that is not newer ends here with an empty map, so the minimum version cannot
        // turn it into a refusal.
        if (!_version_gt(offered.version, current_)) {
            emit done(QVariantMap());
            return;
        }
        // The high-water mark applies only to a build that would be offered.
        const VerifiedManifest m = verify_manifest(info, pub_, url_, min_);
        update_log("check: signed manifest OK, " + m.version + " available (have " + current_ + ")");
        emit done(result_of(m));
    } catch (const Interrupted&) {
        // Asked to stop: no answer at all.
    } catch (const UpdateRejected& e) {
        update_log("check: manifest REFUSED from " + url_ + ": " + e.what());
        emit done(QVariantMap{{"__error__", QString::fromStdString(std::string("Update refused: ") + e.what())},
                              {"__rejected__", true}});
    } catch (const std::exception& e) {
        // Must stay the last handler: Interrupted is an std::exception too and would otherwise be
        // reported as the error "Interrupted()".
        emit done(QVariantMap{{"__error__", QString::fromStdString(error_text(e))}});
    }
}

}  // namespace dw

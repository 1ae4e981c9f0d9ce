/*
 * Fetches the OpenH264 library, proves it against a known SHA-256 and tells callers whether it can
 * be used. A download picks a row for the processor, runs the request on a thread of its own,
 * unpacks the body in memory, compares the digest and only then installs the file. The state check
 * walks the same row and the installed file, and remembers a successful hash so that an unchanged
 * library is not read again. Switching the codec or installing it must end by emptying the tool
 * and encoder caches, since both were filled under the earlier state.
 */
#include "engine/ffmpeg/openh264.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <tuple>

#include <bzlib.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "engine/base/constants.h"
#include "engine/base/digest.h"
#include "engine/base/guarded.h"
#include "engine/ffmpeg/encoder.h"
#include "engine/ffmpeg/openh264_detail.h"
#include "engine/ffmpeg/tools.h"
#include "engine/platform/file_access.h"
#include "engine/platform/file_install.h"
#include "engine/platform/folders.h"

// The published digests are settings of the build (see the top CMakeLists.txt); a
// build made without them verifies nothing, so it never counts the codec as ready.
#ifndef DW_OPENH264_SHA256_X86_64
#define DW_OPENH264_SHA256_X86_64 ""
#endif
#ifndef DW_OPENH264_SHA256_AARCH64
#define DW_OPENH264_SHA256_AARCH64 ""
#endif

namespace dw {

namespace {

constexpr const char* URL_HOOK = "DATEWEAVE_OPENH264_URL_TEST";
constexpr const char* DIGEST_HOOK = "DATEWEAVE_OPENH264_SHA256_TEST";
constexpr const char* CA_HOOK = "DATEWEAVE_OPENH264_CA_TEST";
// Serves both as the reply's buffer limit and as the largest single read, so one read can take
// everything the reply holds.
constexpr qint64 CHUNK = 65536;
constexpr int POLL_MS = 100;

struct TableRow {
    std::string_view machine;
    std::string_view url;
    std::string_view sha256;
};
// A build without digests leaves the last column empty; _openh264_row then treats the processor as
// having no download at all, although its address is listed.
constexpr TableRow DOWNLOADS[] = {
    {"x86_64", "https://ciscobinary.openh264.org/libopenh264-2.7.0-linux64.8.so.bz2", DW_OPENH264_SHA256_X86_64},
    {"aarch64", "https://ciscobinary.openh264.org/libopenh264-2.7.0-linux-arm64.8.so.bz2", DW_OPENH264_SHA256_AARCH64},
};

// The last library that passed its digest check: its path, size and modification
// time, and the digest it was checked against.
using Verified = std::tuple<std::string, FileStamp, std::string>;
// The stamp and the expected digest are part of the record, so a replaced file or a changed digest
// simply fails to match; nobody has to clear this after an install.
Guarded<Verified> OH264_OK;

// The test download address of a development run: honoured only over HTTPS on a
// loopback host, so a hook left in an environment can never fetch code from elsewhere.
std::string test_address() {
    const std::string hook = dev_env(URL_HOOK);
    if (hook.empty()) return {};
    // Strict parsing makes a malformed hook invalid instead of repairing it. A rejected hook gives
    // the same empty text as an unset one, so callers fall back to the built-in table: plain http
    // on localhost is ignored, https on localhost is returned unchanged.
    const QUrl url(QString::fromStdString(hook), QUrl::StrictMode);
    const QString host = url.host().toLower();
    const bool loopback =
        host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
    return url.isValid() && url.scheme().toLower() == QLatin1String("https") && loopback ? hook : std::string();
}

std::string marker_path() { return codec_dir() + "/DISABLED"; }

// Call this after the marker or the library has changed, not before: a value worked out in between
// would be cached from the old state and stay.
void reset_caches() {
    TOOLS.clear();
    ENC_CACHE.clear();
}

// A failure of the request or of reading its body, in our own words.
struct FetchFailure {
    std::string reason;
};

// Expects fetch to have dealt with cancellation and oversize first. Both abort the reply, which
// leaves OperationCanceledError behind, and here that code is reported as a time-out.
std::string network_reason(const QNetworkReply& reply) {
    switch (reply.error()) {
        case QNetworkReply::InsecureRedirectError:
            return "the download was redirected away from HTTPS";
        case QNetworkReply::ConnectionRefusedError:
            return "the connection was refused";
        case QNetworkReply::RemoteHostClosedError:
            return "the server closed the connection early";
        case QNetworkReply::HostNotFoundError:
            return "the server's name could not be found";
        case QNetworkReply::TimeoutError:
        case QNetworkReply::OperationCanceledError:  // the time-out of one wait
            return "the server did not answer in time";
        case QNetworkReply::SslHandshakeFailedError:
            return "the server's certificate could not be verified";
        case QNetworkReply::TooManyRedirectsError:
            return "the server redirected too many times";
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::UnknownNetworkError:
            return "there is no network connection";
        default:
            return reply.errorString().toStdString();
    }
}

// Certificates a development run trusts for its test address, beside the system's.
QList<QSslCertificate> test_certificates() {
    // An unset hook or an unreadable file yields an empty list, and fetch then keeps the default
    // TLS configuration.
    const std::string file = dev_env(CA_HOOK);
    if (file.empty()) return {};
    const std::optional<std::string> pem = read_head(file, 1 << 20);
    if (!pem) return {};
    return QSslCertificate::fromData(QByteArray::fromStdString(*pem), QSsl::Pem);
}

// The body of `address`, at most OPENH264_MAX_BYTES. Throws FetchFailure or Cancelled.
QByteArray fetch(const std::string& address, bool test, const CancelEvent* cancel, double timeout) {
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) throw FetchFailure{"the download address is not a web address"};
    // Only HTTPS is asked at all, and every redirect must stay on it.
    if (!address.starts_with("https://")) throw FetchFailure{"the download was redirected away from HTTPS"};
    if (cancel && cancel->is_set()) throw Cancelled();
    // Qt's network client never completes a request in a process without an
    // application object: refuse at once instead of waiting for ever.
    if (!QCoreApplication::instance()) throw FetchFailure{"the program started no network client"};

    // Created inside the function because Qt's network objects belong to the thread that made
    // them, and fetch runs on the runner thread of download_openh264.
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QByteArray("DateWeave/") + QByteArray(APP_VERSION.data(), qsizetype(APP_VERSION.size())));
    // Redirects from HTTPS to HTTPS are followed; one to plain HTTP ends the request with
    // InsecureRedirectError.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Qt reads a transfer time-out of 0 as none, so the value is kept at 1 ms or more: 0.0004 s
    // would truncate to 0 and wait without limit. The time counts while no bytes move, not over
    // the whole download.
    request.setTransferTimeout(std::max(1, int(timeout * 1000)));
    if (test) {
        if (const QList<QSslCertificate> extra = test_certificates(); !extra.isEmpty()) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            // Adds to the default authorities instead of replacing them, and only for this
            // request.
            tls.addCaCertificates(extra);
            request.setSslConfiguration(tls);
        }
    }

    QEventLoop loop;
    QNetworkReply* reply = manager.get(request);
    // Caps what Qt holds unread, so a large body waits in the connection until the handler below
    // has drained the buffer and checked the total.
    reply->setReadBufferSize(CHUNK);
    QByteArray body;
    bool cancelled = false, too_large = false;
    // The flag has to be set before abort(), which emits finished and ends the loop; afterwards
    // the flag is what tells a cancellation or an oversized body from a real time-out.
    const auto stop = [&](bool& why) {
        why = true;
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
            reply->skip(reply->bytesAvailable());  // an error page is never kept
            return;
        }
        while (!cancelled && !too_large && reply->bytesAvailable() > 0) {
            if (cancel && cancel->is_set()) return stop(cancelled);
            const QByteArray chunk = reply->read(CHUNK);
            if (chunk.isEmpty()) break;
            body += chunk;
            // Checked after each append, so the body passes the limit by at most one chunk:
            // 8388608 + 65536 = 8454144 bytes at the worst.
            if (body.size() > OPENH264_MAX_BYTES) return stop(too_large);
        }
    });
    QTimer poll;
    // readyRead comes only with data. Without this timer a cancel during a stalled connection
    // would go unnoticed until the transfer time-out; with it, the wait is about 100 ms.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (cancel && cancel->is_set() && !cancelled) stop(cancelled);
    });
    poll.start(POLL_MS);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished sends no further signal to quit the loop, so entering it
    // then would block for good.
    if (!reply->isFinished()) loop.exec();
    poll.stop();

    const std::unique_ptr<QNetworkReply> owned(reply);  // closes the connection in every case
    // The order of these checks decides the message. Our own aborts come first because they also
    // leave a network error, and the HTTP status comes before the general error so that a 404
    // reads "HTTP Error 404" and not Qt's wording.
    if (cancelled) throw Cancelled();
    if (too_large) throw FetchFailure{"the download is larger than expected"};
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() == QNetworkReply::InsecureRedirectError ||
        !reply->url().toString().startsWith(QLatin1String("https://")))
        throw FetchFailure{"the download was redirected away from HTTPS"};
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        throw FetchFailure{"HTTP Error " + std::to_string(status.toInt())};
    if (reply->error() != QNetworkReply::NoError) throw FetchFailure{network_reason(*reply)};
    return body;
}

}  // namespace

// Digests are later compared as plain text, so upper-case input is folded here: "AB..." becomes
// "ab...". A wrong length or one foreign character gives "", which callers take as no digest.
std::string _digest_or_empty(std::string_view text) {
    if (text.size() != 64) return {};
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
    }
    return out;
}

std::optional<OpenH264Download> _openh264_row(std::string_view machine) {
    // The match is exact: "aarch64" finds its row, "arm64" finds none.
    const auto it = std::find_if(std::begin(DOWNLOADS), std::end(DOWNLOADS),
                                 [&](const TableRow& r) { return r.machine == machine; });
    if (it == std::end(DOWNLOADS)) return std::nullopt;
    OpenH264Download row{std::string(it->url), _digest_or_empty(it->sha256)};
    // The hook replaces address and digest together, so a published digest is not applied to a
    // test file. It is reached only for a machine in the table; others have returned already.
    if (const std::string test = test_address(); !test.empty()) row = {test, _digest_or_empty(dev_env(DIGEST_HOOK))};
    // Without a digest nothing could be checked: fail closed, as if none were published.
    if (row.sha256.empty()) return std::nullopt;
    return row;
}

// Each pass of the outer loop unpacks one complete stream with a fresh decompressor and moves
// `pos` to the first byte after it; further bytes must start another valid stream. Empty input
// skips the loop and returns an empty text, which the caller's digest check then has to judge.
std::string _bunzip2(std::string_view data, std::size_t cap) {
    std::string out;
    std::size_t pos = 0;
    while (pos < data.size()) {
        bz_stream s{};
        if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) throw ValueError("not a valid archive");
        // bzlib declares its input pointer without const but only reads through it. The cap of
        // 2^30 below keeps the length within bzlib's unsigned counter.
        s.next_in = const_cast<char*>(data.data() + pos);
        s.avail_in = static_cast<unsigned>(std::min<std::size_t>(data.size() - pos, 1u << 30));
        char buf[65536];
        int rc = BZ_OK;
        do {
            s.next_out = buf;
            s.avail_out = sizeof buf;
            rc = BZ2_bzDecompress(&s);
            const std::size_t got = sizeof buf - s.avail_out;
            // Tested before appending, so `out` stays within `cap`: with 33521664 bytes unpacked
            // and 65536 more, 33587200 exceeds 33554432 and the data is refused. The last
            // condition catches input cut short, where bzlib keeps answering BZ_OK without
            // progress and the loop would not end.
            const bool bad = (rc != BZ_OK && rc != BZ_STREAM_END) || out.size() + got > cap ||
                             (rc == BZ_OK && got == 0 && s.avail_in == 0);
            if (bad) {
                BZ2_bzDecompressEnd(&s);
                throw ValueError(out.size() + got > cap ? "unpacks to more than expected" : "not a valid archive");
            }
            out.append(buf, got);
        } while (rc != BZ_STREAM_END);
        // Must be read before the next pass replaces the stream state; bzlib leaves next_in just
        // behind the stream it finished.
        pos = static_cast<std::size_t>(s.next_in - data.data());
        BZ2_bzDecompressEnd(&s);
    }
    return out;
}

void _forget_verified_openh264() { OH264_OK.clear(); }

bool needs_openh264() {
#ifdef DW_OPENH264
    return true;
#else
    // Without the build switch, a usable test address alone turns the codec handling on.
    return !test_address().empty();
#endif
}

std::string codec_dir() { return data_dir() + "/codec"; }

std::string _openh264_file() { return codec_dir() + "/" + std::string(OPENH264_LIB); }

bool openh264_disabled() {
    try {
        return path_taken(marker_path());
    } catch (const std::exception&) {
        return false;  // no data folder: no marker either
    }
}

std::optional<OpenH264Download> _openh264_expected() { return _openh264_row(machine_type()); }

std::string openh264_state() {
    try {
        // The marker is looked at first, so a codec turned off reports "disabled" even on a
        // processor that has no download.
        if (openh264_disabled()) return "disabled";
        const std::optional<OpenH264Download> row = _openh264_expected();
        if (!row) return "unsupported";
        const std::string lib = _openh264_file();
        // Taken before the bytes are read. If the file is replaced while it is being hashed, the
        // record keeps the older stamp, and the next call sees a difference and hashes again.
        const std::optional<FileStamp> stamp = file_stamp(lib);
        if (!stamp) return "missing";
        Verified record{lib, *stamp, row->sha256};
        if (OH264_OK.get() == record) return "ok";
        const std::optional<std::string> bytes = read_all(lib);
        // A library with the wrong digest counts as "missing", so the user is offered a new
        // download. Failures are not remembered; such a file is hashed on every call.
        if (!bytes || sha256_hex(*bytes) != row->sha256) return "missing";
        OH264_OK.set(std::move(record));
        return "ok";
    } catch (const std::exception&) {
        return "missing";  // the data folder cannot be made: no library can be there
    }
}

void set_openh264_enabled(bool on) {
    make_folders(codec_dir());
    const std::string marker = marker_path();
    if (on) {
        // ENOENT means the marker was already gone, so turning the codec on twice succeeds.
        if (const int err = remove_file(marker); err != 0 && err != ENOENT)
            throw os_error(err, "Cannot remove", marker);
    } else {
        write_file(marker, OPENH264_OFF_TEXT);
    }
    reset_caches();
}

std::string download_openh264(const CancelEvent* cancel, double timeout) {
    const std::optional<OpenH264Download> row = _openh264_expected();
    if (!row) throw OSError(ENOENT, "Cisco publishes no OpenH264 build for this processor.");

    // The request runs its event loop on a thread of its own: the caller's thread may
    // have none (no application object, or a plain thread), and it only waits here.
    QByteArray body;
    // These locals are written on the runner thread and read only after wait() returns, so they
    // need no lock.
    std::optional<std::string> failure;
    std::exception_ptr other;
    // An exception must not leave a thread's function, as that would end the process. Each one is
    // therefore caught here, carried over and raised again on the caller's thread.
    const std::unique_ptr<QThread> runner(QThread::create([&] {
        try {
            // True only when the row came from the hook, so the extra certificates do not apply to
            // a download from the table.
            body = fetch(row->url, row->url == test_address(), cancel, timeout);
        } catch (const FetchFailure& f) {
            failure = f.reason;
        } catch (...) {
            other = std::current_exception();  // Cancelled, or a failure of the client itself
        }
    }));
    runner->start();
    runner->wait();
    if (other) std::rethrow_exception(other);
    if (failure) throw OSError(EIO, "Could not download OpenH264 from Cisco (" + row->url + "): " + *failure);

    std::string library;
    try {
        library = _bunzip2(std::string_view(body.constData(), std::size_t(body.size())),
                           std::size_t(OPENH264_MAX_LIBRARY_BYTES));
    } catch (const ValueError&) {
        throw OSError(EINVAL, "The OpenH264 download was damaged (not a valid archive).");
    }
    // The digest covers the unpacked library, not the archive, so openh264_state can check the
    // installed file against the same value.
    const std::string digest = sha256_hex(library);
    if (digest != row->sha256)
        throw OSError(EINVAL, "The OpenH264 download does not match Cisco's published checksum (" +
                                  digest.substr(0, 16) + "...); it was not installed.");

    make_folders(codec_dir());
    const std::string lib = _openh264_file();
    // Writes the very bytes that were hashed above, without reading them back from anywhere in
    // between.
    install_file(lib, library, 0644);
    reset_caches();
    return lib;
}

// Any state other than the two named falls through to the offer to download, so callers should not
// pass "ok".
std::string codec_missing_message(std::string_view state) {
    if (state == "unsupported")
        return "Cisco publishes no OpenH264 video codec for this processor, so Date Weave cannot write video on this "
               "computer.";
    if (state == "disabled")
        return "The OpenH264 video codec is turned off, so Date Weave cannot read or write video. Turn it back on in "
               "About.";
    return "Date Weave needs the free OpenH264 video codec from Cisco to read and write video. Connect to the "
           "internet once and choose Download when Date Weave asks (about 1 MB).";
}

CodecMissing codec_missing(const std::string& state) { return CodecMissing(state, codec_missing_message(state)); }

}  // namespace dw

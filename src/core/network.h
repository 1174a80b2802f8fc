#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkReply>
#include <QStringList>

#include <chrono>
#include <functional>
#include <limits>
#include <memory>

class QNetworkAccessManager;

/// The HTTP clients: one kept for the AI client and the update download, one held only
/// while occasional requests run; and the bounded request every short exchange makes.
namespace Network {

/// The calling thread's access manager. The first call also installs the extra
/// trusted certificates named by SSL_CERT_FILE and SSL_CERT_DIR.
QNetworkAccessManager &shared();

/// An access manager for requests made once in hours (the update check, the usage ping):
/// one per thread while anyone holds it. Once the last holder lets go it is deleted, with
/// its connections, TLS sessions and Qt's HTTP thread, and the freed heap is handed back
/// to the system, so that a tray application keeps none of it between two checks.
std::shared_ptr<QNetworkAccessManager> occasional();

/// Deletes the calling thread's access managers, with their connections (before the
/// application object goes, so that Qt's network threads end while it still exists).
/// Requests still running are aborted first and the tasks waiting for them finish.
void releaseShared();

/// Adds SSL_CERT_FILE and SSL_CERT_DIR to Qt's default trust store, once per process.
void installTrustedCertificatesFromEnvironment();

/// The certificate files and folders to read for `file` (SSL_CERT_FILE) and `dirs`
/// (SSL_CERT_DIR, colon-separated): the system's own store, which Qt reads anyway, is
/// left out. Also what tests check.
QStringList extraTrustLocations(const QString &file, const QString &dirs);
/// Whether `path` is (or resolves to) a location of the system's certificate store.
bool isSystemTrustStore(const QString &path);

/// Deletes a reply on the next turn of the loop: it may still be telling of its end.
struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

/// What one request may take.
struct Bounds {
    /// For the whole request, on a precise timer (the network stack's own transfer timeout
    /// runs on a coarse one and may give up early); zero: none of its own.
    std::chrono::milliseconds deadline{0};
    /// The most the body may hold; past it the request is aborted.
    qint64 bodyLimit = std::numeric_limits<qint64>::max();
};

/// How a bounded request ended.
struct Answer {
    int status = 0; ///< the HTTP status; 0 when no answer came
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    QByteArray body;        ///< empty when a sink took it or it was too large
    bool tooLarge = false;  ///< the body passed the limit; the request was aborted
    bool timedOut = false;  ///< the deadline passed; the request was aborted
};

/// Takes the body piece by piece as it arrives, instead of the answer collecting it (a
/// download into a file); returning false aborts the request.
using BodySink = std::function<bool(const QByteArray &piece, const QNetworkReply &reply)>;

/// Waits for `reply`, which it takes over, to end within `bounds`, and collects its body
/// (or hands it to `sink`). The reply is deleted later; its manager must outlive it.
/// Requests aborted by releaseShared() end here too, with the abort's error.
QCoro::Task<Answer> finish(QNetworkReply *reply, Bounds bounds, BodySink sink = {});

} // namespace Network

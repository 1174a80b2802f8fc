#include "network.h"

#include <QCoroNetworkReply>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

Q_LOGGING_CATEGORY(lcNetwork, "tavrin.network", QtInfoMsg)

namespace Network {

bool isSystemTrustStore(const QString &path)
{
    // Where distributions keep the store Qt's TLS backend already trusts.
    static const QStringList system = {
        QStringLiteral("/etc/ssl/certs"),
        QStringLiteral("/etc/ssl/certs/ca-certificates.crt"),
        QStringLiteral("/etc/ssl/cert.pem"),
        QStringLiteral("/etc/pki/tls/certs"),
        QStringLiteral("/etc/pki/tls/certs/ca-bundle.crt"),
        QStringLiteral("/etc/pki/tls/cert.pem"),
        QStringLiteral("/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"),
        QStringLiteral("/etc/ssl/ca-bundle.pem"),
        QStringLiteral("/usr/lib/ssl/certs"),
        QStringLiteral("/usr/lib/ssl/cert.pem"),
    };
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    for (const QString &candidate : system) {
        if (QDir::cleanPath(path) == candidate)
            return true;
        const QString resolved = QFileInfo(candidate).canonicalFilePath();
        if (!canonical.isEmpty() && canonical == resolved)
            return true;
    }
    return false;
}

QStringList extraTrustLocations(const QString &file, const QString &dirs)
{
    QStringList locations;
    if (!file.isEmpty() && !isSystemTrustStore(file))
        locations << file;
    for (const QString &dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (!isSystemTrustStore(dir))
            locations << dir;
    }
    return locations;
}

void installTrustedCertificatesFromEnvironment()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Qt reads only the system store; OpenSSL's own tools also honour these two,
        // and corporate networks rely on them. Pointed at the system store itself they
        // add nothing, and parsing it again costs a noticeable moment at the first request.
        QList<QSslCertificate> extra;
        for (const QString &location : extraTrustLocations(qEnvironmentVariable("SSL_CERT_FILE"), qEnvironmentVariable("SSL_CERT_DIR"))) {
            const QFileInfo info(location);
            if (!info.isDir()) {
                extra += QSslCertificate::fromPath(location, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
                continue;
            }
            const QDir d(location);
            for (const QString &entry : d.entryList(QDir::Files))
                extra += QSslCertificate::fromPath(d.filePath(entry), QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
        }
        if (extra.isEmpty())
            return;
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        // Adding certificates ends Qt's on-demand loading of the system store, so the
        // system's certificates are added explicitly.
        conf.addCaCertificates(QSslConfiguration::systemCaCertificates());
        conf.addCaCertificates(extra);
        QSslConfiguration::setDefaultConfiguration(conf);
        qCDebug(lcNetwork) << "trusting" << extra.size() << "extra certificates from the environment";
    });
}

namespace {
QPointer<QNetworkAccessManager> &threadManager()
{
    thread_local QPointer<QNetworkAccessManager> manager;
    return manager;
}

struct Occasional {
    std::weak_ptr<QNetworkAccessManager> holders;
    QPointer<QNetworkAccessManager> manager;
};

Occasional &threadOccasional()
{
    thread_local Occasional occasional;
    return occasional;
}

/// The application object when it lives on the calling thread.
QObject *owner()
{
    QObject *app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread() ? app : nullptr;
}

/// Hands the heap's free pages back to the system, in every arena (Qt's HTTP thread
/// allocates in one of its own); glibc keeps them otherwise.
void trimHeap()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

/// Deletes `manager` with its connections. Requests still running end now, and the tasks
/// waiting for them are resumed here (their resumption is a posted call): deleting a reply
/// unfinished would leave them suspended. A task that lets go of the occasional manager
/// may have it deleted meanwhile.
void release(QNetworkAccessManager *manager)
{
    const QPointer<QNetworkAccessManager> guard(manager);
    for (int round = 0; round < 3 && guard; ++round) {
        const QList<QNetworkReply *> replies = guard->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
        if (replies.isEmpty())
            break;
        for (QNetworkReply *reply : replies) {
            if (!reply->isFinished())
                reply->abort();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    delete guard.data();
}

/// Whether one of Qt's HTTP threads still runs in this process.
bool httpThreadRunning()
{
#if defined(Q_OS_LINUX)
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        // The kernel keeps the first 15 bytes of "QNetworkAccessManager thread".
        if (comm.open(QIODevice::ReadOnly) && comm.read(64).startsWith("QNetworkAccessM"))
            return true;
    }
#endif
    return false;
}
} // namespace

void releaseShared()
{
    release(threadManager().data());
    release(threadOccasional().manager.data());
    // Qt stops waiting for an HTTP thread once its loop has ended, but the thread itself
    // ends a moment later, when OpenSSL frees its per-thread state. A process that exits
    // meanwhile races OpenSSL's own clean-up at exit over that state (a double free, or
    // the state left behind); a short wait lets the thread end first.
    const QDeadlineTimer patience(1000);
    while (httpThreadRunning() && !patience.hasExpired())
        QThread::msleep(1);
}

std::shared_ptr<QNetworkAccessManager> occasional()
{
    installTrustedCertificatesFromEnvironment();
    Occasional &slot = threadOccasional();
    if (std::shared_ptr<QNetworkAccessManager> held = slot.holders.lock())
        return held;
    auto *manager = new QNetworkAccessManager(owner());
    // The manager's own parts (its connections, its HTTP thread) go after this signal; the
    // heap is trimmed on the next turn of the loop, once they are gone.
    QObject::connect(manager, &QObject::destroyed, [] {
        QObject *app = owner();
        if (app && !QCoreApplication::closingDown())
            QTimer::singleShot(0, app, &trimHeap);
    });
    slot.manager = manager;
    // Later, not at once: the last holder may let go while a reply of this manager is
    // still telling of its end, or from within a dialog's nested loop.
    std::shared_ptr<QNetworkAccessManager> held(manager, [guard = QPointer<QNetworkAccessManager>(manager)](QNetworkAccessManager *) {
        if (guard)
            guard->deleteLater();
    });
    slot.holders = held;
    return held;
}

QNetworkAccessManager &shared()
{
    installTrustedCertificatesFromEnvironment();
    // Owned by the application object on the main thread, so it is gone before Qt is.
    QPointer<QNetworkAccessManager> &manager = threadManager();
    if (!manager)
        manager = new QNetworkAccessManager(owner());
    return *manager;
}

QCoro::Task<Answer> finish(QNetworkReply *reply, Bounds bounds, BodySink sink)
{
    const ReplyPtr owned(reply);
    Answer answer;
    qint64 taken = 0;
    const auto take = [&] {
        // An aborted reply is closed: nothing more to read.
        if (answer.tooLarge || !reply->isOpen())
            return;
        // No more than is there: read(n) sets aside n bytes first, and a block of the limit's
        // size each time would stay in the heap as free but unreturnable space.
        const qint64 room = bounds.bodyLimit - taken;
        const QByteArray piece = reply->read(room < std::numeric_limits<qint64>::max() ? std::min(reply->bytesAvailable(), room + 1)
                                                                                       : reply->bytesAvailable());
        if (piece.isEmpty())
            return;
        if (piece.size() > room) {
            answer.tooLarge = true;
            answer.body.clear();
            reply->abort();
            return;
        }
        taken += piece.size();
        if (!sink)
            answer.body += piece;
        else if (!sink(piece, *reply))
            reply->abort();
    };
    // Connected for as long as this frame lives, whatever ends it.
    const QObject reading;
    QObject::connect(reply, &QNetworkReply::readyRead, &reading, take);
    QTimer deadline;
    if (bounds.deadline > std::chrono::milliseconds::zero()) {
        deadline.setTimerType(Qt::PreciseTimer);
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, reply, [&answer, reply] {
            answer.timedOut = true;
            reply->abort();
        });
        deadline.start(bounds.deadline);
    }
    if (!reply->isFinished())
        co_await qCoro(reply).waitForFinished();
    deadline.stop();
    QObject::disconnect(reply, &QNetworkReply::readyRead, &reading, nullptr);
    take();
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.error = reply->error();
    answer.errorString = reply->errorString();
    co_return answer;
}

} // namespace Network

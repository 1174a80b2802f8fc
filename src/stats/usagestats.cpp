#include "usagestats.h"

#include "buildconfig.h"
#include "core/network.h"
#include "core/settingsstore.h"
#include "settings/preferences.h"

#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <limits>
#include <memory>

Q_LOGGING_CATEGORY(lcStats, "tavrin.stats", QtInfoMsg)

namespace UsageStats {

namespace {

using namespace std::chrono_literals;

constexpr qint64 pingIntervalSeconds = 72000;
constexpr std::chrono::milliseconds defaultTimeout = 10s;

bool g_sending = false;
QUrl g_testEndpoint;
std::chrono::milliseconds g_testTimeout{0};

QString runningVersion()
{
    const QString version = QString::fromLatin1(BuildConfig::version);
    return version.isEmpty() ? QStringLiteral("0") : version;
}

QByteArray pingBody(qint64 uses)
{
    QJsonObject body;
    body.insert(QStringLiteral("id"), Preferences::installID());
    body.insert(QStringLiteral("platform"), QStringLiteral("linux"));
    body.insert(QStringLiteral("version"), runningVersion());
    body.insert(QStringLiteral("uses"), uses);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QCoro::Task<void> send(qint64 uses)
{
    QNetworkRequest request(endpoint());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Nothing but the body identifies the ping: no cookies, no cached credentials.
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    // Replaces the network stack's default, which would carry the user's locale.
    request.setRawHeader("Accept-Language", "*");

    // Declared before the reply, so that it outlives it; let go of when the ping ends.
    const std::shared_ptr<QNetworkAccessManager> network = Network::occasional();
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        network->post(request, pingBody(uses)), [](QNetworkReply *r) { r->deleteLater(); });
    // The network stack's own transfer timeout runs on a coarse timer and may give up
    // early; this one never does.
    QTimer deadline;
    deadline.setTimerType(Qt::PreciseTimer);
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply.get(), &QNetworkReply::abort);
    deadline.start(g_testTimeout > 0ms ? g_testTimeout : defaultTimeout);
    if (!reply->isFinished())
        co_await qCoro(reply.get()).waitForFinished();
    deadline.stop();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 200) {
        SettingsStore &store = SettingsStore::standard();
        (void)store.setDate(Preferences::Keys::lastPing, QDateTime::currentDateTimeUtc());
        // Uses counted while the ping was in flight stay for the next one.
        const qint64 now = store.integer(Preferences::Keys::pendingUses).value_or(0);
        (void)store.setInteger(Preferences::Keys::pendingUses, std::max<qint64>(0, now - uses));
    } else {
        qCDebug(lcStats) << "ping not acknowledged:" << status << reply->errorString();
    }
    g_sending = false;
}

} // namespace

void recordUse()
{
    if (!Preferences::anonymousStats())
        return;
    SettingsStore &store = SettingsStore::standard();
    const qint64 pending = std::max<qint64>(0, store.integer(Preferences::Keys::pendingUses).value_or(0));
    if (pending < std::numeric_limits<qint64>::max())
        store.setInteger(Preferences::Keys::pendingUses, pending + 1);
}

void pingIfDue()
{
    if (!Preferences::anonymousStats() || g_sending)
        return;
    // A "lastPing" in the future waits until it is 20 hours in the past, like the update check.
    if (Preferences::lastPing().secsTo(QDateTime::currentDateTimeUtc()) <= pingIntervalSeconds)
        return;
    g_sending = true;
    const qint64 uses = std::max<qint64>(0, Preferences::pendingUses());
    send(uses);
}

bool sending()
{
    return g_sending;
}

QUrl endpoint()
{
    if (!g_testEndpoint.isEmpty())
        return g_testEndpoint;
    QUrl url(QString::fromUtf8(BuildConfig::statsBaseUrl));
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/api/ping"));
    return url;
}

void setEndpointForTesting(const QUrl &url, std::chrono::milliseconds timeout)
{
    g_testEndpoint = url;
    g_testTimeout = timeout;
}

} // namespace UsageStats

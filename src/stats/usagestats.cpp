#include "usagestats.h"

#include "buildconfig.h"
#include "core/network.h"
#include "core/settingsstore.h"
#include "settings/preferences.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <limits>
#include <memory>

Q_LOGGING_CATEGORY(lcStats, "tavrin.stats", QtInfoMsg)

namespace UsageStats {

namespace {

constexpr qint64 pingIntervalSeconds = 72000;
/// The answer is not read; an endless one is cut off.
constexpr qint64 answerByteLimit = 64 * 1024;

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

} // namespace

void recordUse()
{
    if (!Preferences::anonymousStats())
        return;
    SettingsStore &store = SettingsStore::standard();
    // A negative stored count is treated as 0, and a count at the maximum stays there instead of
    // overflowing.
    const qint64 pending = std::max<qint64>(0, store.integer(Preferences::Keys::pendingUses).value_or(0));
    if (pending < std::numeric_limits<qint64>::max())
        store.setInteger(Preferences::Keys::pendingUses, pending + 1);
}

QUrl endpoint()
{
    QUrl url(QString::fromUtf8(BuildConfig::statsBaseUrl));
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/api/ping"));
    return url;
}

Pinger::Pinger(QUrl endpoint, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
    , m_endpoint(std::move(endpoint))
    , m_timeout(timeout)
{
}

void Pinger::pingIfDue()
{
    if (!Preferences::anonymousStats() || m_sending)
        return;
    // A "lastPing" in the future waits until it is 20 hours in the past, like the update check.
    if (Preferences::lastPing().secsTo(QDateTime::currentDateTimeUtc()) <= pingIntervalSeconds)
        return;
    m_sending = true;
    const qint64 uses = std::max<qint64>(0, Preferences::pendingUses());
    send(uses);
}

QCoro::Task<void> Pinger::send(qint64 uses)
{
    QPointer<Pinger> self(this);
    QNetworkRequest request(m_endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Nothing but the body identifies the ping: no cookies, no cached credentials.
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    // Replaces the network stack's default, which would carry the user's locale.
    request.setRawHeader("Accept-Language", "*");

    // Held while the ping runs, let go of when it ends.
    const std::shared_ptr<QNetworkAccessManager> network = Network::occasional();
    const Network::Answer answer = co_await Network::finish(network->post(request, pingBody(uses)), {m_timeout, answerByteLimit});
    if (!self)
        co_return;
    if (answer.status == 200) {
        SettingsStore &store = SettingsStore::standard();
        (void)store.setDate(Preferences::Keys::lastPing, QDateTime::currentDateTimeUtc());
        // Uses counted while the ping was in flight stay for the next one.
        const qint64 now = store.integer(Preferences::Keys::pendingUses).value_or(0);
        (void)store.setInteger(Preferences::Keys::pendingUses, std::max<qint64>(0, now - uses));
    } else {
        qCDebug(lcStats) << "ping not acknowledged:" << answer.status << answer.errorString;
    }
    m_sending = false;
}

} // namespace UsageStats

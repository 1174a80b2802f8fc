#pragma once

#include <QNetworkProxyFactory>

/// Keeps a test off the Internet: requests to the loopback address go straight, every
/// other one to a proxy port where nothing listens, so it fails at once as a network
/// failure (the DeepSeek and Gemini addresses are built in).
class LocalOnlyNetwork final : public QNetworkProxyFactory
{
public:
    static void install() { QNetworkProxyFactory::setApplicationProxyFactory(new LocalOnlyNetwork); }

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        const QString host = query.peerHostName();
        if (host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost"))
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 1)};
    }
};

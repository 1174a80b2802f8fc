#include "databaseurl.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

DatabaseUrl DatabaseUrl::defaultSqlite()
{
    DatabaseUrl url;
    url.kind = Kind::Sqlite;
    url.path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
             + QStringLiteral("/tavrin-stats/stats.sqlite");
    return url;
}

std::variant<DatabaseUrl, QString> DatabaseUrl::parse(const QString &text)
{
    DatabaseUrl result;
    if (text.startsWith(QLatin1String("postgresql://")) || text.startsWith(QLatin1String("postgres://"))) {
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid())
            return QStringLiteral("not a valid PostgreSQL address");
        result.kind = Kind::Postgres;
        result.host = url.host();
        result.port = url.port(-1);
        result.user = url.userName(QUrl::FullyDecoded);
        result.password = url.password(QUrl::FullyDecoded);
        result.database = url.path(QUrl::FullyDecoded).mid(1);
        QStringList options;
        // Only plain values: the driver joins the options into one connection string.
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:-]{1,200}$"));
        static const QStringList allowed{QStringLiteral("sslmode"), QStringLiteral("connect_timeout"),
                                         QStringLiteral("application_name"), QStringLiteral("sslrootcert")};
        const QUrlQuery query(url);
        for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
            if (key == QLatin1String("host")) {
                result.host = value;
            } else if (key == QLatin1String("port")) {
                bool ok = false;
                result.port = value.toInt(&ok);
                if (!ok)
                    return QStringLiteral("the port is not a number");
            } else if (allowed.contains(key)) {
                if (!plain.match(value).hasMatch())
                    return QStringLiteral("option %1 has characters that are not allowed").arg(key);
                options << key + QLatin1Char('=') + value;
            } else {
                return QStringLiteral("option %1 is not supported").arg(key);
            }
        }
        result.connectOptions = options.join(QLatin1Char(';'));
        if (result.database.isEmpty() || result.database.contains(QLatin1Char('/')))
            return QStringLiteral("the address names no database");
        return result;
    }
    if (text.startsWith(QLatin1String("sqlite:"))) {
        const QUrl url(text);
        result.path = url.toLocalFile().isEmpty() ? url.path() : url.toLocalFile();
    } else if (text.contains(QLatin1String("://"))) {
        return QStringLiteral("unknown database kind (postgresql:// or sqlite:)");
    } else {
        result.path = text;
    }
    if (result.path.isEmpty())
        return QStringLiteral("no SQLite file named");
    result.kind = Kind::Sqlite;
    result.path = QDir::cleanPath(QDir::current().absoluteFilePath(result.path));
    return result;
}

QString DatabaseUrl::display() const
{
    if (kind == Kind::Sqlite)
        return QStringLiteral("sqlite:") + path;
    QString out = QStringLiteral("postgresql://");
    if (!user.isEmpty())
        out += user + QLatin1Char('@');
    if (!host.startsWith(QLatin1Char('/')))
        out += host;
    if (port > 0)
        out += QLatin1Char(':') + QString::number(port);
    out += QLatin1Char('/') + database;
    if (host.startsWith(QLatin1Char('/')))
        out += QStringLiteral("?host=") + host;
    return out;
}

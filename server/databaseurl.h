#pragma once

#include <QString>

#include <variant>

/// Where the statistics live: one SQLite file, or a PostgreSQL database shared by any
/// number of server processes.
struct DatabaseUrl {
    enum class Kind { Sqlite, Postgres };

    Kind kind = Kind::Sqlite;
    QString path;           ///< SQLite file
    QString host;           ///< host name, or a Unix socket folder (starts with '/')
    int port = -1;
    QString user;
    QString password;
    QString database;
    QString connectOptions; ///< extra libpq options, "key=value;key=value"

    /// The default: stats.sqlite under $XDG_DATA_HOME/tavrin-stats/.
    static DatabaseUrl defaultSqlite();

    /// Parses "postgresql://user:password@host:port/name?host=/socket/dir&sslmode=…",
    /// "sqlite:///path/file" or a plain file path. A string error says what is wrong,
    /// without repeating the password.
    static std::variant<DatabaseUrl, QString> parse(const QString &text);

    /// For logs: never contains the password.
    QString display() const;
};

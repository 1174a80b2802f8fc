#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

namespace PingContract {

inline constexpr qsizetype maxBodyBytes = 1024;
/// More than anyone translates between two pings, even after a long offline spell.
inline constexpr qint64 maxUses = 1'000'000;

struct Ping {
    QString id;
    QString platform;
    QString version;
    qint64 uses = 0;
};

/// Why a request was refused: the HTTP status and a reason for the log (never the body).
struct Refusal {
    int status = 400;
    QString reason;
};

/// Checks the Content-Type value of a ping.
std::optional<Refusal> checkContentType(const std::string &contentType);

/// Parses a ping body: exactly the four members, each of its type and within its bounds.
std::variant<Ping, Refusal> parse(const QByteArray &body);

bool isKnownPlatform(const QString &platform);

} // namespace PingContract

#pragma once

#include <QJsonParseError>
#include <QNetworkReply>
#include <QString>

#include <utility>
#include <variant>

/// The typed error of the translation core.
class RewriteError
{
public:
    enum class Kind { Http, MissingKey, MissingModel, BadEndpoint, TooLong, NoChange, BadResponse, Redirected };

    static RewriteError http(int code, QString body) { return RewriteError(Kind::Http, code, std::move(body)); }
    static RewriteError missingKey() { return RewriteError(Kind::MissingKey); }
    static RewriteError missingModel() { return RewriteError(Kind::MissingModel); }
    static RewriteError badEndpoint() { return RewriteError(Kind::BadEndpoint); }
    static RewriteError tooLong() { return RewriteError(Kind::TooLong); }
    static RewriteError noChange() { return RewriteError(Kind::NoChange); }
    static RewriteError badResponse() { return RewriteError(Kind::BadResponse); }
    /// The service answered a request that carries the key with a redirect; it is not
    /// followed, since the key would go along. `target` is the new address.
    static RewriteError redirected(int code, QString target) { return RewriteError(Kind::Redirected, code, std::move(target)); }

    Kind kind() const { return m_kind; }
    bool isHttp() const { return m_kind == Kind::Http; }
    /// The HTTP status of an `http` error (0: no HTTP response), else 0.
    int code() const { return m_code; }
    /// The first 300 bytes of the response body of an `http` error; the new address of a
    /// `redirected` one.
    const QString &body() const { return m_body; }
    /// A busy or failing service, worth another try.
    bool isBusy() const { return isHttp() && (m_code == 429 || m_code >= 500); }

    /// The message shown to the user, in the interface language.
    QString errorDescription() const;

    /// The service's own explanation in an error body, or empty.
    static QString reason(const QString &body);

    friend bool operator==(const RewriteError &, const RewriteError &) = default;

private:
    explicit RewriteError(Kind kind, int code = 0, QString body = {})
        : m_kind(kind), m_code(code), m_body(std::move(body)) {}

    Kind m_kind;
    int m_code;
    QString m_body;
};

/// The network layer failed before an HTTP response arrived (offline, DNS, TLS, timeout).
struct TransportError {
    QNetworkReply::NetworkError code = QNetworkReply::UnknownNetworkError;
    QString detail; ///< the network layer's own description, for logs
    /// Why the service's certificate was not trusted, when that is what failed.
    QString certificateProblem;
    bool isCertificate() const { return code == QNetworkReply::SslHandshakeFailedError; }
    /// The message the user reads.
    QString message() const;
};

/// A 2xx answer whose body is not JSON.
struct JsonError {
    QJsonParseError::ParseError error = QJsonParseError::NoError;
    int offset = 0;
    QString description() const;
};

/// Anything a call to the AI service can fail with.
using AIError = std::variant<RewriteError, TransportError, JsonError>;

/// The text the user reads for any AI error, as the result card words it.
QString describe(const AIError &error);

/// A value or the error of an AI call.
template<typename T>
class AIResult
{
public:
    AIResult() : m_v(std::in_place_index<0>) {}
    AIResult(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    AIResult(AIError error) : m_v(std::in_place_index<1>, std::move(error)) {}
    AIResult(RewriteError error) : m_v(std::in_place_index<1>, std::move(error)) {}
    AIResult(TransportError error) : m_v(std::in_place_index<1>, std::move(error)) {}
    AIResult(JsonError error) : m_v(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T &value() const { return std::get<0>(m_v); }
    T &value() { return std::get<0>(m_v); }
    const AIError &error() const { return std::get<1>(m_v); }
    /// The RewriteError, when that is what failed.
    const RewriteError *rewriteError() const
    {
        return ok() ? nullptr : std::get_if<RewriteError>(&std::get<1>(m_v));
    }

private:
    std::variant<T, AIError> m_v;
};

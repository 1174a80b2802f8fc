#pragma once

#include "clock.h"
#include "languages.h"
#include "provider.h"
#include "rewriteerror.h"

#include <QCoroTask>
#include <QList>
#include <QNetworkRequest>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

/// The client of one OpenAI-compatible AI service. An immutable value: copy freely,
/// use from any thread that runs an event loop.
struct AIClient {
    Provider provider = Provider::Gemini;
    QUrl baseURL;   ///< https with a host (or http on loopback), without a trailing slash
    QString apiKey; ///< never logged
    QString model;
    /// Where the system prompts are read from; empty: Prompts::searchPaths().
    QStringList promptFolders;
    /// The waits between tries.
    Clock::Sleeper sleep = Clock::sleep;

    static constexpr int textLimit = 5000;
    static constexpr int errorBodyLimit = 300;
    static constexpr std::chrono::seconds requestTimeout{120};
    static constexpr std::chrono::seconds modelsTimeout{15};
    static constexpr double temperature = 0.4;
    static const QList<std::chrono::seconds> &retryDelays();
    static QUrl geminiBaseURL();

    /// The answer so far while it streams in (its leading blanks left out); returning
    /// false ends the request (the caller no longer wants it).
    using TextProgress = std::function<bool(const QString &textSoFar)>;

    /// Ends a request from outside, at once: the reply under way is aborted (its
    /// connection closed) and no later try starts; the request ends with
    /// `QNetworkReply::OperationCanceledError` and shows nothing more. For the request's
    /// own thread.
    class Cancel
    {
    public:
        void cancel();
        bool isCancelled() const { return m_cancelled; }

    private:
        friend struct AIClient;
        bool m_cancelled = false;
        std::function<void()> m_abort; ///< aborts the reply under way, if any
    };

    /// Translates or rewrites `text` as `mode` asks; the answer is trimmed. `onWritten`, if
    /// given, is called once: when the first request has been handed to the connection, or
    /// when it ended without that (not when nothing was sent at all). The answer is asked
    /// for as a stream; `onText`, if given, is called as it grows (not for a service that
    /// answers in one piece). A stream that ends before its end is a `TransportError` with
    /// `QNetworkReply::RemoteHostClosedError`; the checks of the answer apply to all of it.
    /// `cancel`, if given, can end the request at any time.
    QCoro::Task<AIResult<QString>> rewrite(QString text, RewriteMode mode, std::function<void()> onWritten = {},
                                           TextProgress onText = {}, std::shared_ptr<Cancel> cancel = {}) const;
    /// The service's model identifiers, cleaned, without duplicates, sorted.
    QCoro::Task<AIResult<QStringList>> models() const;
    /// Opens the connection the next request will use (TCP and TLS) on the calling
    /// thread's access manager, so that request does not wait for the handshake.
    void connectAhead() const;

    /// The request body of one attempt (also what tests compare against).
    QByteArray requestBody(const QString &text, const RewriteMode &mode, bool strictSchema) const;
    /// The HTTP requests as sent, without their bodies.
    QNetworkRequest chatRequest() const;
    QNetworkRequest modelsRequest() const;
    /// `baseURL` with one more path component.
    QUrl endpoint(const QString &component) const;

    /// A base URL as the settings give it: spaces, tabs and slashes trimmed from both
    /// ends; accepted only with the scheme "https" written in lower case and a host, or
    /// "http" with a loopback host (a model served on this machine).
    static std::optional<QUrl> parseBaseURL(const QString &text);
    /// Whether `host` is this machine by itself: an address in 127.0.0.0/8, ::1, or
    /// exactly "localhost" (no name that merely starts so).
    static bool isLoopbackHost(const QString &host);
    /// A plain-http address on this machine: a local model server, which needs no key.
    static bool isLocalAddress(const QUrl &url);
    /// Whether requests need a key: every service but one on this machine.
    bool needsKey() const { return !isLocalAddress(baseURL); }

    static int maxTokens(const QString &text);
    static QString stripFences(const QString &content);
    static bool mentionsSchema(const QString &body);
    /// The first 300 bytes of a body as text, a cut character as U+FFFD.
    static QString errorBody(const QByteArray &body);

private:
    // The coroutines take the client by value: the caller's copy may be gone when they resume.
    using Written = std::shared_ptr<std::function<void()>>;
    using Progress = std::shared_ptr<TextProgress>;
    using Cancelling = std::shared_ptr<Cancel>;
    static QCoro::Task<AIResult<QString>> rewriteTask(AIClient client, QString text, RewriteMode mode, Written onWritten, Progress onText,
                                                      Cancelling cancel);
    static QCoro::Task<AIResult<QStringList>> modelsTask(AIClient client);
    static QCoro::Task<AIResult<QString>> request(AIClient client, QString text, RewriteMode mode, bool strictSchema,
                                                  Written onWritten, Progress onText, Cancelling cancel);
    static QCoro::Task<AIResult<QString>> withRetries(AIClient client, QString text, RewriteMode mode, bool strictSchema,
                                                      Written onWritten, Progress onText, Cancelling cancel);
};

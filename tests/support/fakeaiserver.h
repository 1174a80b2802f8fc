#pragma once

#include "fakehttpserver.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <functional>

/**
 * An OpenAI-compatible service for tests: the local HTTP(S) server (FakeHttpServer) with
 * the shapes of that service's answers. Unscripted requests get a 500.
 */
class FakeAIServer final : public FakeHttpServer
{
    Q_OBJECT
public:
    explicit FakeAIServer(Transport transport = Transport::Tls, QObject *parent = nullptr);

    /// "https://127.0.0.1:PORT" + path (http for a plain server).
    QUrl baseUrl(const QString &path = QStringLiteral("/v1")) const { return url(path); }

    /// A chat completion whose message content is `content`.
    static Reply chatContent(const QString &content, const QString &finishReason = QStringLiteral("stop"));
    /// A chat completion answering the JSON object {"text": text}.
    static Reply chatAnswer(const QString &text);
    /// A streamed chat completion whose message content arrives in these pieces, then a
    /// finish reason and "[DONE]"; `complete` false leaves both out (a stream cut short).
    static Reply chatStream(const QStringList &contentPieces, int delayMs = 0, bool complete = true,
                            const QString &finishReason = QStringLiteral("stop"));
    /// A model list with these ids.
    static Reply modelList(const QStringList &ids);
    static Reply error(int status, const QByteArray &body);
};

/// A FakeAIServer on a thread of its own, as a remote service would be: what keeps this
/// thread busy does not delay when a request counts as arrived or an answer goes out.
class FakeAIServerThread final
{
public:
    /// Starts the thread and makes the server on it; `setUp` runs there with the server
    /// (its replies, connections to its signals) before it listens.
    explicit FakeAIServerThread(const std::function<void(FakeAIServer &)> &setUp = {});
    /// Deletes the server on its thread, then ends the thread.
    ~FakeAIServerThread();
    FakeAIServerThread(const FakeAIServerThread &) = delete;
    FakeAIServerThread &operator=(const FakeAIServerThread &) = delete;

    bool isListening() const { return m_listening; }
    /// Its address, as FakeAIServer::baseUrl says.
    QUrl baseUrl() const { return m_baseUrl; }

private:
    QThread m_thread;
    QObject m_context;
    FakeAIServer *m_server = nullptr;
    bool m_listening = false;
    QUrl m_baseUrl;
};

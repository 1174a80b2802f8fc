#pragma once

#include "fakehttpserver.h"

#include <QString>
#include <QStringList>
#include <QUrl>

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

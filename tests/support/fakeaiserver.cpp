/*
 * Builds canned replies in the JSON shapes of a chat-completion API and can run the server that
 * sends them on its own thread. The static builders only fill a Reply; nothing goes out until a
 * test scripts it through the base class, which picks a reply per request and writes it. The
 * thread wrapper creates, sets up and deletes the server through blocking calls into its thread,
 * so the caller reads the listening flag and address only once they are settled.
 */
#include "fakeaiserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

FakeAIServer::FakeAIServer(Transport transport, QObject *parent)
    : FakeHttpServer(transport, parent)
{
    // Replaces the 404 page that the base constructor has just set, so a path with neither a route
    // nor a queued reply fails as a JSON service error.
    setDefaultReply(error(500, R"({"error":{"message":"no scripted reply"}})"));
}

FakeAIServer::Reply FakeAIServer::chatContent(const QString &content, const QString &finishReason)
{
    const QJsonObject choice{
        {QStringLiteral("index"), 0},
        {QStringLiteral("message"), QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), content}}},
        {QStringLiteral("finish_reason"), finishReason},
    };
    const QJsonObject body{
        {QStringLiteral("id"), QStringLiteral("chatcmpl-test")},
        {QStringLiteral("object"), QStringLiteral("chat.completion")},
        {QStringLiteral("created"), 1766200000},
        {QStringLiteral("model"), QStringLiteral("test-model")},
        {QStringLiteral("choices"), QJsonArray{choice}},
    };
    Reply r;
    r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return r;
}

FakeAIServer::Reply FakeAIServer::chatAnswer(const QString &text)
{
    // The content is itself JSON held in a string: for the text Hi, the message content is
    // {"text":"Hi"}, which a client has to parse a second time.
    return chatContent(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("text"), text}}).toJson(QJsonDocument::Compact)));
}

FakeAIServer::Reply FakeAIServer::chatStream(const QStringList &contentPieces, int delayMs, bool complete, const QString &finishReason)
{
    auto chunk = [](const QJsonObject &delta, const QJsonValue &finish) {
        const QJsonObject choice{{QStringLiteral("index"), 0}, {QStringLiteral("delta"), delta}, {QStringLiteral("finish_reason"), finish}};
        return QJsonDocument(QJsonObject{{QStringLiteral("id"), QStringLiteral("chatcmpl-test")},
                                         {QStringLiteral("object"), QStringLiteral("chat.completion.chunk")},
                                         {QStringLiteral("model"), QStringLiteral("test-model")},
                                         {QStringLiteral("choices"), QJsonArray{choice}}})
            .toJson(QJsonDocument::Compact);
    };
    Reply r;
    r.contentType = "text/event-stream";
    r.eventDelayMs = delayMs;
    // The role comes first in a chunk without content. The pieces "Hel" and "lo" thus make five
    // events when complete (role, two pieces, finish reason, [DONE]) and three when not.
    r.events << chunk(QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")}}, QJsonValue::Null);
    for (const QString &piece : contentPieces)
        r.events << chunk(QJsonObject{{QStringLiteral("content"), piece}}, QJsonValue::Null);
    if (complete) {
        r.events << chunk(QJsonObject{}, finishReason);
        r.events << "[DONE]";
    }
    return r;
}

FakeAIServer::Reply FakeAIServer::modelList(const QStringList &ids)
{
    QJsonArray data;
    for (const QString &id : ids)
        data.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("object"), QStringLiteral("model")}});
    Reply r;
    r.body = QJsonDocument(QJsonObject{{QStringLiteral("object"), QStringLiteral("list")}, {QStringLiteral("data"), data}})
                 .toJson(QJsonDocument::Compact);
    return r;
}

FakeAIServer::Reply FakeAIServer::error(int status, const QByteArray &body)
{
    Reply r;
    r.status = status;
    r.body = body;
    return r;
}

FakeAIServerThread::FakeAIServerThread(const std::function<void(FakeAIServer &)> &setUp)
{
    // The context object must live on the new thread, since the call below runs where its receiver
    // lives. Blocking until it returns keeps the by-reference captures valid.
    m_context.moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(
        &m_context,
        [&] {
            m_server = new FakeAIServer;
            if (setUp)
                setUp(*m_server);
            // Listening comes before the address is read, because the port is chosen only then.
            m_listening = m_server->listen();
            m_baseUrl = m_server->baseUrl();
        },
        Qt::BlockingQueuedConnection);
}

FakeAIServerThread::~FakeAIServerThread()
{
    // The deletion needs the thread's event loop still running; after quit() this blocking call
    // would never return.
    QMetaObject::invokeMethod(&m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

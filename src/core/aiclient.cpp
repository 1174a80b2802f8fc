#include "aiclient.h"

#include "clock.h"
#include "network.h"
#include "prompts.h"
#include "signalwait.h"
#include "textutil.h"
#include "text/caretlog.h"

#include <buildconfig.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <memory>

namespace {

struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

struct Response {
    int status = 0;
    QByteArray body;
};

QNetworkRequest makeRequest(const QUrl &url, const QString &apiKey, std::chrono::milliseconds timeout)
{
    QNetworkRequest req(url);
    req.setTransferTimeout(int(timeout.count()));
    req.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
    return req;
}

/// The manager starts a request from the event loop's next turn; this starts it now, so it
/// is on its way while the caller keeps the thread busy (a run draws its card next).
ReplyPtr startedNow(QNetworkReply *reply)
{
    QCoreApplication::sendPostedEvents(reply, QEvent::MetaCall);
    return ReplyPtr(reply);
}

/// Waits for the reply; a failure without any HTTP response is a transport error.
QCoro::Task<AIResult<Response>> finish(ReplyPtr reply)
{
    if (!reply->isFinished()) {
        QPointer<QNetworkReply> alive(reply.get());
        co_await SignalWait(reply.get(), &QNetworkReply::finished);
        if (!alive) {
            (void)reply.release(); // its manager deleted it
            co_return TransportError{QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled")};
        }
    }
    Response r;
    r.body = reply->readAll();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            co_return TransportError{reply->error(), reply->errorString()};
        r.status = 0;
    } else {
        r.status = status.toInt();
    }
    co_return r;
}

/// A 2xx answer's body as JSON; another status, or a body that is not JSON, as the error.
AIResult<QJsonDocument> jsonBody(const AIResult<Response> &sent)
{
    if (!sent)
        return sent.error();
    const Response &response = sent.value();
    if (response.status < 200 || response.status > 299)
        return RewriteError::http(response.status, AIClient::errorBody(response.body));
    QJsonParseError parseError{};
    QJsonDocument doc = QJsonDocument::fromJson(response.body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return JsonError{parseError.error, parseError.offset};
    return doc;
}

bool codePointLess(const QString &a, const QString &b)
{
    const auto ua = a.toUcs4();
    const auto ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

} // namespace

const QList<std::chrono::seconds> &AIClient::retryDelays()
{
    static const QList<std::chrono::seconds> delays = {std::chrono::seconds(1), std::chrono::seconds(3)};
    return delays;
}

QUrl AIClient::geminiBaseURL()
{
    static const QUrl url(QString::fromUtf8(BuildConfig::geminiBaseUrl));
    return url;
}

void AIClient::connectAhead() const
{
    if (baseURL.scheme() != QLatin1String("https") || baseURL.host().isEmpty())
        return;
    // First: it adds the trusted certificates to the default configuration.
    QNetworkAccessManager &manager = Network::shared();
    // The requests allow HTTP/2, so the early connection offers it too; a connection
    // that spoke another protocol than the request would not be reused.
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setAllowedNextProtocols({QSslConfiguration::ALPNProtocolHTTP2, QSslConfiguration::NextProtocolHttp1_1});
    // What QNetworkAccessManager::connectToHostEncrypted does, but with its reply in our
    // hands: that call keeps the reply for as long as the manager lives, one per
    // translation. The reply goes once the connection is made, or when the next one starts.
    QUrl url;
    url.setScheme(QStringLiteral("preconnect-https"));
    url.setHost(baseURL.host());
    url.setPort(baseURL.port(443));
    QNetworkRequest request(url);
    request.setSslConfiguration(conf);
    thread_local QPointer<QNetworkReply> previous;
    if (previous)
        previous->deleteLater();
    QNetworkReply *reply = manager.get(request);
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    previous = reply;
}

QNetworkRequest AIClient::chatRequest() const
{
    QNetworkRequest req = makeRequest(endpoint(QStringLiteral("chat/completions")), apiKey, requestTimeout);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return req;
}

QNetworkRequest AIClient::modelsRequest() const
{
    return makeRequest(endpoint(QStringLiteral("models")), apiKey, modelsTimeout);
}

QUrl AIClient::endpoint(const QString &component) const
{
    QUrl url = baseURL;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + component);
    return url;
}

std::optional<QUrl> AIClient::parseBaseURL(const QString &text)
{
    const QString blanksOff = TextUtil::trimBlanks(text);
    qsizetype begin = 0;
    qsizetype end = blanksOff.size();
    while (begin < end && blanksOff.at(begin) == QLatin1Char('/'))
        ++begin;
    while (end > begin && blanksOff.at(end - 1) == QLatin1Char('/'))
        --end;
    const QString cleaned = blanksOff.mid(begin, end - begin);
    const QUrl url(cleaned, QUrl::StrictMode);
    if (!url.isValid() || !cleaned.startsWith(QLatin1String("https:")) || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

int AIClient::maxTokens(const QString &text)
{
    qint64 total = 0;
    qint64 wide = 0;
    for (char32_t c : text.toUcs4()) {
        ++total;
        if (c > 0x2E7F)
            ++wide;
    }
    const qint64 estimate = wide + (total - wide) / 3;
    const qint64 triple = 3 * estimate;
    const qint64 half = triple / 2;
    if (triple < 3602)
        return 2000;
    return int(std::min<qint64>(half, 7800) + 200);
}

QString AIClient::stripFences(const QString &content)
{
    QString s = TextUtil::trimmed(content);
    if (!s.startsWith(QLatin1String("```")))
        return s;
    const qsizetype newline = s.indexOf(QLatin1Char('\n'));
    if (newline < 0)
        return {};
    s = s.mid(newline + 1);
    if (s.endsWith(QLatin1String("```")))
        s.chop(3);
    return s;
}

bool AIClient::mentionsSchema(const QString &body)
{
    const QString lower = body.toLower();
    return lower.contains(QLatin1String("response_format")) || lower.contains(QLatin1String("json_schema"))
        || lower.contains(QLatin1String("schema"));
}

QString AIClient::errorBody(const QByteArray &body)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    return decoder.decode(body.left(errorBodyLimit));
}

QByteArray AIClient::requestBody(const QString &text, const RewriteMode &mode, bool strictSchema) const
{
    QJsonObject responseFormat;
    if (strictSchema) {
        const QJsonObject schema{
            {QStringLiteral("type"), QStringLiteral("object")},
            {QStringLiteral("additionalProperties"), false},
            {QStringLiteral("properties"),
             QJsonObject{{QStringLiteral("text"),
                          QJsonObject{{QStringLiteral("type"), QStringLiteral("string")},
                                      {QStringLiteral("description"),
                                       QStringLiteral("The final rewritten text only, without labels, explanations, or prefaces.")}}}}},
            {QStringLiteral("required"), QJsonArray{QStringLiteral("text")}},
        };
        responseFormat = QJsonObject{
            {QStringLiteral("type"), QStringLiteral("json_schema")},
            {QStringLiteral("json_schema"),
             QJsonObject{{QStringLiteral("name"), QStringLiteral("tavrin_rewrite_response")},
                         {QStringLiteral("strict"), true},
                         {QStringLiteral("schema"), schema}}},
        };
    } else {
        responseFormat = QJsonObject{{QStringLiteral("type"), QStringLiteral("json_object")}};
    }
    const QJsonObject body{
        {QStringLiteral("model"), model},
        {QStringLiteral("messages"),
         QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("system")}, {QStringLiteral("content"), Prompts::system(mode)}},
                    QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), text}}}},
        {QStringLiteral("temperature"), temperature},
        {QStringLiteral("max_tokens"), maxTokens(text)},
        {QStringLiteral("response_format"), responseFormat},
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QCoro::Task<AIResult<QString>> AIClient::rewrite(QString text, RewriteMode mode, std::function<void()> onWritten) const
{
    return rewriteTask(*this, std::move(text), std::move(mode), std::make_shared<std::function<void()>>(std::move(onWritten)));
}

QCoro::Task<AIResult<QStringList>> AIClient::models() const
{
    return modelsTask(*this);
}

QCoro::Task<AIResult<QString>> AIClient::rewriteTask(AIClient client, QString text, RewriteMode mode, Written onWritten)
{
    if (client.apiKey.isEmpty())
        co_return RewriteError::missingKey();
    if (client.model.isEmpty())
        co_return RewriteError::missingModel();
    if (TextUtil::graphemeCount(text) > textLimit)
        co_return RewriteError::tooLong();

    AIResult<QString> strict = co_await withRetries(client, text, mode, true, onWritten);
    if (const RewriteError *e = strict.rewriteError()) {
        const int code = e->code();
        if (e->isHttp() && (code == 400 || code == 404 || code == 422) && mentionsSchema(e->body()))
            co_return co_await withRetries(client, text, mode, false, onWritten);
    }
    co_return strict;
}

QCoro::Task<AIResult<QString>> AIClient::request(AIClient client, QString text, RewriteMode mode, bool strictSchema,
                                                 Written onWritten)
{
    const QNetworkRequest req = client.chatRequest();
    const QByteArray body = client.requestBody(text, mode, strictSchema);

    QNetworkReply *reply = Network::shared().post(req, body);
    if (onWritten && *onWritten) {
        const auto once = [onWritten] {
            if (const std::function<void()> written = std::exchange(*onWritten, {}))
                written();
        };
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [once](qint64 sent, qint64 total) {
            if (sent == total)
                once();
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, once);
    }
    const AIResult<Response> sent = co_await finish(startedNow(reply));
    const AIResult<QJsonDocument> parsed = jsonBody(sent);
    if (!parsed)
        co_return parsed.error();
    const QJsonDocument &doc = parsed.value();

    const QJsonArray choices = doc.object().value(QStringLiteral("choices")).toArray();
    const bool allObjects = std::all_of(choices.begin(), choices.end(), [](const QJsonValue &v) { return v.isObject(); });
    if (!doc.isObject() || !doc.object().value(QStringLiteral("choices")).isArray() || choices.isEmpty() || !allObjects)
        co_return RewriteError::badResponse();
    const QJsonObject choice = choices.first().toObject();
    if (choice.value(QStringLiteral("finish_reason")).toString() == QLatin1String("length"))
        co_return RewriteError::tooLong();
    const QJsonValue content = choice.value(QStringLiteral("message")).toObject().value(QStringLiteral("content"));
    if (!choice.value(QStringLiteral("message")).isObject() || !content.isString())
        co_return RewriteError::badResponse();

    const QJsonDocument inner = QJsonDocument::fromJson(stripFences(content.toString()).toUtf8());
    const QJsonValue answer = inner.object().value(QStringLiteral("text"));
    if (!inner.isObject() || !answer.isString())
        co_return RewriteError::badResponse();
    const QString result = TextUtil::trimmed(answer.toString());
    if (result.isEmpty())
        co_return RewriteError::badResponse();
    if (mode.isTranslate() && TextUtil::canonicallyEqual(TextUtil::trimmed(text), result))
        co_return RewriteError::noChange();
    co_return result;
}

QCoro::Task<AIResult<QString>> AIClient::withRetries(AIClient client, QString text, RewriteMode mode, bool strictSchema,
                                                     Written onWritten)
{
    const QList<std::chrono::seconds> &delays = retryDelays();
    for (int attempt = 0;; ++attempt) {
        AIResult<QString> result = co_await request(client, text, mode, strictSchema, onWritten);
        const RewriteError *e = result.rewriteError();
        if (result.ok() || !e || !e->isBusy() || attempt >= delays.size())
            co_return result;
        const auto delay = delays.at(attempt);
        CaretLog::note(QStringLiteral("%1 %2: HTTP %3, trying again in %4 s")
                           .arg(Providers::rawValue(client.provider), client.model, QString::number(e->code()), QString::number(delay.count())));
        co_await Clock::sleep(delay);
    }
}

QCoro::Task<AIResult<QStringList>> AIClient::modelsTask(AIClient client)
{
    if (client.apiKey.isEmpty())
        co_return RewriteError::missingKey();
    const QNetworkRequest req = client.modelsRequest();

    const AIResult<Response> sent = co_await finish(ReplyPtr(Network::shared().get(req)));
    const AIResult<QJsonDocument> parsed = jsonBody(sent);
    if (!parsed)
        co_return parsed.error();
    const QJsonDocument &doc = parsed.value();

    QStringList ids;
    const QJsonValue data = doc.object().value(QStringLiteral("data"));
    const QJsonArray items = data.toArray();
    const bool arrayOfObjects = data.isArray() && std::all_of(items.begin(), items.end(), [](const QJsonValue &v) { return v.isObject(); });
    if (doc.isObject() && arrayOfObjects) {
        for (const QJsonValue &item : items) {
            const QJsonValue id = item.toObject().value(QStringLiteral("id"));
            if (id.isString())
                ids << id.toString().remove(QStringLiteral("models/")).normalized(QString::NormalizationForm_C);
        }
    }
    ids.removeDuplicates();
    std::sort(ids.begin(), ids.end(), codePointLess);
    co_return ids;
}

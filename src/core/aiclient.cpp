/*
 * Sends a text to an OpenAI-compatible chat service and brings back the translated or rewritten
 * answer, and fetches the service's model list. A rewrite passes from rewriteTask, which checks
 * the client and the text, through withRetries, which repeats busy answers, to request, which
 * posts a single try. While finish waits for the reply, its signals fill a Stream shared with the
 * coroutine; answerText then checks the collected answer as a whole. One callback holder and one
 * Cancel serve all tries of a rewrite, so their state outlives each reply. The waiting relies on
 * reply signals, so the calling thread needs a running event loop.
 */
#include "aiclient.h"

#include "clock.h"
#include "network.h"
#include "prompts.h"
#include "answerstream.h"
#include "signalwait.h"
#include "textutil.h"
#include "caretlog.h"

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
#include <QSslError>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <memory>

namespace {

using Network::ReplyPtr;

// What finish hands on once a reply is over. The body stays empty for an event stream, whose text
// is already in the Stream, and status 0 means that no HTTP status came.
struct Response {
    int status = 0;
    QByteArray body;
};

QNetworkRequest makeRequest(const QUrl &url, const QString &apiKey, std::chrono::milliseconds timeout)
{
    QNetworkRequest req(url);
    // This limits the time without any data moving, not the whole exchange: an answer that keeps
    // streaming may take longer than the 120 seconds of requestTimeout.
    req.setTransferTimeout(int(timeout.count()));
    // A redirect is answered, never followed: the key would go along to wherever it points.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // A local model server asked without a key gets no header at all.
    if (!apiKey.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
    return req;
}

// The name of the dynamic property that carries the reason from watched, which sets it, to finish,
// which puts it into the TransportError.
const char sslProblemProperty[] = "tavrinSslProblem";

/// Keeps the reason of a certificate failure on the reply, for the message.
QNetworkReply *watched(QNetworkReply *reply)
{
    // The errors are only noted, not ignored, so the connection still fails. Of several errors the
    // first is kept.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply](const QList<QSslError> &errors) {
        if (!errors.isEmpty())
            reply->setProperty(sslProblemProperty, errors.first().errorString());
    });
    return reply;
}

/// The manager starts a request from the event loop's next turn; this starts it now, so it
/// is on its way while the caller keeps the thread busy (a run draws its card next).
ReplyPtr startedNow(QNetworkReply *reply)
{
    QCoreApplication::sendPostedEvents(reply, QEvent::MetaCall);
    return ReplyPtr(reply);
}

/// How a request that its caller ended (Try Again, another language, a newer run) ends.
TransportError noLongerWanted()
{
    return TransportError{QNetworkReply::OperationCanceledError, QStringLiteral("the answer is no longer wanted"), {}};
}

// The handle is optional: without one a request counts as not cancelled.
bool cancelled(const std::shared_ptr<AIClient::Cancel> &cancel)
{
    return cancel && cancel->isCancelled();
}

/// What a streamed answer brought so far.
struct Stream {
    bool decided = false; ///< whether the answer is a stream is known
    bool events = false;  ///< it is
    bool ended = false;   ///< "[DONE]" or a finish reason arrived
    bool cancelled = false;
    ServerSentEvents parser;
    AnswerTextReader reader;
    QString content;
    QString finishReason;
    QString shown;

    // Runs at each readyRead. The first call that sees a status settles whether the answer is an
    // event stream; from then on the events are consumed here as they arrive, and finish reads
    // just what is left.
    void read(QNetworkReply *reply, const std::shared_ptr<AIClient::TextProgress> &onText)
    {
        if (!decided) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString();
            if (status == 0)
                return;
            decided = true;
            // An error status is not taken as a stream even with this content type, so its body
            // stays unread for jsonBody to report. The type is matched by its start because
            // parameters may follow, as in "text/event-stream; charset=utf-8".
            events = status >= 200 && status <= 299 && type.startsWith(QLatin1String("text/event-stream"), Qt::CaseInsensitive);
        }
        if (!events || cancelled)
            return; // left for the whole body
        take(parser.feed(reply->readAll()));
        report(reply, onText);
    }

    // Adds the events to the answer. Each delta goes two ways: into content, the raw JSON text
    // that answerText parses at the end, and into reader, which draws the readable text out of the
    // still incomplete JSON for display.
    void take(const QList<QByteArray> &datas)
    {
        for (const QByteArray &data : datas) {
            if (data.trimmed() == "[DONE]") {
                ended = true;
                continue;
            }
            // A missing or mistyped level yields an empty value at every step down, so data that
            // is not JSON, an empty "choices" or a delta without content adds nothing and needs no
            // check of its own.
            const QJsonObject chunk = QJsonDocument::fromJson(data).object();
            const QJsonObject choice = chunk.value(QStringLiteral("choices")).toArray().first().toObject();
            const QJsonValue delta = choice.value(QStringLiteral("delta")).toObject().value(QStringLiteral("content"));
            if (delta.isString()) {
                content += delta.toString();
                reader.feed(delta.toString());
            }
            const QJsonValue reason = choice.value(QStringLiteral("finish_reason"));
            // Chunks before the last may carry a null or empty reason; taking those as the end
            // would make a broken stream pass for a complete one.
            if (reason.isString() && !reason.toString().isEmpty()) {
                finishReason = reason.toString();
                ended = true;
            }
        }
    }

    void report(QNetworkReply *reply, const std::shared_ptr<AIClient::TextProgress> &onText)
    {
        // Both checks are needed: rewrite wraps the callback in a shared pointer even when the
        // caller gave none, so the pointer can be set while the function in it is empty.
        if (!onText || !*onText)
            return;
        // Blanks before the first word are not shown; the final answer is trimmed too.
        const QString &all = reader.text();
        qsizetype first = 0;
        while (first < all.size() && all.at(first).isSpace())
            ++first;
        const QString now = all.mid(first);
        // A chunk may bring only JSON punctuation or leading blanks, which leave the visible text
        // as it was; the callback is spared such calls.
        if (now == shown)
            return;
        shown = now;
        if (!(*onText)(shown)) {
            // Set before the abort, which can end the reply at once: finish and request look at
            // this flag to tell a caller's refusal from a broken stream.
            cancelled = true;
            reply->abort();
        }
    }
};

/// The model's answer, the JSON object {"text": …}, as the final text.
AIResult<QString> answerText(const QString &content, const QString &input, const RewriteMode &mode)
{
    // A model may wrap its JSON in a Markdown code fence, which the parser would refuse.
    const QJsonDocument inner = QJsonDocument::fromJson(AIClient::stripFences(content).toUtf8());
    const QJsonValue answer = inner.object().value(QStringLiteral("text"));
    if (!inner.isObject() || !answer.isString())
        return RewriteError::badResponse();
    const QString result = TextUtil::trimmed(answer.toString());
    if (result.isEmpty())
        return RewriteError::badResponse();
    // Only a translation can fail for being unchanged; a rewrite may rightly return the text as it
    // was. The comparison is canonical, so an "é" written as one code point equals an "e" with a
    // combining accent.
    if (mode.isTranslate() && TextUtil::canonicallyEqual(TextUtil::trimmed(input), result))
        return RewriteError::noChange();
    return result;
}

/// Waits for the reply; a failure without any HTTP response is a transport error.
QCoro::Task<AIResult<Response>> finish(ReplyPtr reply, std::shared_ptr<Stream> stream = {})
{
    // A reply that has already finished does not emit the signal again, so waiting for it then
    // would never end.
    if (!reply->isFinished()) {
        // The reply can be deleted by its manager during the wait. The guard turns null then,
        // while the owning pointer would still hold the old address and delete it a second time.
        QPointer<QNetworkReply> alive(reply.get());
        co_await SignalWait(reply.get(), &QNetworkReply::finished);
        if (!alive) {
            (void)reply.release(); // its manager deleted it
            co_return TransportError{QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"), {}};
        }
    }
    // For a stream the reply's own error is not looked at here. A connection lost halfway shows as
    // a Stream that never reached its end, which request checks.
    if (stream && stream->events) {
        // The rest of the events, and whatever ended the stream.
        if (!stream->cancelled) {
            stream->take(stream->parser.feed(reply->readAll()));
            stream->take(stream->parser.finish());
        }
        Response r;
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        co_return r;
    }
    Response r;
    r.body = reply->readAll();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A missing status means the service never answered. With a status such as 404 the reply has
    // an error too, but the status and body go on to jsonBody, because rewriteTask needs the
    // body's wording.
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            co_return TransportError{reply->error(), reply->errorString(), reply->property(sslProblemProperty).toString()};
        r.status = 0;
    } else {
        r.status = status.toInt();
    }
    if (r.status >= 300 && r.status <= 399) {
        const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (!target.isEmpty())
            co_return RewriteError::redirected(r.status, reply->url().resolved(target).toString());
    }
    co_return r;
}

/// A 2xx answer's body as JSON; another status, or a body that is not JSON, as the error.
AIResult<QJsonDocument> jsonBody(const AIResult<Response> &sent)
{
    // A failure from finish passes through unchanged, so callers have a single result to check for
    // transport, status and syntax errors.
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

// Plain QString comparison goes by UTF-16 units, where U+1F600 starts with the surrogate D83D and
// would sort before U+FF5E. By code points it comes after.
bool codePointLess(const QString &a, const QString &b)
{
    const auto ua = a.toUcs4();
    const auto ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

} // namespace

void AIClient::Cancel::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    // The function is moved out before it is called: the abort can finish the reply at once, and
    // request then clears m_abort, which would otherwise destroy the function while it runs.
    if (const std::function<void()> abort = std::exchange(m_abort, {}))
        abort();
}

// The length of this list also sets the number of tries: two waits allow three requests.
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
    // Only an https service has a handshake worth doing early; a plain-http one on this machine is
    // left to connect when asked.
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
    // Kept per thread, because a reply must be handled on the thread of its manager. The guard is
    // null once the reply has deleted itself after finishing.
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

// Adds the slash only where it is missing: a base path of "/v1" or "/v1/" gives "/v1/models", and
// an empty one gives "/models".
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
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    if (cleaned.startsWith(QLatin1String("https:")) && url.scheme() == QLatin1String("https"))
        return url;
    // Plain http only where nothing leaves the machine.
    if (cleaned.startsWith(QLatin1String("http:")) && url.scheme() == QLatin1String("http") && isLoopbackHost(url.host()))
        return url;
    return std::nullopt;
}

bool AIClient::isLoopbackHost(const QString &host)
{
    if (host == QLatin1String("localhost"))
        return true;
    // QUrl::host() gives an IPv6 address without its brackets.
    if (host == QLatin1String("::1"))
        return true;
    // Only a literal dotted quad: "127.1" or "127.0.0.1.example" are names or shorthands.
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4 || parts.first() != QLatin1String("127"))
        return false;
    for (const QString &part : parts) {
        bool ok = false;
        const int n = part.toInt(&ok, 10);
        // toInt also accepts a sign, so "+1" is refused by its first character. The empty check
        // stands before at(0), which needs at least one character.
        if (!ok || part.isEmpty() || part.size() > 3 || n < 0 || n > 255 || !part.at(0).isDigit())
            return false;
    }
    return true;
}

bool AIClient::isLocalAddress(const QUrl &url)
{
    return url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
}

// Sizes the answer's token limit from the input: code points above U+2E7F count as one token each,
// the others as a third. The result lies between 2000 and 8000. For 5000 narrow characters the
// estimate is 1666, half of its triple is 2499, and the limit is 2699; 5000 wide ones give 7700.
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
    // The threshold meets the formula below without a jump: an estimate of 1200 gives a triple of
    // 3600 and so 2000, and 1201 gives 3603, half of that 1801, and so 2001.
    if (triple < 3602)
        return 2000;
    return int(std::min<qint64>(half, 7800) + 200);
}

// Drops the whole opening line, so a language tag after the backticks goes too: a fence marked
// json around {"text":"Hi"} leaves just the object and its line break, which the JSON parser
// accepts.
QString AIClient::stripFences(const QString &content)
{
    QString s = TextUtil::trimmed(content);
    if (!s.startsWith(QLatin1String("```")))
        return s;
    const qsizetype newline = s.indexOf(QLatin1Char('\n'));
    // An opening fence with nothing below it holds no answer; the empty text then fails to parse
    // and becomes a bad response.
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
    // Stateless makes the decoder treat the cut as the end of the text instead of holding back an
    // unfinished character for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    return decoder.decode(body.left(errorBodyLimit));
}

// Builds the JSON for one try. The strict form binds the answer to an object with a single "text"
// string, the shape answerText expects; the other form asks merely for some JSON object, for
// services that refuse a schema.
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
         QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("system")}, {QStringLiteral("content"), promptFolders.isEmpty() ? Prompts::system(mode) : Prompts::system(mode, promptFolders)}},
                    QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), text}}}},
        {QStringLiteral("temperature"), temperature},
        {QStringLiteral("max_tokens"), maxTokens(text)},
        {QStringLiteral("response_format"), responseFormat},
        {QStringLiteral("stream"), true},
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QCoro::Task<AIResult<QString>> AIClient::rewrite(QString text, RewriteMode mode, std::function<void()> onWritten, TextProgress onText,
                                                 std::shared_ptr<Cancel> cancel) const
{
    // The client is copied and the callbacks move into shared holders, since the coroutine goes on
    // after this call returns and its tries must see the same callback state.
    return rewriteTask(*this, std::move(text), std::move(mode), std::make_shared<std::function<void()>>(std::move(onWritten)),
                       std::make_shared<TextProgress>(std::move(onText)), std::move(cancel));
}

QCoro::Task<AIResult<QStringList>> AIClient::models() const
{
    return modelsTask(*this);
}

QCoro::Task<AIResult<QString>> AIClient::rewriteTask(AIClient client, QString text, RewriteMode mode, Written onWritten, Progress onText,
                                                     Cancelling cancel)
{
    // Checked here too, before any connection, for a client not built from the settings.
    if (!parseBaseURL(client.baseURL.toString()))
        co_return RewriteError::badEndpoint();
    if (client.apiKey.isEmpty() && client.needsKey())
        co_return RewriteError::missingKey();
    if (client.model.isEmpty())
        co_return RewriteError::missingModel();
    if (TextUtil::graphemeCount(text) > textLimit)
        co_return RewriteError::tooLong();

    // A refused schema shows as 400, 404 or 422 with a body that speaks of it; only then is the
    // request repeated in the looser form. That second round has its own retries, so one rewrite
    // can send up to six requests.
    AIResult<QString> strict = co_await withRetries(client, text, mode, true, onWritten, onText, cancel);
    if (const RewriteError *e = strict.rewriteError()) {
        const int code = e->code();
        if (e->isHttp() && (code == 400 || code == 404 || code == 422) && mentionsSchema(e->body()))
            co_return co_await withRetries(client, text, mode, false, onWritten, onText, cancel);
    }
    co_return strict;
}

// Makes a single try: posts the body, follows the reply through its signals, and judges the answer
// either from the Stream or, if the service sent one piece, from the body.
QCoro::Task<AIResult<QString>> AIClient::request(AIClient client, QString text, RewriteMode mode, bool strictSchema,
                                                 Written onWritten, Progress onText, Cancelling cancel)
{
    // A cancel during the wait between tries has no reply to abort; it is noticed here, before
    // anything is sent.
    if (cancelled(cancel))
        co_return noLongerWanted();
    const QNetworkRequest req = client.chatRequest();
    const QByteArray body = client.requestBody(text, mode, strictSchema);

    QNetworkReply *reply = watched(Network::shared().post(req, body));
    // The function is emptied when first called, and the holder is shared by all tries, so a retry
    // finds it empty and reports nothing again.
    if (onWritten && *onWritten) {
        const auto once = [onWritten] {
            if (const std::function<void()> written = std::exchange(*onWritten, {}))
                written();
        };
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [once](qint64 sent, qint64 total) {
            if (sent == total)
                once();
        });
        // A request that fails before its upload is complete still has to tell the caller, and
        // finished does so. After a complete upload this call finds the function gone.
        QObject::connect(reply, &QNetworkReply::finished, reply, once);
    }
    // A service that streams sends events as the answer grows; one that ignores "stream"
    // answers with the whole completion, read as before.
    auto stream = std::make_shared<Stream>();
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, stream, onText] { stream->read(reply, onText); });
    if (cancel) {
        // Whatever the reply has received is dropped with it: nothing more is read.
        cancel->m_abort = [stream, alive = QPointer<QNetworkReply>(reply)] {
            // Marked first, because the abort may finish the reply at once, and finish must then
            // leave the remaining events alone.
            stream->cancelled = true;
            if (alive)
                alive->abort();
        };
    }
    // All signals are connected before startedNow sets the request going, so none of them is
    // missed.
    const AIResult<Response> sent = co_await finish(startedNow(reply), stream);
    // The reply is over, so a later cancel must find nothing to abort, and the Stream is no longer
    // kept alive by the handle.
    if (cancel)
        cancel->m_abort = {};
    // Comes before any look at the result: a cancelled request ends the same way even if its
    // answer had arrived whole.
    if (cancelled(cancel))
        co_return noLongerWanted();
    if (sent && stream->events) {
        // A cancel from outside has returned above, so this is the case where onText answered
        // false.
        if (stream->cancelled)
            co_return noLongerWanted();
        if (!stream->ended)
            co_return TransportError{QNetworkReply::RemoteHostClosedError, QStringLiteral("the answer stream ended early"), {}};
        // The service stopped at max_tokens, so the JSON is cut off; this reports the real reason
        // instead of a bad response.
        if (stream->finishReason == QLatin1String("length"))
            co_return RewriteError::tooLong();
        co_return answerText(stream->content, text, mode);
    }
    const AIResult<QJsonDocument> parsed = jsonBody(sent);
    if (!parsed)
        co_return parsed.error();
    const QJsonDocument &doc = parsed.value();

    const QJsonArray choices = doc.object().value(QStringLiteral("choices")).toArray();
    // all_of is true for an empty array, hence the separate isEmpty check before first() is used.
    const bool allObjects = std::all_of(choices.begin(), choices.end(), [](const QJsonValue &v) { return v.isObject(); });
    if (!doc.isObject() || !doc.object().value(QStringLiteral("choices")).isArray() || choices.isEmpty() || !allObjects)
        co_return RewriteError::badResponse();
    const QJsonObject choice = choices.first().toObject();
    if (choice.value(QStringLiteral("finish_reason")).toString() == QLatin1String("length"))
        co_return RewriteError::tooLong();
    const QJsonValue content = choice.value(QStringLiteral("message")).toObject().value(QStringLiteral("content"));
    if (!choice.value(QStringLiteral("message")).isObject() || !content.isString())
        co_return RewriteError::badResponse();
    co_return answerText(content.toString(), text, mode);
}

// Repeats a try while the service says it is busy: waits 1 second after the first, 3 after the
// second, and returns the third result whatever it is. Success and every other failure return at
// once.
QCoro::Task<AIResult<QString>> AIClient::withRetries(AIClient client, QString text, RewriteMode mode, bool strictSchema,
                                                     Written onWritten, Progress onText, Cancelling cancel)
{
    const QList<std::chrono::seconds> &delays = retryDelays();
    for (int attempt = 0;; ++attempt) {
        AIResult<QString> result = co_await request(client, text, mode, strictSchema, onWritten, onText, cancel);
        const RewriteError *e = result.rewriteError();
        if (result.ok() || !e || !e->isBusy() || attempt >= delays.size())
            co_return result;
        const auto delay = delays.at(attempt);
        CaretLog::note(QStringLiteral("%1 %2: HTTP %3, trying again in %4 s")
                           .arg(Providers::rawValue(client.provider), client.model, QString::number(e->code()), QString::number(delay.count())));
        co_await client.sleep(delay);
    }
}

// Needs no model name, since this list is where one is chosen from. It asks once, without retries.
QCoro::Task<AIResult<QStringList>> AIClient::modelsTask(AIClient client)
{
    // Checked here too, before any connection, for a client not built from the settings.
    if (!parseBaseURL(client.baseURL.toString()))
        co_return RewriteError::badEndpoint();
    if (client.apiKey.isEmpty() && client.needsKey())
        co_return RewriteError::missingKey();
    const QNetworkRequest req = client.modelsRequest();

    const AIResult<Response> sent = co_await finish(ReplyPtr(watched(Network::shared().get(req))));
    const AIResult<QJsonDocument> parsed = jsonBody(sent);
    if (!parsed)
        co_return parsed.error();
    const QJsonDocument &doc = parsed.value();

    QStringList ids;
    // JSON of another shape is not an error here: the list just comes back empty, and an item
    // without a string "id" is left out.
    const QJsonValue data = doc.object().value(QStringLiteral("data"));
    const QJsonArray items = data.toArray();
    const bool arrayOfObjects = data.isArray() && std::all_of(items.begin(), items.end(), [](const QJsonValue &v) { return v.isObject(); });
    if (doc.isObject() && arrayOfObjects) {
        for (const QJsonValue &item : items) {
            const QJsonValue id = item.toObject().value(QStringLiteral("id"));
            // "models/abc" becomes "abc". Prefix and Unicode form are evened out before duplicates
            // are removed, so two spellings of one name end up as a single entry.
            if (id.isString())
                ids << id.toString().remove(QStringLiteral("models/")).normalized(QString::NormalizationForm_C);
        }
    }
    ids.removeDuplicates();
    std::sort(ids.begin(), ids.end(), codePointLess);
    co_return ids;
}

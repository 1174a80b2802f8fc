/*
 * Turns each failure of an AI call into the sentence the user reads. describe() finds which of the
 * three error types the variant holds and passes on to that type's own wording. HTTP failures are
 * sorted by status code, and for rejected requests the service's own explanation is dug out of the
 * JSON body.
 */
#include "rewriteerror.h"

#include "strings.h"
#include "textutil.h"

#include <QJsonDocument>
#include <QJsonObject>

QString RewriteError::errorDescription() const
{
    switch (m_kind) {
    case Kind::Http:
        // The same test as isBusy(), so the wording and the advice to retry agree; keep them in
        // step. For example 503 is busy, 401 is a key problem, and code 0 falls through to the
        // general message.
        if (m_code == 429 || m_code >= 500)
            return L::providerBusy(m_code);
        if (m_code == 401 || m_code == 403)
            return L::pick(QStringLiteral("API Key 无效或没有权限，请在设置里检查 Key。"),
                           QStringLiteral("The API key was refused. Check it in Settings."));
        if (m_code == 400 || m_code == 404 || m_code == 422)
            return L::badRequest(m_code, reason(m_body));
        return L::requestFailed(m_code, m_body);
    case Kind::MissingKey:
        return L::pick(QStringLiteral("请先在设置里填写 API Key。"), QStringLiteral("Add your API key in Settings first."));
    case Kind::MissingModel:
        return L::pick(QStringLiteral("请先在设置里填写模型。"), QStringLiteral("Enter a model in Settings first."));
    case Kind::BadEndpoint:
        return L::pick(QStringLiteral("API 地址无效，请在设置里填写以 https:// 开头的地址。"),
                       QStringLiteral("The API address is invalid. Enter one starting with https:// in Settings."));
    case Kind::TooLong:
        return L::pick(QStringLiteral("文字太长，请分段处理（最多 5000 字）。"),
                       QStringLiteral("The text is too long; do it in parts (5,000 characters max)."));
    case Kind::NoChange:
        return L::pick(QStringLiteral("没有需要修改的地方。"), QStringLiteral("Nothing to change."));
    case Kind::BadResponse:
        return L::pick(QStringLiteral("AI 没有返回可用的结果，请再试一次。"), QStringLiteral("The AI returned nothing usable. Try again."));
    case Kind::Redirected:
        return L::redirectedElsewhere(m_body);
    }
    return {};
}

// Tries error.message, then error as a plain string, then a top-level message. A body that is not
// a complete JSON object, such as an HTML page or JSON cut short, gives an empty reason.
QString RewriteError::reason(const QString &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8());
    if (!doc.isObject())
        return {};
    const QJsonObject top = doc.object();
    QString text;
    const QJsonValue error = top.value(QStringLiteral("error"));
    if (error.isObject() && error.toObject().value(QStringLiteral("message")).isString())
        text = error.toObject().value(QStringLiteral("message")).toString();
    else if (error.isString())
        text = error.toString();
    else if (top.value(QStringLiteral("message")).isString())
        text = top.value(QStringLiteral("message")).toString();
    text = TextUtil::trimmed(text);
    // Counted in graphemes so that the cut cannot split an emoji or a combined character; a
    // shortened text ends in an ellipsis.
    if (TextUtil::graphemeCount(text) > 160)
        text = TextUtil::graphemePrefix(text, 160) + QChar(0x2026);
    return text;
}

// Rebuilds Qt's own error object from the stored code and offset to borrow its wording.
QString JsonError::description() const
{
    QJsonParseError e;
    e.error = error;
    e.offset = offset;
    return e.errorString();
}

QString TransportError::message() const
{
    // The specific certificate problem is preferred; the network layer's text stands in when none
    // was recorded.
    if (isCertificate())
        return L::untrustedCertificate(certificateProblem.isEmpty() ? detail : certificateProblem);
    if (code == QNetworkReply::RemoteHostClosedError)
        return L::connectionLost();
    return L::cannotReachService();
}

QString describe(const AIError &error)
{
    if (const auto *e = std::get_if<RewriteError>(&error))
        return e->errorDescription();
    if (const auto *t = std::get_if<TransportError>(&error))
        return t->message();
    // What is left must be a JsonError. A type added to AIError needs its own branch above, or
    // std::get throws here.
    const auto &json = std::get<JsonError>(error);
    return L::pick(QStringLiteral("AI 的回答无法解析（%1）。").arg(json.description()),
                   QStringLiteral("The AI's answer could not be read (%1).").arg(json.description()));
}

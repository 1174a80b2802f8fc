#include "pingcontract.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <cstring>
#include <vector>

namespace PingContract {

namespace {

Refusal bad(const QString &reason) { return {400, reason}; }

const QRegularExpression &uuidPattern()
{
    // Anchored whole: "$" alone would also let a trailing line break through.
    static const QRegularExpression re(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    return re;
}

const QRegularExpression &versionPattern()
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("[0-9][0-9A-Za-z.+~-]{0,31}")));
    return re;
}

/// Reads the members of a top-level JSON object as written, for what the parsed document no
/// longer shows: a member given twice (the parser keeps the last) and how a number was
/// spelled. The text has already been parsed as JSON; anything unexpected here still gives
/// a refusal, never a read past the end.
class MemberScanner
{
public:
    explicit MemberScanner(const QByteArray &text) : m_text(text) {}

    /// A member: its name (decoded, UTF-8) and its value as written, both without copies of
    /// the text where no escape needs decoding.
    using Member = std::pair<QByteArray, QByteArrayView>;

    /// Fills `members` with each member; a refusal on a repeated name or on text that does not
    /// scan.
    std::optional<Refusal> scan(std::vector<Member> &members)
    {
        skipSpace();
        if (!take('{'))
            return bad(QStringLiteral("not a JSON object"));
        skipSpace();
        if (take('}'))
            return std::nullopt;
        for (;;) {
            skipSpace();
            const qsizetype nameStart = m_at;
            if (!skipString())
                return bad(QStringLiteral("not JSON (a member name)"));
            const QByteArray name = decodeString(nameStart, m_at);
            for (const auto &member : std::as_const(members)) {
                if (member.first == name)
                    return bad(QStringLiteral("a member given twice"));
            }
            skipSpace();
            if (!take(':'))
                return bad(QStringLiteral("not JSON (no colon)"));
            skipSpace();
            const qsizetype valueStart = m_at;
            if (!skipValue(0))
                return bad(QStringLiteral("not JSON (a value)"));
            members.emplace_back(name, QByteArrayView(m_text).sliced(valueStart, m_at - valueStart));
            skipSpace();
            if (take(','))
                continue;
            if (take('}'))
                return std::nullopt;
            return bad(QStringLiteral("not JSON (between members)"));
        }
    }

private:
    bool atEnd() const { return m_at >= m_text.size(); }
    char peek() const { return atEnd() ? '\0' : m_text.at(m_at); }
    bool take(char c)
    {
        if (peek() != c || atEnd())
            return false;
        ++m_at;
        return true;
    }
    void skipSpace()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_at;
    }
    bool skipString()
    {
        if (!take('"'))
            return false;
        while (!atEnd()) {
            const char c = m_text.at(m_at++);
            if (c == '"')
                return true;
            if (c == '\\') {
                if (atEnd())
                    return false;
                ++m_at;
            }
        }
        return false;
    }
    bool skipValue(int depth)
    {
        // The body is at most a kilobyte; nesting beyond this is refused rather than followed.
        if (depth > 64)
            return false;
        const char c = peek();
        if (c == '"')
            return skipString();
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++m_at;
            skipSpace();
            if (take(close))
                return true;
            for (;;) {
                skipSpace();
                if (c == '{') {
                    if (!skipString())
                        return false;
                    skipSpace();
                    if (!take(':'))
                        return false;
                    skipSpace();
                }
                if (!skipValue(depth + 1))
                    return false;
                skipSpace();
                if (take(','))
                    continue;
                return take(close);
            }
        }
        // A number or a literal: up to the next delimiter.
        const qsizetype start = m_at;
        while (!atEnd() && std::strchr(",}] \t\r\n", peek()) == nullptr)
            ++m_at;
        return m_at > start;
    }
    QByteArray decodeString(qsizetype from, qsizetype to) const
    {
        const QByteArrayView quoted = QByteArrayView(m_text).sliced(from, to - from);
        if (!quoted.contains('\\'))
            return QByteArray::fromRawData(quoted.data() + 1, quoted.size() - 2);
        // Escapes are rare in a name: the JSON parser decodes them.
        return QJsonDocument::fromJson("[" + quoted.toByteArray() + "]").array().at(0).toString().toUtf8();
    }

    const QByteArray &m_text;
    qsizetype m_at = 0;
};

/// A JSON integer as written: no fraction, no exponent, no leading zeros, no "-0".
bool isPlainInteger(QByteArrayView text)
{
    qsizetype at = text.startsWith('-') ? 1 : 0;
    const qsizetype digits = text.size() - at;
    if (digits <= 0 || digits > 18)
        return false;
    for (qsizetype i = at; i < text.size(); ++i) {
        if (text.at(i) < '0' || text.at(i) > '9')
            return false;
    }
    if (text.at(at) == '0')
        return digits == 1 && at == 0;
    return true;
}

} // namespace

bool isKnownPlatform(const QString &platform)
{
    static const QSet<QString> known{QStringLiteral("linux"), QStringLiteral("macos"), QStringLiteral("windows")};
    return known.contains(platform);
}

std::optional<Refusal> checkContentType(const std::string &contentType)
{
    const QString value = QString::fromLatin1(contentType.data(), qsizetype(contentType.size()));
    const QStringList parts = value.split(QLatin1Char(';'));
    if (parts.first().trimmed().compare(QLatin1String("application/json"), Qt::CaseInsensitive) != 0)
        return bad(contentType.empty() ? QStringLiteral("no content type")
                                       : QStringLiteral("content type is not application/json"));
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString param = parts[i].trimmed().toLower().remove(QLatin1Char('"'));
        if (param.startsWith(QLatin1String("charset=")) && param != QLatin1String("charset=utf-8"))
            return bad(QStringLiteral("charset is not utf-8"));
    }
    return std::nullopt;
}

std::variant<Ping, Refusal> parse(const QByteArray &body)
{
    if (body.size() > maxBodyBytes)
        return Refusal{413, QStringLiteral("body of %1 bytes is over %2").arg(body.size()).arg(maxBodyBytes)};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return bad(QStringLiteral("not JSON (%1 at offset %2)").arg(error.errorString()).arg(error.offset));
    if (!doc.isObject())
        return bad(QStringLiteral("not a JSON object"));
    const QJsonObject object = doc.object();
    std::vector<MemberScanner::Member> written;
    written.reserve(8);
    if (auto refusal = MemberScanner(body).scan(written))
        return *refusal;

    static const QStringList members{QStringLiteral("id"), QStringLiteral("platform"), QStringLiteral("uses"),
                                     QStringLiteral("version")};
    for (const QString &key : object.keys()) {
        if (!members.contains(key))
            return bad(QStringLiteral("unexpected member (%1 members)").arg(object.size()));
    }
    for (const QString &key : members) {
        if (!object.contains(key))
            return bad(QStringLiteral("member \"%1\" missing").arg(key));
    }

    Ping ping;
    const QJsonValue id = object.value(QStringLiteral("id"));
    if (!id.isString() || !uuidPattern().match(id.toString()).hasMatch())
        return bad(QStringLiteral("\"id\" is not a lower-case UUID"));
    ping.id = id.toString();

    const QJsonValue platform = object.value(QStringLiteral("platform"));
    if (!platform.isString() || !isKnownPlatform(platform.toString()))
        return bad(QStringLiteral("\"platform\" is not a known platform"));
    ping.platform = platform.toString();

    const QJsonValue version = object.value(QStringLiteral("version"));
    if (!version.isString() || !versionPattern().match(version.toString()).hasMatch())
        return bad(QStringLiteral("\"version\" is not a short version string"));
    ping.version = version.toString();

    // Judged as written: the parser reads 1e3, 1.0 and -0 as whole numbers too.
    QByteArrayView usesText;
    for (const auto &[name, text] : std::as_const(written)) {
        if (name == "uses")
            usesText = text;
    }
    if (!isPlainInteger(usesText))
        return bad(QStringLiteral("\"uses\" is not an integer"));
    ping.uses = usesText.toLongLong();
    if (ping.uses < 0 || ping.uses > maxUses)
        return bad(QStringLiteral("\"uses\" %1 is out of range 0..%2").arg(ping.uses).arg(maxUses));
    return ping;
}

} // namespace PingContract

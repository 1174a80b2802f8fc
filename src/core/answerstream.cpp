/*
 * Holds two incremental parsers that keep their progress in members, so input may be cut at any
 * point. ServerSentEvents buffers bytes until a line is complete, passes it to line(), and returns
 * events as blank lines close them; finish() flushes what remains once the body is over.
 * AnswerTextReader is a state machine fed one UTF-16 unit at a time: it skips the other members
 * and collects the decoded string in m_text.
 */
#include "answerstream.h"

QList<QByteArray> ServerSentEvents::feed(QByteArrayView bytes)
{
    QList<QByteArray> events;
    m_pending.append(bytes.data(), bytes.size());
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = m_pending.indexOf('\n', start);
        if (end < 0)
            break;
        QByteArrayView text(m_pending.constData() + start, end - start);
        if (text.endsWith('\r'))
            text.chop(1);
        line(text, events);
        start = end + 1;
    }
    // The loop only moves start, because text points into m_pending; the consumed lines go in one
    // step here, and an unfinished tail, even a CR still waiting for its LF, stays for the next
    // call.
    m_pending.remove(0, start);
    return events;
}

QList<QByteArray> ServerSentEvents::finish()
{
    QList<QByteArray> events;
    if (!m_pending.isEmpty()) {
        QByteArray rest = std::exchange(m_pending, {});
        if (rest.endsWith('\r'))
            rest.chop(1);
        line(rest, events);
    }
    // The empty line closes an event still open, so a body ending in "data:a" gives "a"; with no
    // data gathered it adds nothing.
    line({}, events);
    return events;
}

void ServerSentEvents::line(QByteArrayView text, QList<QByteArray> &events)
{
    if (text.isEmpty()) {
        // m_hasData decides, not the length of m_data: a bare "data:" line makes an event with
        // empty data, while blank lines in a row make none.
        if (m_hasData)
            events << std::exchange(m_data, {});
        m_hasData = false;
        return;
    }
    if (!text.startsWith("data:"))
        return; // a comment (":") or a field we do not use
    text = text.sliced(5);
    // Just one space belongs to the separator: two spaces before "x" leave one in the data.
    if (text.startsWith(' '))
        text = text.sliced(1);
    if (m_hasData)
        m_data.append('\n');
    m_data.append(text.data(), text.size());
    m_hasData = true;
}

void AnswerTextReader::feed(QStringView piece)
{
    for (QChar c : piece) {
        if (m_state == State::Done)
            return;
        character(c);
    }
}

void AnswerTextReader::put(QChar c)
{
    // A high surrogate is held back so that text() never ends in half a pair. D83D then DE00
    // appends both; D83D then "a" appends U+FFFD and "a".
    if (c.isHighSurrogate()) {
        if (m_highSurrogate)
            m_text.append(QChar(0xFFFD));
        m_highSurrogate = c.unicode();
        return;
    }
    if (m_highSurrogate) {
        if (c.isLowSurrogate())
            m_text.append(QChar(m_highSurrogate));
        else
            m_text.append(QChar(0xFFFD));
        m_highSurrogate = 0;
    } else if (c.isLowSurrogate()) {
        m_text.append(QChar(0xFFFD));
        return;
    }
    m_text.append(c);
}

void AnswerTextReader::character(QChar c)
{
    const char16_t u = c.unicode();
    switch (m_state) {
    case State::Outside:
        // Anything before the object (a code fence, blanks) is not shown.
        if (u == '{')
            m_state = State::BeforeKey;
        return;
    case State::BeforeKey:
        if (u == '"') {
            m_key.clear();
            m_state = State::Key;
        } else if (u == '}') {
            m_state = State::Done; // the object ended without "text"
        }
        return;
    case State::Key:
        if (u == '\\')
            m_state = State::KeyEscape;
        else if (u == '"')
            m_state = State::AfterKey;
        else
            m_key.append(c);
        return;
    case State::KeyEscape:
        m_key.append(c); // the key we look for has no escapes; any escaped key is another
        m_key.append(QChar(0xFFFF));
        m_state = State::Key;
        return;
    case State::AfterKey:
        if (u == ':')
            m_state = State::BeforeValue;
        return;
    case State::BeforeValue:
        if (c.isSpace())
            return;
        if (u == '"') {
            m_state = m_key == QLatin1String("text") ? State::Value : State::SkipString;
            return;
        }
        // This character is already consumed, so an opening bracket must count here: [1,[2]] takes
        // the depth through 1, 2, 1, 0, while a number stays at 0.
        m_depth = (u == '{' || u == '[') ? 1 : 0;
        m_state = State::SkipOther;
        return;
    case State::Value:
        if (u == '\\')
            m_state = State::Escape;
        else if (u == '"') {
            // No partner can follow the closing quote, so a held high surrogate becomes U+FFFD
            // instead of being lost.
            if (m_highSurrogate) {
                m_text.append(QChar(0xFFFD));
                m_highSurrogate = 0;
            }
            m_state = State::Done;
        } else
            put(c);
        return;
    case State::Escape:
        m_state = State::Value;
        switch (u) {
        case 'n': put(QChar(u'\n')); return;
        case 't': put(QChar(u'\t')); return;
        case 'r': put(QChar(u'\r')); return;
        case 'b': put(QChar(u'\b')); return;
        case 'f': put(QChar(u'\f')); return;
        case 'u':
            m_hex.clear();
            m_state = State::Unicode;
            return;
        default: put(c); return; // \" \\ \/
        }
    case State::Unicode: {
        m_hex.append(c);
        if (m_hex.size() < 4)
            return;
        bool ok = false;
        const uint code = m_hex.toUInt(&ok, 16);
        put(ok ? QChar(char16_t(code)) : QChar(0xFFFD));
        m_state = State::Value;
        return;
    }
    case State::SkipString:
        if (u == '\\')
            m_state = State::SkipEscape;
        else if (u == '"')
            m_state = State::BeforeKey;
        return;
    case State::SkipEscape:
        m_state = State::SkipString;
        return;
    case State::SkipOther:
        if (m_skipEscape) {
            m_skipEscape = false;
            return;
        }
        // Brackets and commas inside a nested string must not count: {"a":"}"} stays at depth 1
        // until its last brace.
        if (m_skipInString) {
            if (u == '\\')
                m_skipEscape = true;
            else if (u == '"')
                m_skipInString = false;
            return;
        }
        if (u == '"') {
            m_skipInString = true;
        } else if (u == '{' || u == '[') {
            ++m_depth;
        } else if (u == '}' || u == ']') {
            // At depth 0 the bracket closes the answer object itself, as after the number in
            // {"n":1}.
            if (m_depth == 0) {
                m_state = State::Done; // the object ended without "text"
                return;
            }
            if (--m_depth == 0)
                m_state = State::BeforeKey;
        } else if (u == ',' && m_depth == 0) {
            m_state = State::BeforeKey;
        }
        return;
    case State::Done:
        return;
    }
}

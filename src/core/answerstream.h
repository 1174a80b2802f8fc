#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

/**
 * Splits a Server-Sent Events body into the data of its events as bytes arrive, in any
 * pieces: lines end in LF or CRLF, an event ends at an empty line, its "data:" lines are
 * joined with LF; comments and other fields are skipped.
 */
class ServerSentEvents
{
public:
    /// The data of every event completed by `bytes`.
    QList<QByteArray> feed(QByteArrayView bytes);
    /// The data of an event the body ended inside (no empty line after it), if any.
    QList<QByteArray> finish();

private:
    void line(QByteArrayView text, QList<QByteArray> &events);
    QByteArray m_pending;
    QByteArray m_data;
    bool m_hasData = false;
};

/**
 * Reads the string member "text" of the JSON object the model answers with, while the
 * object arrives in pieces of any size: escapes and surrogate pairs may be cut anywhere.
 * Shows nothing of the JSON around the string (a code fence before the object included);
 * a lone high surrogate waits for its partner. The complete answer is still read as a
 * whole at the end: this only shows it early.
 */
class AnswerTextReader
{
public:
    void feed(QStringView piece);
    /// The string's characters read so far.
    const QString &text() const { return m_text; }
    /// The closing quote of the string has been read.
    bool complete() const { return m_state == State::Done; }

private:
    enum class State {
        Outside,     ///< before the object
        BeforeKey,   ///< inside the object, before a key or a comma
        Key,         ///< inside a key
        KeyEscape,
        AfterKey,    ///< before the colon
        BeforeValue, ///< after the colon
        Value,       ///< inside the "text" string
        Escape,
        Unicode,     ///< reading the four digits of \u
        SkipString,  ///< inside another member's string
        SkipEscape,
        SkipOther,   ///< inside another member's number, literal, object or array
        Done,
    };
    void character(QChar c);
    void put(QChar c);

    State m_state = State::Outside;
    QString m_key;
    QString m_text;
    QString m_hex;
    char16_t m_highSurrogate = 0;
    int m_depth = 0;        ///< nesting inside a skipped value
    bool m_skipInString = false;
    bool m_skipEscape = false;
};

/*
 * Turns RTF and HTML bytes into plain text. RTF goes through a single forward pass that keeps a
 * stack of group states, gathers literal bytes and decodes them when a Unicode character or a
 * group boundary interrupts them. HTML is decoded to a string by its declared charset and then
 * laid out by Qt. Both give an absent result for data they don't accept, so a caller can try
 * another format.
 */
#include "richtext.h"

#include <QList>
#include <QSet>
#include <QStringDecoder>
#include <QTextDocumentFragment>

namespace RichText {

namespace {

// Windows-1252 differs from Latin-1 only in 0x80..0x9F.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Words that open a group without body text. Such a group is dropped whole, with the groups inside
// it. For a field, "fldinst" drops the instruction, while the result group isn't listed and so its
// visible text is kept.
const QSet<QByteArray> &skippedDestinations()
{
    static const QSet<QByteArray> names = {
        "fonttbl", "colortbl", "stylesheet", "info", "pict", "header", "headerl", "headerr",
        "headerf", "footer", "footerl", "footerr", "footerf", "listtable", "listoverridetable",
        "rsidtbl", "generator", "xmlnstbl", "themedata", "colorschememapping", "latentstyles",
        "datastore", "objdata", "fldinst", "filetbl", "revtbl", "pgdsctbl", "object",
        "nonshppict", "footnote", "annotation", "bkmkstart", "bkmkend", "expandedcolortbl",
        "mmathPr", "listtext", "pntext", "pntxta", "pntxtb", "private", "userprops",
    };
    return names;
}

struct GroupState {
    int ucSkip = 1;
    bool skip = false;
};

// Keeps a reference to the data, which must outlive the reader. Made for one run(), since text and
// code page aren't reset.
class RtfReader
{
public:
    explicit RtfReader(const QByteArray &data) : m_data(data) {}

    QString run()
    {
        QList<GroupState> stack;
        GroupState state;
        bool starDestination = false; // a "\*" waits for its control word
        // True from "{" until the first token of the group; only there can a word name a
        // destination.
        bool firstInGroup = false;
        int pendingSkip = 0;          // fallback characters after \uN still to skip
        const qsizetype n = m_data.size();
        qsizetype i = 0;
        while (i < n) {
            const char c = m_data.at(i);
            if (c == '{') {
                flushBytes();
                // The state is saved but not reset, so a group inside a skipped one is skipped as
                // well.
                stack.append(state);
                firstInGroup = true;
                pendingSkip = 0;
                ++i;
                continue;
            }
            if (c == '}') {
                flushBytes();
                // A surplus "}" leaves the state as it is.
                if (!stack.isEmpty())
                    state = stack.takeLast();
                firstInGroup = false;
                starDestination = false;
                pendingSkip = 0;
                ++i;
                continue;
            }
            // Bare line breaks are only source layout in RTF. They are no text and don't count as
            // fallback characters.
            if (c == '\r' || c == '\n') {
                ++i;
                continue;
            }
            if (c != '\\') {
                firstInGroup = false;
                ++i;
                if (pendingSkip > 0) {
                    --pendingSkip;
                    continue;
                }
                if (!state.skip)
                    m_bytes.append(c);
                continue;
            }
            // A control symbol or control word.
            ++i;
            if (i >= n)
                break;
            const char s = m_data.at(i);
            const bool wasFirst = firstInGroup;
            firstInGroup = false;
            if (s == '\'') {
                const QByteArray hex = m_data.mid(i + 1, 2);
                // May step past the end when the data breaks off; the loop condition then ends the
                // run. The whole \'hh counts as one fallback character.
                i += 3;
                bool ok = false;
                const int byte = hex.toInt(&ok, 16);
                if (pendingSkip > 0) {
                    --pendingSkip;
                    continue;
                }
                if (ok && !state.skip)
                    m_bytes.append(char(byte));
                continue;
            }
            if (s == '*') {
                ++i;
                if (wasFirst)
                    starDestination = true;
                // The star doesn't use up the first place: in "{\*\foo text}" the word "foo" must
                // still be seen as first for the group to be skipped.
                firstInGroup = wasFirst;
                continue;
            }
            if (!isAsciiLetter(s)) {
                ++i;
                if (pendingSkip > 0) {
                    --pendingSkip;
                    continue;
                }
                if (state.skip)
                    continue;
                switch (s) {
                case '\\': case '{': case '}': m_bytes.append(s); break;
                case '~': appendText(QChar(0x00A0)); break;
                case '_': appendText(QChar(0x2011)); break;
                case '-': break; // optional hyphen
                case '\n': case '\r': appendText(QChar('\n')); break; // "\<newline>" is \par
                default: break;
                }
                continue;
            }
            qsizetype start = i;
            while (i < n && isAsciiLetter(m_data.at(i)))
                ++i;
            const QByteArray word = m_data.mid(start, i - start);
            bool hasParam = false;
            qint64 param = 0;
            // A lone "-" or a number beyond 64 bits fails to parse and leaves `hasParam` false, so
            // the word is treated as having no parameter.
            if (i < n && (m_data.at(i) == '-' || isDigit(m_data.at(i)))) {
                const qsizetype ps = i;
                ++i;
                while (i < n && isDigit(m_data.at(i)))
                    ++i;
                param = m_data.mid(ps, i - ps).toLongLong(&hasParam);
            }
            // One space ends the word and belongs to it; a second one is text.
            if (i < n && m_data.at(i) == ' ')
                ++i;

            // Handled before any skip test: the raw bytes may contain braces or backslashes, which
            // would upset the group stack even inside a skipped picture.
            if (word == "bin") {
                // Binary data: skip exactly `param` bytes.
                if (hasParam && param > 0)
                    i = qMin(n, i + qsizetype(param));
                continue;
            }
            // The flag lives in the group's state, so the matching "}" ends the skipping by
            // itself.
            if (wasFirst && (starDestination || skippedDestinations().contains(word))) {
                state.skip = true;
                starDestination = false;
                continue;
            }
            starDestination = false;
            if (word == "uc") {
                if (hasParam && param >= 0)
                    state.ucSkip = int(qMin<qint64>(param, 16));
                continue;
            }
            if (word == "ansicpg") {
                if (hasParam)
                    m_codePage = int(param);
                continue;
            }
            // A whole control word stands for one fallback character.
            if (pendingSkip > 0) {
                --pendingSkip;
                continue;
            }
            if (state.skip)
                continue;
            if (word == "u" && hasParam) {
                qint64 unit = param;
                if (unit < 0)
                    unit += 65536;
                if (unit >= 0 && unit <= 0xFFFF)
                    appendText(QChar(char16_t(unit)));
                pendingSkip = state.ucSkip;
                continue;
            }
            // Words that aren't listed, such as fonts and styles, add nothing. Cells end in a tab
            // and rows in a line break, so a table comes out as tab-separated lines.
            if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row")
                appendText(QChar('\n'));
            else if (word == "tab" || word == "cell")
                appendText(QChar('\t'));
            else if (word == "emdash")
                appendText(QChar(0x2014));
            else if (word == "endash")
                appendText(QChar(0x2013));
            else if (word == "bullet")
                appendText(QChar(0x2022));
            else if (word == "lquote")
                appendText(QChar(0x2018));
            else if (word == "rquote")
                appendText(QChar(0x2019));
            else if (word == "ldblquote")
                appendText(QChar(0x201C));
            else if (word == "rdblquote")
                appendText(QChar(0x201D));
            else if (word == "emspace" || word == "enspace" || word == "qmspace")
                appendText(QChar(' '));
        }
        flushBytes();
        return m_text;
    }

private:
    static bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Pending bytes come before this character in the document, so they must be decoded first or
    // the order would change.
    void appendText(QChar ch)
    {
        flushBytes();
        m_text.append(ch);
    }

    void flushBytes()
    {
        if (m_bytes.isEmpty())
            return;
        // UTF-8 needs the bytes together: \'c3\'a9 is one "é", and decoding each byte alone would
        // give two wrong characters.
        if (m_codePage == 65001) {
            m_text.append(QString::fromUtf8(m_bytes));
        } else {
            for (char b : std::as_const(m_bytes)) {
                const uchar u = uchar(b);
                // For example, byte 0x80 takes entry 0 of the table, the euro sign U+20AC.
                if (u >= 0x80 && u <= 0x9F && m_codePage == 1252)
                    m_text.append(QChar(kCp1252High[u - 0x80]));
                else
                    m_text.append(QChar(char16_t(u)));
            }
        }
        m_bytes.clear();
    }

    const QByteArray &m_data;
    QByteArray m_bytes; // literal bytes of the code page, decoded together
    QString m_text;
    int m_codePage = 1252;
};

} // namespace

std::optional<QString> plainTextFromRtf(const QByteArray &rtf)
{
    qsizetype start = 0;
    while (start < rtf.size() && (rtf.at(start) == ' ' || rtf.at(start) == '\n' || rtf.at(start) == '\r' || rtf.at(start) == '\t'))
        ++start;
    // A named copy, because the reader only refers to it and needs it until run() returns.
    const QByteArray document = rtf.mid(start);
    if (!document.startsWith("{\\rtf"))
        return std::nullopt;
    return RtfReader(document).run();
}

std::optional<QString> plainTextFromHtml(const QByteArray &html)
{
    if (html.isEmpty())
        return std::nullopt;
    const auto encoding = QStringConverter::encodingForHtml(html).value_or(QStringConverter::Utf8);
    QStringDecoder decode(encoding);
    const QString markup = decode(html);
    // Bytes that don't fit the charset make the whole result absent instead of giving text with
    // replacement characters.
    if (decode.hasError())
        return std::nullopt;
    return QTextDocumentFragment::fromHtml(markup).toPlainText();
}

} // namespace RichText

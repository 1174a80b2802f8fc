/*
 * Draws known text in known fonts and colours, and counts how far a reading of it is from what was
 * drawn. The samples come from one table, built anew on each call of all(); render() turns a
 * sample into a picture, and markAreas() repeats its font and line arithmetic to tell where the
 * coloured backgrounds lie, so the two have to change together. errors() and length() pass text
 * through the same normalisation before counting, so an error count can be set against a length.
 */
#include "textsamples.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace TextSamples {
namespace {

// The recogniser test tells Chinese samples by "CJK" in the family name, so a replacement font
// needs it in its name too.
const QString cjk = QStringLiteral("Noto Sans CJK SC");

// One character from U+3000 to U+9FFF (CJK punctuation, kana, Han) is enough, so a mixed line such
// as "打开设置页面选择 DeepSeek 服务" counts as a whole. Hangul syllables start at U+AC00 and stay outside,
// as they are written with spaces.
bool closedUp(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x3000 && c.unicode() <= 0x9FFF)
            return true;
    }
    return false;
}

// The sample decides how white space is treated, not the text, so both sides of a comparison get
// the same rule even when the reading has lost all its Chinese.
QString normalised(const Sample &sample, const QString &text)
{
    QString t = text;
    if (closedUp(sample.lines.join(QString())))
        return t.remove(QRegularExpression(QStringLiteral("\\s+")));
    // Line breaks are white space here as well: "a\nb" and "a b" compare equal, so a line broken
    // elsewhere costs no edits.
    return t.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" ")).trimmed();
}

// Edit distance with a single row kept: after round i, row[j] is the distance between the first i
// characters of a and the first j of b. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1, and
// the last cell gives 1.
int levenshtein(const QList<uint> &a, const QList<uint> &b)
{
    // The extra cell stands for the empty prefix, so row.back() exists for an empty b and then
    // ends up as the length of a.
    std::vector<int> row(size_t(b.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        // The value up and to the left has to be saved before its cell is overwritten; row[j - 1]
        // already belongs to the current round.
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int up = row[size_t(j)];
            row[size_t(j)] = std::min({up + 1, row[size_t(j) - 1] + 1, diagonal + (a.at(i - 1) == b.at(j - 1) ? 0 : 1)});
            diagonal = up;
        }
    }
    return row.back();
}

} // namespace

// The entries are aggregates, so their values follow the order of Sample's fields, and fields left
// out at the end keep their defaults. Tests look samples up by the names given here.
QList<Sample> all()
{
    // Shared by samples that differ in size, face or colour, so that a different result comes from
    // the drawing and not from the words.
    const QStringList chinese = {QStringLiteral("今天天气很好我们一起去公园散步再回家吃饭"),
                                 QStringLiteral("这个程序可以把屏幕上的文字翻译成英文句子")};
    // Selection colours as desktops draw them: white on blue where the window has focus,
    // black on light blue where it has not; a search match in yellow.
    const QColor selection(0x35, 0x84, 0xe4), unfocused(0xc6, 0xdb, 0xf5), match(0xf8, 0xe4, 0x5c);
    const QColor white(Qt::white), black(0x1a, 0x1a, 0x1a);
    using M = Mark;
    // Marks count characters from 0: M{0, 35, 4} covers "lazy" in the first highlighted line, M{1,
    // 7, 8} covers "any text" in the second. Changing a line's words means counting its marks
    // again.
    return {
        {QStringLiteral("english"),
         {QStringLiteral("The quick brown fox jumps over the lazy dog."), QStringLiteral("Select any text and press the shortcut"),
          QStringLiteral("to read its translation in a small card.")},
         QStringLiteral("DejaVu Sans"), 16, false},
        {QStringLiteral("chinese-24"), chinese, cjk, 24, false},
        {QStringLiteral("chinese-36"), chinese, cjk, 36, false},
        {QStringLiteral("chinese-16"), chinese, cjk, 16, false},
        {QStringLiteral("chinese-12"), chinese, cjk, 12, false},
        {QStringLiteral("chinese-faint"), chinese, cjk, 24, false, true},
        {QStringLiteral("chinese-serif"), chinese, QStringLiteral("Noto Serif CJK SC"), 24, false},
        {QStringLiteral("chinese-faint14"), chinese, cjk, 14, false, true},
        {QStringLiteral("english-11"),
         {QStringLiteral("Settings are saved as soon as you change them."), QStringLiteral("Press Escape to close this window.")},
         QStringLiteral("DejaVu Sans"), 11, false},
        {QStringLiteral("mixed"), {QStringLiteral("打开设置页面选择 DeepSeek 服务"), QStringLiteral("然后输入你的 API 密钥并保存")}, cjk, 24, false},
        {QStringLiteral("dark"), {QStringLiteral("Couldn't read the text. Try again."), QStringLiteral("No text found in the screenshot.")},
         QStringLiteral("DejaVu Sans"), 15, true},
        {QStringLiteral("chinese-line"), {QStringLiteral("今天天气很好")}, cjk, 24, false},
        // Large enough for the models to put a character between 天 and 气 that is not there.
        {QStringLiteral("chinese-40"), chinese, cjk, 40, false},
        // Bold strokes around small holes, which must not be taken for dark backgrounds.
        {QStringLiteral("chinese-bold"), {QStringLiteral("田日回目口品"), QStringLiteral("设置页面翻译")}, cjk, 48, false, false, {}, 1.3,
         true},
        {QStringLiteral("highlighted"),
         {QStringLiteral("The quick brown fox jumps over the lazy dog."), QStringLiteral("Select any text and press the shortcut"),
          QStringLiteral("to read its translation in a small card.")},
         QStringLiteral("DejaVu Sans"), 16, false, false,
         {M{0, 35, 4, white, selection}, M{1, 7, 8, white, selection}, M{2, 12, 11, black, match}}},
        {QStringLiteral("highlighted-unfocused"),
         {QStringLiteral("Settings are saved as soon as you change them."), QStringLiteral("Press Escape to close this window.")},
         QStringLiteral("DejaVu Sans"), 13, false, false, {M{0, 19, 10, black, unfocused}, M{1, 0, 12, black, unfocused}}},
        {QStringLiteral("highlighted-chinese"), chinese, cjk, 24, false, false,
         {M{0, 8, 5, white, selection}, M{1, 11, 4, white, selection}}},
        {QStringLiteral("dark-bars"),
         {QStringLiteral("Tavrin Settings"), QStringLiteral("Choose the service and paste your API key."),
          QStringLiteral("The key is kept in the keyring, never in a file."), QStringLiteral("API key works")},
         QStringLiteral("DejaVu Sans"), 14, false, false,
         {M{0, 0, -1, QColor(0xf0, 0xf0, 0xf0), QColor(0x30, 0x30, 0x34), M::Bar},
          M{3, 0, -1, white, QColor(0x1c, 0x5e, 0x30), M::Bar}}},
        {QStringLiteral("buttons"),
         {QStringLiteral("Keep the new translation?"), QStringLiteral("Replace      Copy      Delete      Save      Retry")},
         QStringLiteral("DejaVu Sans"), 14, false, false,
         {M{1, 0, 7, white, selection, M::Button}, M{1, 13, 4, black, QColor(0xe0, 0xe0, 0xe0), M::Button},
          M{1, 23, 6, white, QColor(0xc0, 0x1c, 0x28), M::Button}, M{1, 35, 4, white, QColor(0x26, 0xa2, 0x69), M::Button},
          M{1, 45, 5, white, QColor(0xe6, 0x61, 0x00), M::Button}},
         1.9},
        {QStringLiteral("paragraph"),
         {QStringLiteral("Tavrin translates the text you select in any application. Select it"),
          QStringLiteral("and press the shortcut, or click the small button bar that appears"),
          QStringLiteral("beside a fresh selection. The translation is shown in a card next to"),
          QStringLiteral("the selection; in a field you can edit, Return replaces the selection"),
          QStringLiteral("with it and puts your clipboard back as it was. Text on web pages and"),
          QStringLiteral("in documents is translated for reading, with a button to copy it. A"),
          QStringLiteral("second shortcut freezes the screen so that you can drag over any part"),
          QStringLiteral("of it; the text found there is recognised on this machine and its"),
          QStringLiteral("translation shown in the same card. Settings are saved as soon as you"),
          QStringLiteral("change them, and the key of each service is kept in the keyring.")},
         QStringLiteral("DejaVu Sans"), 13, false, false, {}, 1.15},
    };
}

// An unknown name gives a default Sample without lines, not an error; render() makes an empty 32 ×
// 32 picture of it.
Sample named(const QString &name)
{
    for (const Sample &s : all()) {
        if (s.name == name)
            return s;
    }
    return {};
}

// Works line by line: the backgrounds of the line's marks are painted first, then its text in
// pieces, each in the colour that belongs on its background.
QImage render(const Sample &sample)
{
    QFont font(sample.family);
    // Pixels, not points, so the size does not depend on the screen's resolution.
    font.setPixelSize(sample.pixelSize);
    font.setBold(sample.bold);
    const QFontMetrics metrics(font);
    int width = 0;
    for (const QString &line : sample.lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    // The pitch from line to line: a font 20 px high at 1.3 gives 26.
    const int lineHeight = qRound(metrics.height() * sample.lineSpacing);
    // The 32 is a 16 px margin on either side; the line positions below start from the same 16.
    QImage image(width + 32, int(sample.lines.size()) * lineHeight + 32, QImage::Format_RGB32);
    // Dark wins over faint when both are set, here and for the ink.
    image.fill(sample.dark ? QColor(0x26, 0x26, 0x2a) : sample.faint ? QColor(0xf2, 0xf2, 0xf2) : QColor(Qt::white));
    const QColor ink = sample.dark ? QColor(0xee, 0xee, 0xee) : sample.faint ? QColor(0x88, 0x88, 0x88) : QColor(0x1a, 0x1a, 0x1a);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    // Half the spare height between lines, 3 px for a pitch of 26 and a height of 20. A bar starts
    // this far above the text, which puts the text in its middle.
    const int leading = (lineHeight - metrics.height()) / 2;
    for (qsizetype i = 0; i < sample.lines.size(); ++i) {
        const QString &line = sample.lines.at(i);
        const int top = 16 + int(i) * lineHeight;
        const int baseline = top + metrics.ascent();
        // Backgrounds first, then the text run by run in its own colour.
        QList<std::pair<int, int>> runs; // [from, to) of each mark on this line
        QList<QColor> inks;
        for (const Mark &mark : sample.marks) {
            if (mark.line != i)
                continue;
            // One past the last character; a negative length runs to the end of the line.
            const int to = mark.length < 0 ? int(line.size()) : mark.from + mark.length;
            const int x = 16 + metrics.horizontalAdvance(line.left(mark.from));
            const int w = metrics.horizontalAdvance(line.mid(mark.from, to - mark.from));
            // A pen would make the rectangles a pixel wider and higher than the areas markAreas()
            // reports.
            painter.setPen(Qt::NoPen);
            painter.setBrush(mark.fill);
            switch (mark.kind) {
            case Mark::Highlight:
                painter.drawRect(x, top, w, metrics.height());
                break;
            case Mark::Button:
                // Only the round corners need smoothing; highlights and bars keep hard edges.
                painter.setRenderHint(QPainter::Antialiasing, true);
                painter.drawRoundedRect(QRectF(x - 10, top - 5, w + 20, metrics.height() + 10), 4, 4);
                painter.setRenderHint(QPainter::Antialiasing, false);
                break;
            case Mark::Bar:
                painter.drawRect(0, top - leading, image.width(), lineHeight);
                break;
            }
            // runs and inks are read by the same index below, so they grow together.
            runs.append({mark.from, to});
            inks.append(mark.ink);
        }
        // Cuts the line where runs begin and end. With 44 characters and a run [35, 39) the pieces
        // are 0 to 35 in the plain ink, 35 to 39 in the mark's, 39 to 44 in the plain one again.
        // The end is beyond x in every case, so the loop finishes.
        int x = 0;
        while (x < line.size()) {
            int to = int(line.size());
            QColor colour = ink;
            // A run around x sets the colour and the end; a run further on only shortens the
            // piece. Marks can therefore come in any order, as long as they do not overlap.
            for (qsizetype r = 0; r < runs.size(); ++r) {
                if (runs.at(r).first <= x && x < runs.at(r).second) {
                    to = runs.at(r).second;
                    colour = inks.at(r);
                } else if (runs.at(r).first > x) {
                    to = std::min(to, runs.at(r).first);
                }
            }
            painter.setPen(colour);
            // Measured from the line's start exactly as the backgrounds are, so each piece lands
            // on its own.
            painter.drawText(16 + metrics.horizontalAdvance(line.left(x)), baseline, line.mid(x, to - x));
            x = to;
        }
    }
    return image;
}

// Gives one rectangle per mark, in the order of sample.marks, so that callers can pair them by
// index.
QList<QRect> markAreas(const Sample &sample)
{
    QFont font(sample.family);
    font.setPixelSize(sample.pixelSize);
    font.setBold(sample.bold);
    const QFontMetrics metrics(font);
    int width = 0;
    for (const QString &line : sample.lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    const int lineHeight = qRound(metrics.height() * sample.lineSpacing);
    const int leading = (lineHeight - metrics.height()) / 2;
    QList<QRect> areas;
    // The mark's line has to exist in the sample: it is used as an index here, while render()
    // merely never reaches a mark on another line.
    for (const Mark &mark : sample.marks) {
        const QString &line = sample.lines.at(mark.line);
        const int top = 16 + mark.line * lineHeight;
        const int to = mark.length < 0 ? int(line.size()) : mark.from + mark.length;
        const int x = 16 + metrics.horizontalAdvance(line.left(mark.from));
        const int w = metrics.horizontalAdvance(line.mid(mark.from, to - mark.from));
        switch (mark.kind) {
        case Mark::Highlight:
            areas << QRect(x, top, w, metrics.height());
            break;
        case Mark::Button:
            areas << QRect(x - 10, top - 5, w + 20, metrics.height() + 10);
            break;
        case Mark::Bar:
            // width + 32 is the width of the picture render() makes.
            areas << QRect(0, top - leading, width + 32, lineHeight);
            break;
        }
    }
    return areas;
}

// Compares code points and not UTF-16 units, so a character outside the basic plane is one edit,
// not two. For a sample "今天" read as "今 大" the space is dropped and the result is 1.
int errors(const Sample &sample, const QString &read)
{
    return levenshtein(normalised(sample, sample.lines.join(QLatin1Char('\n'))).toUcs4(), normalised(sample, read).toUcs4());
}

// Counts what errors() compares against, after the same normalisation; it is 0 for a sample
// without text.
int length(const Sample &sample)
{
    return int(normalised(sample, sample.lines.join(QLatin1Char('\n'))).toUcs4().size());
}

} // namespace TextSamples

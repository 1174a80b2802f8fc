/*
 * Supplies text samples for measuring how well text is read from images. all() defines them,
 * render() draws one as an image, and errors() counts the differences between the text that was
 * read and the sample's own lines. length() gives the size of the expected text in the same units,
 * so an error count can be set against it. Spacing is evened out on both sides before counting.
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

const QString cjk = QStringLiteral("Noto Sans CJK SC");

// One character from U+3000 to U+9FFF is enough, a range that holds CJK punctuation, kana and the
// common Chinese characters.
bool closedUp(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x3000 && c.unicode() <= 0x9FFF)
            return true;
    }
    return false;
}

// The sample, not the text that was read, decides the rule, so both sides of a comparison are
// treated alike. Chinese samples lose all whitespace, even around the Latin words in "mixed";
// others have each run of it, line breaks included, reduced to one space.
QString normalised(const Sample &sample, const QString &text)
{
    QString t = text;
    if (closedUp(sample.lines.join(QString())))
        return t.remove(QRegularExpression(QStringLiteral("\\s+")));
    return t.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" ")).trimmed();
}

// Edit distance with a single row instead of a full table. For "ab" against "b" the row goes from
// 0 1 to 1 1 and then 2 1, so the answer is 1.
int levenshtein(const QList<uint> &a, const QList<uint> &b)
{
    std::vector<int> row(size_t(b.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            // Saves the value from the previous row before it is overwritten, as the next column
            // needs it as its diagonal.
            const int up = row[size_t(j)];
            row[size_t(j)] = std::min({up + 1, row[size_t(j) - 1] + 1, diagonal + (a.at(i - 1) == b.at(j - 1) ? 0 : 1)});
            diagonal = up;
        }
    }
    return row.back();
}

} // namespace

QList<Sample> all()
{
    const QStringList chinese = {QStringLiteral("今天天气很好我们一起去公园散步再回家吃饭"),
                                 QStringLiteral("这个程序可以把屏幕上的文字翻译成英文句子")};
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
    };
}

// An unknown name gives a default-made Sample instead of an error, so a misspelt name shows up
// only as empty content.
Sample named(const QString &name)
{
    for (const Sample &s : all()) {
        if (s.name == name)
            return s;
    }
    return {};
}

QImage render(const Sample &sample)
{
    QFont font(sample.family);
    font.setPixelSize(sample.pixelSize);
    const QFontMetrics metrics(font);
    int width = 0;
    for (const QString &line : sample.lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    const int lineHeight = qRound(metrics.height() * 1.3);
    QImage image(width + 32, int(sample.lines.size()) * lineHeight + 32, QImage::Format_RGB32);
    // Dark wins if both flags are set, here and for the pen below; the two choices must stay in
    // step to keep text and background matched.
    image.fill(sample.dark ? QColor(0x26, 0x26, 0x2a) : sample.faint ? QColor(0xf2, 0xf2, 0xf2) : QColor(Qt::white));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(sample.dark ? QColor(0xee, 0xee, 0xee) : sample.faint ? QColor(0x88, 0x88, 0x88) : QColor(0x1a, 0x1a, 0x1a));
    // drawText() takes the baseline, not the top of the line, hence the added ascent.
    for (qsizetype i = 0; i < sample.lines.size(); ++i)
        painter.drawText(16, 16 + int(i) * lineHeight + metrics.ascent(), sample.lines.at(i));
    return image;
}

// Compares whole code points, so a character outside the basic plane counts as one error, not two.
int errors(const Sample &sample, const QString &read)
{
    return levenshtein(normalised(sample, sample.lines.join(QLatin1Char('\n'))).toUcs4(), normalised(sample, read).toUcs4());
}

// Counts after the same clean-up as errors(): the two Chinese lines of 20 characters give 40,
// without the line break.
int length(const Sample &sample)
{
    return int(normalised(sample, sample.lines.join(QLatin1Char('\n'))).toUcs4().size());
}

} // namespace TextSamples

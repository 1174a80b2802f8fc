#include "screentext.h"

#include <QStringView>

#include <algorithm>
#include <cmath>

namespace ScreenText {

bool isMostlyChinese(const QString &text)
{
    qsizetype letters = 0;
    qsizetype han = 0;
    for (const char32_t c : QStringView(text).toUcs4()) {
        const auto category = QChar::category(c);
        const bool letter = (category >= QChar::Mark_NonSpacing && category <= QChar::Mark_Enclosing)
            || (category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other);
        if (!letter)
            continue;
        ++letters;
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF))
            ++han;
    }
    return letters > 0 && double(han) / double(letters) > 0.5;
}

QString joinInReadingOrder(QList<Line> lines)
{
    // Two boxes are on one line when their middles are less than half the smaller height
    // apart. That relation is not transitive, so sorting with it as a comparison can order
    // a chain of boxes differently from run to run. Instead: top to bottom by middle, each
    // box joins the line it sits on (measured against the line's first box) or starts a
    // new one, and each line reads left to right. For two boxes this is the comparison.
    std::stable_sort(lines.begin(), lines.end(), [](const Line &a, const Line &b) { return a.box.center().y() > b.box.center().y(); });
    QList<QList<Line>> rows;
    for (const Line &line : std::as_const(lines)) {
        if (!rows.isEmpty()) {
            const QRectF &first = rows.last().first().box;
            if (std::abs(first.center().y() - line.box.center().y()) <= 0.5 * std::min(first.height(), line.box.height())) {
                rows.last().append(line);
                continue;
            }
        }
        rows.append({line});
    }
    QStringList texts;
    for (QList<Line> &row : rows) {
        std::stable_sort(row.begin(), row.end(), [](const Line &a, const Line &b) { return a.box.left() < b.box.left(); });
        for (const Line &line : std::as_const(row))
            texts.append(line.text);
    }
    return texts.join(QLatin1Char('\n'));
}

} // namespace ScreenText

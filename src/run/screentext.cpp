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
    std::stable_sort(lines.begin(), lines.end(), [](const Line &a, const Line &b) {
        const double ay = a.box.center().y(), by = b.box.center().y();
        if (std::abs(ay - by) > 0.5 * std::min(a.box.height(), b.box.height()))
            return ay > by;
        return a.box.left() < b.box.left();
    });
    QStringList texts;
    for (const Line &line : lines)
        texts.append(line.text);
    return texts.join(QLatin1Char('\n'));
}

} // namespace ScreenText

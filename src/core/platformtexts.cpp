/*
 * Looks a text up by scanning the table compiled into this build and takes its Chinese or English
 * column.
 */
#include "platformtexts_p.h"

#include "strings.h"

namespace PlatformTexts {

QString localText(Id id, bool chinese)
{
    for (const Row &row : rows()) {
        if (row.id == id)
            return QString::fromUtf16(chinese ? row.chinese : row.english);
    }
    return QString();
}

QString text(Id id)
{
    return localText(id, L::isChinese());
}

} // namespace PlatformTexts

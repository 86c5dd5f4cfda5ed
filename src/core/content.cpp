/*
 * Trims text and converts between code points and UTF-16 units in linear scans that keep no state.
 */
#include "core/content.h"

namespace vexlin {

QString trimmed_content(const QString& content)
{
    return content.trimmed();
}

qsizetype code_point_length(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A low surrogate completing a pair is skipped; a lone one counts. Letter, pair, letter: 4
        // units, 3 code points.
        if (!(text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate()))
            ++count;
    }
    return count;
}

qsizetype utf16_offset(QStringView text, qsizetype column)
{
    qsizetype i = 0;
    for (qsizetype seen = 0; seen < column && i < text.size(); ++seen) {
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        i += pair ? 2 : 1;
    }
    return i;
}

}  // namespace vexlin

#include "text/line_windows.h"

#include "text/text_buffer.h"

#include <QTextBoundaryFinder>

namespace vexlin::text::windows {

namespace {

// How far before the nominal place a space is looked for, and how much text around it a grapheme
// boundary is judged from: enough for any emoji sequence.
constexpr qint64 space_reach = 160;
constexpr qint64 cluster_context = cut_reach;

}  // namespace

qint64 count(qint64 length)
{
    return length <= size ? 1 : (length + size - 1) / size;
}

qint64 cut(const TextBuffer& buffer, qint64 line, qint64 k)
{
    const qint64 length = buffer.line_length(line);
    if (k <= 0)
        return 0;
    if (k >= count(length))
        return length;
    const qint64 start = buffer.line_start(line);
    const qint64 nominal = k * size;

    const QString before = buffer.text(start + nominal - space_reach, start + nominal);
    for (qsizetype i = before.size(); i > 0; --i) {
        if (before.at(i - 1) == u' ')
            return nominal - before.size() + i;
    }

    const qint64 from = nominal - cluster_context;
    const QString around = buffer.text(start + from, start + qMin(length, nominal + cluster_context));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, around);
    finder.setPosition(int(nominal - from));
    if (finder.isAtBoundary())
        return nominal;
    const qsizetype previous = finder.toPreviousBoundary();
    // Only a cluster longer than the context has no boundary in it: cut at a code point then.
    if (previous <= 0)
        return around.at(int(nominal - from)).isLowSurrogate() ? nominal - 1 : nominal;
    return from + previous;
}

qint64 at(const TextBuffer& buffer, qint64 line, qint64 column)
{
    const qint64 n = count(buffer.line_length(line));
    qint64 k = qBound<qint64>(0, column / size, n - 1);
    while (k > 0 && column < cut(buffer, line, k))
        --k;
    while (k + 1 < n && column >= cut(buffer, line, k + 1))
        ++k;
    return k;
}

}  // namespace vexlin::text::windows

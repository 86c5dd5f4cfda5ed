#include "text/boundaries.h"

#include "text/text_buffer.h"

#include <QTextBoundaryFinder>

#include <vector>

namespace vexlin::text::boundaries {

namespace {

// Text read on each side of the offset: more than any cluster, and a word longer than this is
// walked in steps of it.
constexpr qint64 reach = 256;

/// A piece of the line around `offset`, never crossing a line break.
struct Piece {
    qint64 start = 0;  ///< buffer offset of text[0]
    QString text;
    qint64 line_start = 0;
    qint64 line_end = 0;
};

Piece piece_around(const TextBuffer& buffer, qint64 offset, qint64 before, qint64 after)
{
    Piece p;
    const qint64 line = buffer.line_at(offset);
    p.line_start = buffer.line_start(line);
    p.line_end = buffer.line_end(line);
    p.start = qMax(p.line_start, offset - before);
    p.text = buffer.text(p.start, qMin(p.line_end, offset + after));
    return p;
}

bool is_space(QChar c)
{
    return c.isSpace();
}

/// Whether the code point starting at `text[i]` is a regional indicator (half of a flag).
bool regional_indicator_at(QStringView text, qsizetype i)
{
    return i >= 0 && i + 1 < text.size() && text[i].unicode() == 0xD83C && text[i + 1].unicode() >= 0xDDE6 &&
           text[i + 1].unicode() <= 0xDDFF;
}

/// How many regional indicators stand in a row right before `offset` in the buffer.
qint64 regional_indicators_before(const TextBuffer& buffer, qint64 offset, qint64 line_start)
{
    qint64 count = 0;
    while (offset - 2 >= line_start && buffer.at(offset - 2).unicode() == 0xD83C) {
        const char16_t low = buffer.at(offset - 1).unicode();
        if (low < 0xDDE6 || low > 0xDDFF)
            break;
        ++count;
        offset -= 2;
    }
    return count;
}

/// The cluster boundaries of a piece: where a cursor may stand between `p.text[0]` and its end.
/// QTextBoundaryFinder::Grapheme decides, but for runs of regional indicators: they pair up from
/// the start of the run (two make a flag), counted in the buffer when the run began before the
/// piece. Qt 6.4 counts them wrongly after an emoji, and cannot know a run begun before the piece.
std::vector<bool> cluster_boundaries(const TextBuffer& buffer, const Piece& p)
{
    const qsizetype size = p.text.size();
    std::vector<bool> at(size_t(size) + 1);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, p.text);
    for (qsizetype i = 0; i <= size; ++i) {
        finder.setPosition(int(i));
        at[size_t(i)] = finder.isAtBoundary();
    }
    for (qsizetype i = 0; i < size;) {
        if (!regional_indicator_at(p.text, i)) {
            ++i;
            continue;
        }
        // A run from i; the indicators before the piece count as its first ones.
        qint64 n = i == 0 ? regional_indicators_before(buffer, p.start, p.line_start) : 0;
        if (n > 0)
            at[0] = n % 2 == 0;
        for (; regional_indicator_at(p.text, i); i += 2, ++n) {
            at[size_t(i) + 1] = false;
            if (n > 0)
                at[size_t(i)] = n % 2 == 0;
        }
        // A run going on past the piece: its end there is a boundary only after a whole flag.
        if (i == size && p.start + size < p.line_end && p.start + size + 1 < buffer.size() &&
            buffer.at(p.start + size).unicode() == 0xD83C) {
            const char16_t low = buffer.at(p.start + size + 1).unicode();
            if (low >= 0xDDE6 && low <= 0xDDFF)
                at[size_t(size)] = n % 2 == 0;
        }
    }
    return at;
}

// The context read on the other side of an offset, for the finder to tell a boundary there.
constexpr qint64 context = 32;

/// The end of the word going on at `at`, or `at` when a word boundary is there.
qint64 word_end_after(const TextBuffer& buffer, qint64 at)
{
    for (;;) {
        const Piece p = piece_around(buffer, at, context, reach);
        if (at >= p.line_end)
            return at;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Word, p.text);
        finder.setPosition(int(at - p.start));
        if (finder.isAtBoundary())
            return at;
        const qsizetype next = finder.toNextBoundary();
        const qint64 end = next < 0 ? p.start + p.text.size() : p.start + next;
        if (end < p.start + p.text.size() || end >= p.line_end)
            return end;
        at = end;  // the piece ended, the word maybe not
    }
}

/// The start of the word going on before `at`, or `at` when a word boundary is there.
qint64 word_start_before(const TextBuffer& buffer, qint64 at)
{
    for (;;) {
        const Piece p = piece_around(buffer, at, reach, context);
        if (at <= p.line_start)
            return at;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Word, p.text);
        finder.setPosition(int(at - p.start));
        if (finder.isAtBoundary())
            return at;
        const qsizetype previous = finder.toPreviousBoundary();
        const qint64 start = p.start + qMax<qsizetype>(0, previous);
        if (start > p.start || start <= p.line_start)
            return start;
        at = start;
    }
}

}  // namespace

qint64 previous_cluster(const TextBuffer& buffer, qint64 offset)
{
    if (offset <= 0)
        return 0;
    const Piece p = piece_around(buffer, offset, reach, 0);
    if (offset == p.line_start)
        return offset - 1;  // the line break
    const std::vector<bool> at = cluster_boundaries(buffer, p);
    for (qint64 i = offset - p.start - 1; i > 0; --i) {
        if (at[size_t(i)])
            return p.start + i;
    }
    return p.start;
}

qint64 next_cluster(const TextBuffer& buffer, qint64 offset)
{
    if (offset >= buffer.size())
        return buffer.size();
    // The start of the piece is set back a little so the finder sees the cluster's beginning.
    const Piece p = piece_around(buffer, offset, context, reach);
    if (offset == p.line_end)
        return offset + 1;
    const std::vector<bool> at = cluster_boundaries(buffer, p);
    const qint64 size = p.text.size();
    for (qint64 i = offset - p.start + 1; i < size; ++i) {
        if (at[size_t(i)])
            return p.start + i;
    }
    return p.start + size;
}

bool at_cluster_boundary(const TextBuffer& buffer, qint64 offset)
{
    if (offset <= 0 || offset >= buffer.size())
        return true;
    const Piece p = piece_around(buffer, offset, context, context);
    if (offset == p.line_start || offset == p.line_end)
        return true;
    return cluster_boundaries(buffer, p)[size_t(offset - p.start)];
}

qint64 next_word(const TextBuffer& buffer, qint64 offset)
{
    if (offset >= buffer.size())
        return buffer.size();
    qint64 at = offset;
    for (;;) {
        const Piece p = piece_around(buffer, at, 0, reach);
        if (at == p.line_end)
            return at == offset ? at + 1 : at;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Word, p.text);
        qsizetype i = 0;
        const bool started_on_space = is_space(p.text.at(0));
        if (!started_on_space) {
            finder.setPosition(0);
            const qsizetype next = finder.toNextBoundary();
            // A word running past the piece continues in the next one.
            if (next < 0 || (next == p.text.size() && p.start + next < p.line_end)) {
                at = p.start + p.text.size();
                continue;
            }
            i = next;
        }
        while (i < p.text.size() && is_space(p.text.at(i)))
            ++i;
        if (i == p.text.size() && p.start + i < p.line_end) {
            at = p.start + i;  // spaces run on: skip them in the next piece
            continue;
        }
        return p.start + i;
    }
}

qint64 previous_word(const TextBuffer& buffer, qint64 offset)
{
    if (offset <= 0)
        return 0;
    qint64 at = offset;
    bool skipping_spaces = true;
    for (;;) {
        const Piece p = piece_around(buffer, at, reach, 0);
        if (at == p.line_start)
            return at == offset ? at - 1 : at;
        qsizetype i = p.text.size();
        if (skipping_spaces) {
            while (i > 0 && is_space(p.text.at(i - 1)))
                --i;
            if (i == 0) {
                at = p.start;
                continue;
            }
            skipping_spaces = false;
        }
        QTextBoundaryFinder finder(QTextBoundaryFinder::Word, p.text);
        finder.setPosition(int(i));
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous <= 0 && p.start > p.line_start) {
            if (is_space(buffer.at(p.start - 1)))
                return p.start;
            at = p.start;  // the word goes on before this piece
            continue;
        }
        return p.start + qMax<qsizetype>(0, previous);
    }
}

Range word_at(const TextBuffer& buffer, qint64 offset)
{
    const Piece p = piece_around(buffer, offset, reach, reach);
    if (p.text.isEmpty())
        return {offset, offset};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, p.text);
    qsizetype i = qMin<qsizetype>(offset - p.start, p.text.size());
    // At the end of a line or after the last letter, the word before the click is meant.
    if (i == p.text.size())
        --i;
    finder.setPosition(int(i));
    qsizetype from = finder.isAtBoundary() ? i : finder.toPreviousBoundary();
    finder.setPosition(int(i));
    qsizetype to = finder.toNextBoundary();
    if (from < 0)
        from = 0;
    if (to < 0)
        to = p.text.size();
    Range word{p.start + from, p.start + to};
    // A word reaching an end of the piece may go on past it: followed a piece at a time.
    if (word.to == p.start + p.text.size())
        word.to = word_end_after(buffer, word.to);
    if (word.from == p.start)
        word.from = word_start_before(buffer, word.from);
    return word;
}

}  // namespace vexlin::text::boundaries

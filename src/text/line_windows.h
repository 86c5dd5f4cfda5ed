#pragma once

#include <QtGlobal>

namespace vexlin::text {

class TextBuffer;

/// A long line is laid out a window at a time: never hand a whole long line to QTextLayout, whose
/// cost grows with the text it is given. Window k of a line spans [cut(k), cut(k + 1)) of the line's
/// columns; a cut depends only on the text near it, so the same window is found again after an
/// edit elsewhere in the line.
namespace windows {

/// The nominal size of a window in UTF-16 units; a line no longer than this is one window.
inline constexpr qint64 size = 2048;

/// How far after the nominal place of a cut the text decides it: a window whose nominal end is
/// this far before an edit is the same window after it.
inline constexpr qint64 cut_reach = 64;

/// How many windows a line of `length` units is cut into.
qint64 count(qint64 length);

/// The column where window `k` of `line` starts: after the last space shortly before the nominal
/// place k × size, or, with no space there, at the grapheme boundary at or before it, so that a
/// window never splits a cluster, a surrogate pair or an emoji sequence.
qint64 cut(const TextBuffer& buffer, qint64 line, qint64 k);

/// The window holding `column` of `line` (a column at a cut belongs to the window it starts).
qint64 at(const TextBuffer& buffer, qint64 line, qint64 column);

}  // namespace windows
}  // namespace vexlin::text

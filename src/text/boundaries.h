#pragma once

#include <QtGlobal>

namespace vexlin::text {

class TextBuffer;

/// Where the cursor goes by cluster and by word, read from the text near the offset only, so that
/// a move costs the same in a 20 MB line as in a short one. A line break is a stop of its own.
namespace boundaries {

/// The start of the grapheme cluster before `offset` (Backspace, Left in a left-to-right line).
qint64 previous_cluster(const TextBuffer& buffer, qint64 offset);
/// The end of the grapheme cluster at `offset` (Delete, Right).
qint64 next_cluster(const TextBuffer& buffer, qint64 offset);
/// Whether `offset` lies between two clusters (a cursor may stand there).
bool at_cluster_boundary(const TextBuffer& buffer, qint64 offset);

/// Ctrl+Right: the start of the next word, or the end of the line; from a line's end the next
/// line's start.
qint64 next_word(const TextBuffer& buffer, qint64 offset);
/// Ctrl+Left: the start of this or the previous word; from a line's start the previous line's end.
qint64 previous_word(const TextBuffer& buffer, qint64 offset);

struct Range {
    qint64 from = 0;
    qint64 to = 0;
};
/// The word at `offset` for a double-click: its letters, or the run of spaces or the one
/// punctuation mark there.
Range word_at(const TextBuffer& buffer, qint64 offset);

}  // namespace boundaries
}  // namespace vexlin::text
